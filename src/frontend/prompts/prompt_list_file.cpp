/*
 * Turns the text of a prompt list into queue items and its faults into messages. readPromptList
 * does the work: it walks the text line by line, takes a plain line whole as the prompt and hands
 * a JSON line to jsonItem, whose error it prefixes with the line number. The file variant checks
 * the size, loads the bytes and passes them to it. The functions that return a Result reduce such
 * a reading to its items or its first problem.
 */
#include "frontend/prompts/prompt_list_file.h"

#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {
namespace {

// Works from the right, so a comma already inserted doesn't shift the next position: for 1234567,
// i is 4 and then 1, which gives 1,234,567.
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// The set holds "\r" because readPromptList cuts only at the line feed; a CRLF line loses the rest
// of its ending here.
std::string_view trimSpaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\r";
  const std::size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

// A template such as {red|blue} has no quote after its brace and stays a plain prompt, as does a
// lone "{", where nothing follows.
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
      // Neither trimmed nor refused when empty: an empty negative is a set value, unlike an absent
      // one.
      item.negative = value.get<std::string>();
    } else if (name == "checkpoint") {
      if (!value.is_string()) return Result<PromptListItem>::failure("\"checkpoint\" は文字列にしてください");
      const std::string_view trimmed = trimSpaces(value.get_ref<const std::string&>());
      if (trimmed.empty()) return Result<PromptListItem>::failure("\"checkpoint\" が空です");
      if (trimmed.size() > kMaxPromptListCheckpointBytes)
        return Result<PromptListItem>::failure("\"checkpoint\" が長すぎます（" +
                                               grouped(kMaxPromptListCheckpointBytes) + " バイトまで）");
      item.checkpoint = std::string(trimmed);
    } else if (name == "count") {
      // 2.0 is not an integer and is refused. A large unsigned value is turned away before the
      // conversions to int64_t, so those only see numbers that fit.
      if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > 1000) ||
          value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > kMaxPromptListCount)
        return Result<PromptListItem>::failure("\"count\" は 1〜" + std::to_string(kMaxPromptListCount) +
                                               " の整数にしてください");
      item.count = value.get<int>();
    } else {
      if (!check) return Result<PromptListItem>::failure("設定 " + inQuotes(name) + " はここでは指定できません");
      if (std::string problem = check(name, value); !problem.empty())
        return Result<PromptListItem>::failure(problem);
      // The check has seen the seed by now; the type is tested as well because the conversion
      // below needs an integer, whatever the check lets through.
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

PromptListReading readPromptList(std::string_view text, const PromptListSettingCheck& check) {
  PromptListReading reading;
  std::size_t number = 0;
  // Holds `number` by reference, so a problem is filed under the line being read at that moment,
  // or under 0 before the first. Message and line are pushed together to keep the two vectors
  // parallel.
  const auto problem = [&reading, &number](std::string text) {
    if (reading.problems.size() < kMaxPromptListProblems) {
      reading.problems.push_back(std::move(text));
      reading.problemLines.push_back(number);
    }
    ++reading.problemCount;
  };
  if (text.size() > kMaxPromptListFileBytes) {
    problem("プロンプトリストが大きすぎます（" + grouped(kMaxPromptListFileBytes / (1024 * 1024)) + " MB まで）");
    return reading;
  }
  // A byte order mark left in place would hide a "#" or "{" at the start of the first line.
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  bool anyPrompt = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    const std::string_view line = trimSpaces(text.substr(at, end - at));
    at = end + 1;
    const std::string where = grouped(number) + " 行目: ";
    if (line.empty() || line.starts_with('#')) continue;
    // Set before the line is judged, so a list of nothing but bad lines isn't also reported as
    // having no prompt.
    anyPrompt = true;
    ++reading.lineCount;
    if (!text::isValidUtf8(line)) {
      problem(where + "UTF-8 ではありません（UTF-8 で保存してください）");
      continue;
    }
    PromptListItem item;
    if (isJsonLine(line)) {
      Result<PromptListItem> parsed = jsonItem(line, check);
      if (!parsed) {
        problem(where + parsed.error());
        continue;
      }
      item = std::move(parsed).value();
    } else {
      item.prompt = std::string(line);
    }
    item.line = number;
    // An item is stored once with its count, so the total is kept apart from items.size(). With
    // 9,950 items so far, a count of 100 gives 10,050: the line is reported, not stored, and the
    // reading ends.
    reading.itemCount += static_cast<std::size_t>(item.count);
    if (reading.itemCount > kMaxPromptListItems) {
      problem(where + "項目が多すぎます（count を含めて " + grouped(kMaxPromptListItems) + " 件まで）");
      break;
    }
    reading.items.push_back(std::move(item));
  }
  number = 0;
  if (!anyPrompt) problem("プロンプトリストにプロンプトがありません");
  return reading;
}

Result<std::vector<PromptListItem>> parsePromptList(std::string_view text, const PromptListSettingCheck& check) {
  PromptListReading reading = readPromptList(text, check);
  // front() is valid here because the first problem found is always among those kept.
  if (!reading.ok()) return Result<std::vector<PromptListItem>>::failure(reading.problems.front());
  return std::move(reading.items);
}

PromptListReading readPromptListFileLines(const std::string& pathUtf8, const PromptListSettingCheck& check) {
  PromptListReading refused;
  // Count and line are filled in ahead, so each refusal below must add exactly one message.
  refused.problemCount = 1;
  refused.problemLines = {0};
  auto file = io::RandomAccessFile::open(io::pathFromUtf8(pathUtf8));
  if (!file) {
    refused.problems.push_back("プロンプトリストを開けません: " + file.error());
    return refused;
  }
  if (file->size() > kMaxPromptListFileBytes) {
    // Rounds up: one byte over 4 MB is shown as 5 MB, not as 4 MB against a limit of 4 MB.
    refused.problems.push_back("プロンプトリストが大きすぎます（" + grouped((file->size() + (1 << 20) - 1) >> 20) +
                               " MB、" + grouped(kMaxPromptListFileBytes >> 20) + " MB まで）");
    return refused;
  }
  std::string bytes(static_cast<std::size_t>(file->size()), '\0');
  if (Status read = file->readAt(0, bytes.data(), bytes.size()); !read) {
    refused.problems.push_back("プロンプトリストを読めません: " + read.error());
    return refused;
  }
  return readPromptList(bytes, check);
}

Result<std::vector<PromptListItem>> readPromptListFile(const std::string& pathUtf8,
                                                       const PromptListSettingCheck& check) {
  PromptListReading reading = readPromptListFileLines(pathUtf8, check);
  if (!reading.ok()) return Result<std::vector<PromptListItem>>::failure(reading.problems.front());
  return std::move(reading.items);
}

}  // namespace varnook::frontend
