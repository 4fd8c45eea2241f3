#pragma once

// One table per state enum that a stored document, the command line's JSON
// or a core reply spells as text. The program keeps the enum; the text is
// made and read only where the value leaves or enters, through the table, so
// a name is spelled once.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace varnook::frontend {

template <typename E, std::size_t N>
class EnumNames {
 public:
  constexpr explicit EnumNames(std::array<std::pair<E, const char*>, N> table) : table_(table) {}

  // The stored text of `value`; the first row's for a value not in the table.
  constexpr const char* name(E value) const {
    for (const auto& [e, text] : table_) {
      if (e == value) return text;
    }
    return table_[0].second;
  }

  // The value stored as `text`, exactly as written; nothing for any other text.
  constexpr std::optional<E> parse(std::string_view text) const {
    for (const auto& [e, name] : table_) {
      if (text == name) return e;
    }
    return std::nullopt;
  }

  constexpr const std::array<std::pair<E, const char*>, N>& rows() const { return table_; }

 private:
  std::array<std::pair<E, const char*>, N> table_;
};

template <typename E, std::size_t N>
EnumNames(std::array<std::pair<E, const char*>, N>) -> EnumNames<E, N>;

}  // namespace varnook::frontend
