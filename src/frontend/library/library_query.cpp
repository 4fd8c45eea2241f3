/*
 * Turns the search field's text into a LibraryQuery. The text is first cut into tokens that
 * remember whether they had a leading '-' and where their first quoted part began.
 * parseLibraryQuery then sorts each token: a known name before an unquoted colon makes it a
 * filter, and anything else is a word, a prefix or an exclusion. The first malformed piece ends
 * the parse with a message for the user, so a caller gets a complete query or none. asTypedQuery
 * works on the raw text before parsing, and ftsPhrase quotes text for the full-text index.
 */
#include "frontend/library/library_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

#include "base/text/number_text.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

using QueryResult = Result<LibraryQuery>;

// One piece of the query, with its quotes and its leading '-' already taken off.
struct Token {
  std::string text;
  bool excluded = false;  // written with a leading '-'
  // Where the first quoted part starts in `text`: a colon after it is text.
  std::size_t quotedFrom = std::string::npos;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits at white space outside double quotes; a quote may open anywhere
// (model:"my model"), and the quotes are taken off.
Result<std::vector<Token>> tokens(std::string_view text) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size()) break;
    Token token;
    // A '-' counts as a sign only with something right behind it. Alone, as in "red - fox", it
    // stays an ordinary word.
    if (text[i] == '-' && i + 1 < text.size() && !isSpace(text[i + 1])) {
      token.excluded = true;
      ++i;
    }
    while (i < text.size() && !isSpace(text[i])) {
      if (text[i] != '"') {
        token.text += text[i++];
        continue;
      }
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) {
        return Result<std::vector<Token>>::failure("引用符 \" が閉じていません。");
      }
      // Only the first quote's position is kept. model:"my model" gives the text "model:my model"
      // with quotedFrom 6, so the colon at 5 still makes a filter. For "a:b" in quotes it is 0,
      // and the colon at 1 is plain text.
      if (token.quotedFrom == std::string::npos) token.quotedFrom = token.text.size();
      token.text.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    }
    // An empty pair of quotes leaves no text, and such a token is dropped.
    if (!token.text.empty()) out.push_back(std::move(token));
  }
  return out;
}

// The whole text has to be the number: "12a", " 12", "+12", empty text and values beyond 64 bits
// all give nothing. A leading '-' is accepted.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> decimalNumber(std::string_view text) {
  if (text::trim(std::string(text)).empty()) return std::nullopt;
  const auto read = text::readNumberText(text);
  if (!read) return std::nullopt;
  const double value = read->get<double>();
  // Infinity and NaN are turned away here, since neither could serve as the end of a range.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// "20" or "20-30" (either order).
template <typename T, typename Read>
std::optional<LibraryRange<T>> range(std::string_view text, Read read) {
  // The search starts at the second character so that a leading '-' is read as a sign: "-5" is one
  // value, and "-5--2" splits into -5 and -2.
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) {
    const auto value = read(text);
    if (!value) return std::nullopt;
    return LibraryRange<T>{*value, *value};
  }
  const auto low = read(text.substr(0, dash));
  const auto high = read(text.substr(dash + 1));
  // A range needs both ends; "20-" is refused rather than read as open.
  if (!low || !high) return std::nullopt;
  return LibraryRange<T>{std::min(*low, *high), std::max(*low, *high)};
}

// "2026-11-01": the start of that day, UTC, in milliseconds since 1970.
std::optional<std::int64_t> dayStartMs(std::string_view text) {
  // The fixed length and dash positions keep the substr calls below in range and make leading
  // zeros necessary: "2026-1-5" is refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = wholeNumber(text.substr(0, 4));
  const auto m = wholeNumber(text.substr(5, 2));
  const auto d = wholeNumber(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(*y)),
                                        std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Refuses dates the calendar does not have, such as 2026-02-30. A valid one counts from the
  // epoch, so 1970-01-02 gives 86400000.
  if (!day.ok()) return std::nullopt;
  const auto start = std::chrono::sys_days(day);
  return std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
}

std::string lowered(std::string_view text) { return text::toLower(std::string(text)); }

QueryResult problem(std::string message) { return QueryResult::failure(std::move(message)); }

}  // namespace

bool LibraryQuery::empty() const {
  // The sort order is left out on purpose of this test: a query of just "sort:oldest" narrows
  // nothing and still counts as empty. A new filter field has to be added here too.
  return words.empty() && prefixes.empty() && excluded.empty() && negative.empty() && models.empty() && loras.empty() &&
         samplers.empty() && !seed && !steps && !cfg && !size && !source && folders.empty() && !afterMs && !beforeMs;
}

bool hasWordCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
  });
}

std::string asTypedQuery(std::string_view text) {
  std::string out(text);
  if (out.empty() || std::isspace(static_cast<unsigned char>(out.back()))) return out;
  // An odd number of quotes means that the last one is still open, and a '*' added there would
  // land inside the phrase.
  if (std::count(out.begin(), out.end(), '"') % 2 != 0) return out;  // inside an open phrase
  const std::size_t space = out.find_last_of(" \t\r\n");
  const std::string_view last = std::string_view(out).substr(space == std::string::npos ? 0 : space + 1);
  // `last` cannot be empty here, because text ending in white space has already returned; front()
  // and back() rely on that. The test for a quote also catches the end of a closed phrase, such as
  // forest" from "snowy forest".
  if (last.front() == '-' || last.back() == '*' || last.find_first_of(":\"") != std::string_view::npos) return out;
  if (hasWordCharacter(last)) out += '*';
  return out;
}

// For example, 5" nail becomes "5"" nail".
std::string ftsPhrase(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<LibraryQuery> parseLibraryQuery(std::string_view text) {
  // An unclosed quote fails the whole query before any token is looked at.
  auto split = tokens(text);
  if (!split) return problem(split.error());
  std::vector<Token> words = std::move(split).value();
  LibraryQuery query;
  for (Token& token : words) {
    std::size_t colon = token.text.find(':');
    // A colon inside quotes does not separate a filter name from its value.
    if (colon != std::string::npos && colon >= token.quotedFrom) colon = std::string::npos;
    const std::string key = colon == std::string::npos ? std::string() : lowered(token.text.substr(0, colon));
    const std::string value = colon == std::string::npos ? std::string() : token.text.substr(colon + 1);
    static const char* const kFilters[] = {"model", "lora",   "seed",  "sampler", "steps",  "cfg", "size",
                                           "source", "folder", "after", "before",  "neg",    "sort"};
    // An unknown name, as in score_9:1.2, leaves the token whole, colon included, and it goes on
    // as an ordinary word.
    const bool filter = std::find_if(std::begin(kFilters), std::end(kFilters),
                                     [&](const char* name) { return key == name; }) != std::end(kFilters);
    if (!filter) {
      // A bare word ending in * is the start of a word ("mast*" finds
      // masterpiece); in quotes the * is only text.
      const std::size_t stars = token.text.size() - std::min(token.text.size(), token.text.find_last_not_of('*') + 1);
      if (!token.excluded && stars > 0 && stars < token.text.size() && token.quotedFrom == std::string::npos) {
        query.prefixes.push_back(token.text.substr(0, token.text.size() - stars));
        continue;
      }
      (token.excluded ? query.excluded : query.words).push_back(std::move(token.text));
      continue;
    }
    if (token.excluded) return problem("フィルター " + key + ": の前に - は付けられません。");
    if (value.empty()) return problem(key + ": の後に値を書いてください。");
    // model, lora, sampler, folder and neg may be repeated and add up. For the other filters a
    // later one replaces the earlier: "seed:1 seed:2" searches for 2.
    if (key == "model") {
      query.models.push_back(lowered(value));
    } else if (key == "lora") {
      query.loras.push_back(lowered(value));
    } else if (key == "sampler") {
      query.samplers.push_back(lowered(value));
    } else if (key == "folder") {
      // Folder and negative-prompt values keep their case as typed, unlike the lowered names
      // above.
      query.folders.push_back(value);
    } else if (key == "neg") {
      query.negative.push_back(value);
    } else if (key == "seed") {
      query.seed = wholeNumber(value);
      if (!query.seed) return problem("seed: は整数で指定してください: " + value);
    } else if (key == "steps") {
      query.steps = range<std::int64_t>(value, wholeNumber);
      if (!query.steps) return problem("steps: は整数か範囲（例: steps:20-30）で指定してください: " + value);
    } else if (key == "cfg") {
      query.cfg = range<double>(value, decimalNumber);
      if (!query.cfg) return problem("cfg: は数値か範囲（例: cfg:5-7.5）で指定してください: " + value);
    } else if (key == "size") {
      // Lowering first lets "832X1216" work as well.
      const std::string lower = lowered(value);
      const std::size_t x = lower.find('x');
      const auto w = x == std::string::npos ? std::nullopt : wholeNumber(std::string_view(lower).substr(0, x));
      const auto h = x == std::string::npos ? std::nullopt : wholeNumber(std::string_view(lower).substr(x + 1));
      // The upper limit also keeps both numbers within what the casts to int below can hold.
      if (!w || !h || *w <= 0 || *h <= 0 || *w > 1'000'000 || *h > 1'000'000) {
        return problem("size: は 幅x高さ で指定してください（例: size:832x1216）: " + value);
      }
      query.size = std::pair(static_cast<int>(*w), static_cast<int>(*h));
    } else if (key == "source") {
      const std::string name = lowered(value);
      // Names are checked against the list in the header, so a new source has to be added there
      // and in the message below.
      if (std::find_if(std::begin(kLibrarySources), std::end(kLibrarySources),
                       [&](const char* s) { return name == s; }) == std::end(kLibrarySources)) {
        return problem("source: は comfyui, a1111, novelai, fooocus, invokeai, swarmui, none のいずれかです: " + value);
      }
      query.source = name;
    } else if (key == "after" || key == "before") {
      // Both filters take the start of the day. With the later bound exclusive, after:2026-11-01
      // before:2026-12-01 covers exactly November.
      const auto start = dayStartMs(value);
      if (!start) return problem(key + ": は日付 YYYY-MM-DD で指定してください: " + value);
      (key == "after" ? query.afterMs : query.beforeMs) = *start;
    } else if (key == "sort") {
      const std::string order = lowered(value);
      if (order == "newest") {
        query.sort = LibrarySort::Newest;
      } else if (order == "oldest") {
        query.sort = LibrarySort::Oldest;
      } else if (order == "name") {
        query.sort = LibrarySort::Name;
      } else {
        return problem("sort: は newest, oldest, name のいずれかです: " + value);
      }
    }
  }
  return query;
}

}  // namespace varnook::frontend
