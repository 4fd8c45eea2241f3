/*
 * Turns bytes into padded Base64 text and back. Encoding indexes the alphabet directly, while
 * decoding goes through a reverse table derived from that same alphabet at compile time, so the
 * two directions cannot drift apart. Neither function keeps state between calls, and bad input
 * comes back as a failed Result rather than an exception.
 */
#include "base/text/base64.h"

#include <array>
#include <cstdint>

namespace varnook::text {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // Zero is the valid value of "A", so bytes outside the alphabet need -1 to be told apart from
  // it.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kDecode = makeDecodeTable();

std::string describeByte(unsigned char c) {
  // Visible ASCII is quoted; a space or control byte would be unreadable in the message, so a
  // space gives "byte 0x20".
  if (c >= 0x21 && c <= 0x7E) return std::string("'") + static_cast<char>(c) + "'";
  static const char hex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 0xF];
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    // Two left-over bytes fill three symbols and one byte fills two; "=" completes the group of
    // four.
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> base64DecodeStrict(std::string_view text) {
  using DecodeResult = Result<std::string>;
  if (text.size() % 4 != 0) {
    return DecodeResult::failure("invalid Base64 length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so looking at the last but one is in
  // range.
  if (!text.empty() && text.back() == '=') padding = (text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t dataEnd = text.size() - padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataEnd; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = kDecode[c];
    if (v < 0) {
      // Only the final one or two "=" were cut off, so one met here stands too early, as in "A=BC"
      // or "====".
      const std::string what = c == '=' ? "misplaced padding '='" : "invalid Base64 symbol " + describeByte(c);
      return DecodeResult::failure(what + " at offset " + std::to_string(i));
    }
    // Older bits may shift out of the top of acc: fewer than 8 are still pending after each
    // symbol. "TWE=" carries 18 bits, yielding "Ma" and leaving 2.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // With one or two "=" the last symbol carries bits that no byte uses; a
  // canonical encoder leaves them zero.
  if (padding > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return DecodeResult::failure("non-canonical Base64: unused bits set in the last symbol at offset " +
                                 std::to_string(dataEnd - 1));
  }
  return out;
}

}  // namespace varnook::text
