/*
 * Checks wildcard names and reads the files they stand for, from a folder or from memory.
 * wildcardNameProblem judges the name as text alone and must come first, because the read methods
 * don't repeat it. The folder source then resolves links and compares real paths, which the text
 * can't show. Both sources leave the outcome at its default, Missing, until they know better.
 */
#include "frontend/prompts/wildcard_source.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device, not a file, for these names with any extension.
bool isWindowsDeviceName(std::string_view level) {
  // Only the part before the first dot counts, so "con.txt" is compared as "CON".
  const std::string_view stem = level.substr(0, level.find('.'));
  std::string upper;
  for (char c : stem) upper += asciiUpper(c);
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kPlain) {
    if (upper == device) return true;
  }
  // Matches COM or LPT with exactly one digit: "lpt1" is refused, "COM10" is not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

}  // namespace

std::string wildcardNameProblem(std::string_view name) {
  const std::string quoted = "ワイルドカード名 \"" + std::string(name) + "\" は使えません";
  if (name.empty()) return "ワイルドカード名が空です";
  if (name.size() > kMaxWildcardNameBytes)
    return "ワイルドカード名が長すぎます（" + std::to_string(kMaxWildcardNameBytes) + " バイトまで）";
  if (!text::isValidUtf8(name)) return "ワイルドカード名が UTF-8 ではありません";
  if (name.find('\\') != std::string_view::npos) return quoted + "（フォルダーの区切りは / です）";
  if (name.front() == '/') return quoted + "（絶対パスは指定できません）";
  std::size_t levels = 0;
  std::size_t start = 0;
  // The "<=" gives a trailing slash its own round: for "a/", start reaches 2, the size, and the
  // empty level found there is refused.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view level = name.substr(start, slash - start);
    // The file name is a level too, so 8 levels mean at most 7 folders, the number the message
    // gives.
    if (++levels > kMaxWildcardNameLevels)
      return quoted + "（フォルダーは " + std::to_string(kMaxWildcardNameLevels - 1) + " 段まで）";
    if (level.empty()) return quoted + "（空のフォルダー名があります）";
    if (level == "." || level == "..") return quoted + "（. や .. でワイルドカードのフォルダーの外は指せません）";
    if (level.back() == '.' || level.back() == ' ') return quoted + "（名前の最後に . や空白は置けません）";
    // Read as unsigned, since bytes of multi-byte characters could be negative as plain char and
    // pass for control characters.
    for (unsigned char c : level) {
      if (c < 0x20 || c == 0x7F || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
        return quoted + "（ファイル名に使えない文字があります）";
    }
    if (isWindowsDeviceName(level)) return quoted + "（Windows の予約名です）";
    start = slash + 1;
  }
  return {};
}

std::string wildcardFileName(std::string_view name) { return std::string(name) + ".txt"; }

WildcardRead FolderWildcardSource::read(std::string_view name, std::uint64_t maxBytes) const {
  WildcardRead result;
  std::error_code ec;
  // The root must be canonical as well: the comparison below is purely lexical and would fail if
  // the folder itself were reached through a link.
  const fs::path root = fs::canonical(io::pathFromUtf8(folder_), ec);
  if (ec) {
    result.outcome = WildcardRead::Outcome::Failed;
    result.error = "ワイルドカードのフォルダーを開けません: " + io::describe(ec);
    return result;
  }
  const fs::path file = fs::canonical(root / io::pathFromUtf8(wildcardFileName(name)), ec);
  if (ec || !fs::is_regular_file(file, ec)) return result;  // Missing
  // Links may lead anywhere; only what really lies below the folder is read.
  const fs::path inside = file.lexically_relative(root);
  // With the root /w, /w/hair/a.txt gives hair/a.txt, while /x/a.txt gives ../x/a.txt and is
  // refused. The path is empty when no relative one exists, as between two Windows drives.
  if (inside.empty() || *inside.begin() == "..") return result;
  auto opened = io::RandomAccessFile::open(file);
  if (!opened) {
    result.outcome = WildcardRead::Outcome::Failed;
    result.error = opened.error();
    return result;
  }
  result.size = opened->size();
  // Compared before the buffer is sized, so `maxBytes` also bounds the memory used.
  if (result.size > maxBytes) {
    result.outcome = WildcardRead::Outcome::TooLarge;
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(result.size));
  if (Status read = opened->readAt(0, result.bytes.data(), result.bytes.size()); !read) {
    result.outcome = WildcardRead::Outcome::Failed;
    result.error = read.error();
    // Drops what a failed read may have left, so bytes are only filled when the outcome is Read.
    result.bytes.clear();
    return result;
  }
  result.outcome = WildcardRead::Outcome::Read;
  return result;
}

WildcardRead MemoryWildcardSource::read(std::string_view name, std::uint64_t maxBytes) const {
  // Counts every request, also those that end as Missing or TooLarge.
  ++reads_;
  WildcardRead result;
  const auto it = files_.find(name);
  if (it == files_.end()) return result;
  result.size = it->second.size();
  if (result.size > maxBytes) {
    result.outcome = WildcardRead::Outcome::TooLarge;
    return result;
  }
  result.outcome = WildcardRead::Outcome::Read;
  result.bytes = it->second;
  return result;
}

}  // namespace varnook::frontend
