#include "frontend/prompts/prompt_list_file.h"

#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {
namespace {

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

std::string_view trimSpaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\r";
  const std::size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

bool isJsonLine(std::string_view line) {
  if (!line.starts_with('{')) return false;
  const std::size_t next = line.find_first_not_of(" \t", 1);
  return next != std::string_view::npos && line[next] == '"';
}

std::string inQuotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The item of one JSON line, or why not (without the line number).
Result<PromptListItem> jsonItem(std::string_view line, const PromptListSettingCheck& check) {
  Result<Json> parsed = parseJsonChecked(line);
  if (!parsed) {
    return Result<PromptListItem>::failure(parsed.error() == kJsonTooDeepMessage
                                               ? std::string(kJsonTooDeepMessage)
                                               : "JSON として読めません（1 行に 1 つのオブジェクトを書きます）");
  }
  const Json& object = *parsed;
  if (!object.is_object()) return Result<PromptListItem>::failure("JSON のオブジェクトではありません");
  PromptListItem item;
  bool hasPrompt = false;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& name = it.key();
    const Json& value = it.value();
    if (name == "prompt") {
      if (!value.is_string()) return Result<PromptListItem>::failure("\"prompt\" は文字列にしてください");
      item.prompt = std::string(trimSpaces(value.get_ref<const std::string&>()));
      hasPrompt = true;
    } else if (name == "negative") {
      if (!value.is_string()) return Result<PromptListItem>::failure("\"negative\" は文字列にしてください");
      item.negative = value.get<std::string>();
    } else if (name == "count") {
      if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > 1000) ||
          value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > kMaxPromptListCount)
        return Result<PromptListItem>::failure("\"count\" は 1〜" + std::to_string(kMaxPromptListCount) +
                                               " の整数にしてください");
      item.count = value.get<int>();
    } else {
      if (!check) return Result<PromptListItem>::failure("設定 " + inQuotes(name) + " はここでは指定できません");
      if (std::string problem = check(name, value); !problem.empty())
        return Result<PromptListItem>::failure(problem);
      if (name == "seed" && !value.is_number_integer())
        return Result<PromptListItem>::failure("\"seed\" は整数にしてください");
      if (name == "seed")
        item.seed = value.get<std::int64_t>();
      else
        item.settings[name] = value;
    }
  }
  if (!hasPrompt) return Result<PromptListItem>::failure("\"prompt\" がありません");
  if (item.prompt.empty()) return Result<PromptListItem>::failure("\"prompt\" が空です");
  return item;
}

}  // namespace

Result<std::vector<PromptListItem>> parsePromptList(std::string_view text, const PromptListSettingCheck& check) {
  using Items = Result<std::vector<PromptListItem>>;
  if (text.size() > kMaxPromptListFileBytes)
    return Items::failure("プロンプトリストが大きすぎます（" + grouped(kMaxPromptListFileBytes / (1024 * 1024)) +
                          " MB まで）");
  std::vector<PromptListItem> items;
  std::size_t total = 0;
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t number = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    const std::string_view line = trimSpaces(text.substr(at, end - at));
    at = end + 1;
    const std::string where = grouped(number) + " 行目: ";
    if (line.empty() || line.starts_with('#')) continue;
    if (!text::isValidUtf8(line)) return Items::failure(where + "UTF-8 ではありません（UTF-8 で保存してください）");
    PromptListItem item;
    if (isJsonLine(line)) {
      Result<PromptListItem> parsed = jsonItem(line, check);
      if (!parsed) return Items::failure(where + parsed.error());
      item = std::move(parsed).value();
    } else {
      item.prompt = std::string(line);
    }
    item.line = number;
    total += static_cast<std::size_t>(item.count);
    if (total > kMaxPromptListItems)
      return Items::failure(where + "項目が多すぎます（count を含めて " + grouped(kMaxPromptListItems) + " 件まで）");
    items.push_back(std::move(item));
  }
  if (items.empty()) return Items::failure("プロンプトリストにプロンプトがありません");
  return items;
}

Result<std::vector<PromptListItem>> readPromptListFile(const std::string& pathUtf8,
                                                       const PromptListSettingCheck& check) {
  using Items = Result<std::vector<PromptListItem>>;
  auto file = io::RandomAccessFile::open(io::pathFromUtf8(pathUtf8));
  if (!file) return Items::failure("プロンプトリストを開けません: " + file.error());
  if (file->size() > kMaxPromptListFileBytes)
    return Items::failure("プロンプトリストが大きすぎます（" + grouped((file->size() + (1 << 20) - 1) >> 20) +
                          " MB、" + grouped(kMaxPromptListFileBytes >> 20) + " MB まで）");
  std::string bytes(static_cast<std::size_t>(file->size()), '\0');
  if (Status read = file->readAt(0, bytes.data(), bytes.size()); !read)
    return Items::failure("プロンプトリストを読めません: " + read.error());
  return parsePromptList(bytes, check);
}

}  // namespace varnook::frontend
