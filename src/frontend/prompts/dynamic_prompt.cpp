#include "frontend/prompts/dynamic_prompt.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>

#include "base/text/unicode_text.h"

namespace varnook::frontend {
namespace dynamic_prompt_detail {

// Weights are kept in thousandths, as integers, so that every platform adds
// and compares them the same way.
constexpr std::uint64_t kUnitWeight = 1000;
constexpr std::uint64_t kMaxWeight = 1'000'000;  // in whole units
constexpr std::size_t kMaxOptions = 4096;        // options of one choice
constexpr std::size_t kMaxLinePicks = 100;       // lines "{n$$__name__}" may pick
// Nodes of parsed text (a text, a choice, an option, a wildcard: 50 to 100
// bytes each) in one library with all its files: about 100 MB at most.
constexpr std::size_t kMaxParsedNodes = 1'000'000;
constexpr std::uint64_t kSaturated = ~std::uint64_t{0};

struct Choice;
struct WildcardFile;

struct Node {
  enum class Kind { Text, Choice, Wildcard };
  Kind kind = Kind::Text;
  std::string text;
  std::unique_ptr<Choice> choice;
  std::shared_ptr<const WildcardFile> file;
};

struct Sequence {
  std::vector<Node> nodes;
};

struct Option {
  std::uint64_t weight = kUnitWeight;
  Sequence body;
};

struct Choice {
  bool counted = false;  // written with "$$": picks are trimmed and joined
  std::size_t minCount = 1;
  std::size_t maxCount = 1;
  std::vector<Option> options;
  std::uint64_t totalWeight = 0;
  // "{2$$__name__}": the lines of this file are the options (counted only).
  std::shared_ptr<const WildcardFile> lines;
};

// A line of a wildcard file: where it lies in the file's text, or, for a
// line that holds syntax, which parsed sequence it is.
struct WildcardLine {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::int32_t parsed = -1;
};

struct WildcardFile {
  std::string name;
  std::string text;
  std::vector<WildcardLine> lines;
  std::vector<Sequence> parsed;
  std::uint64_t combinations = 0;
  std::uint64_t maxBytes = 0;
};

namespace {

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b, std::uint64_t cap) {
  return a >= cap || b >= cap - a ? cap : a + b;
}
std::uint64_t multiplySaturating(std::uint64_t a, std::uint64_t b, std::uint64_t cap) {
  if (a == 0 || b == 0) return 0;
  return a > cap / b ? cap : std::min(a * b, cap);
}

std::uint64_t sequenceCombinations(const Sequence& sequence);

// n choose j, saturating: exact below the cap (c·(n−i) is divisible by i+1,
// so dividing out their common factor first keeps every step exact), and
// C(n, i) only grows up to i = n/2, so once the cap is reached it stays.
std::uint64_t binomialSaturating(std::uint64_t n, std::uint64_t j) {
  if (j > n) return 0;
  j = std::min(j, n - j);
  std::uint64_t c = 1;
  for (std::uint64_t i = 0; i < j; ++i) {
    if (c >= kMaxPromptCombinations) return kMaxPromptCombinations;
    const std::uint64_t g = std::gcd(c, i + 1);
    c = multiplySaturating(c / g, (n - i) / ((i + 1) / g), kMaxPromptCombinations);
  }
  return c;
}

// The ways to pick minCount to maxCount of `count` items, item i having
// inner(i) choices of its own (picks keep their written order, so order does
// not count). ways[j]: the ways to pick j of the items seen so far.
template <typename Inner>
std::uint64_t pickCombinations(std::size_t count, std::size_t minCount, std::size_t maxCount, Inner inner) {
  std::vector<std::uint64_t> ways(maxCount + 1, 0);
  ways[0] = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t own = inner(i);
    for (std::size_t j = maxCount; j >= 1; --j)
      ways[j] = addSaturating(ways[j], multiplySaturating(ways[j - 1], own, kMaxPromptCombinations),
                              kMaxPromptCombinations);
  }
  std::uint64_t sum = 0;
  for (std::size_t j = minCount; j <= maxCount; ++j) sum = addSaturating(sum, ways[j], kMaxPromptCombinations);
  return sum;
}

std::uint64_t lineCombinations(const WildcardFile& file, std::size_t index) {
  const WildcardLine& line = file.lines[index];
  return line.parsed < 0 ? 1 : sequenceCombinations(file.parsed[static_cast<std::size_t>(line.parsed)]);
}

std::uint64_t choiceCombinations(const Choice& choice) {
  if (!choice.counted) {
    std::uint64_t sum = 0;
    for (const Option& option : choice.options)
      sum = addSaturating(sum, sequenceCombinations(option.body), kMaxPromptCombinations);
    return sum;
  }
  if (choice.lines) {
    const WildcardFile& file = *choice.lines;
    if (file.parsed.empty()) {
      std::uint64_t sum = 0;
      for (std::size_t j = choice.minCount; j <= choice.maxCount; ++j)
        sum = addSaturating(sum, binomialSaturating(file.lines.size(), j), kMaxPromptCombinations);
      return sum;
    }
    return pickCombinations(file.lines.size(), choice.minCount, choice.maxCount,
                            [&](std::size_t i) { return lineCombinations(file, i); });
  }
  return pickCombinations(choice.options.size(), choice.minCount, choice.maxCount,
                          [&](std::size_t i) { return sequenceCombinations(choice.options[i].body); });
}

std::uint64_t sequenceCombinations(const Sequence& sequence) {
  std::uint64_t product = 1;
  for (const Node& node : sequence.nodes) {
    if (node.kind == Node::Kind::Choice)
      product = multiplySaturating(product, choiceCombinations(*node.choice), kMaxPromptCombinations);
    else if (node.kind == Node::Kind::Wildcard)
      product = multiplySaturating(product, node.file->combinations, kMaxPromptCombinations);
  }
  return product;
}

std::uint64_t sequenceMaxBytes(const Sequence& sequence);

std::uint64_t lineMaxBytes(const WildcardFile& file, const WildcardLine& line) {
  return line.parsed < 0 ? line.length : sequenceMaxBytes(file.parsed[static_cast<std::size_t>(line.parsed)]);
}

std::uint64_t choiceMaxBytes(const Choice& choice) {
  std::vector<std::uint64_t> lengths;
  if (choice.lines) {
    for (const WildcardLine& line : choice.lines->lines) lengths.push_back(lineMaxBytes(*choice.lines, line));
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(choice.maxCount - 1),
                     lengths.end(), std::greater<>());
    lengths.resize(choice.maxCount);
  } else {
    for (const Option& option : choice.options) lengths.push_back(sequenceMaxBytes(option.body));
  }
  std::sort(lengths.begin(), lengths.end(), std::greater<>());
  if (!choice.counted) return lengths.front();
  std::uint64_t sum = 2 * (choice.maxCount > 0 ? choice.maxCount - 1 : 0);  // the ", " between picks
  for (std::size_t i = 0; i < choice.maxCount; ++i) sum = addSaturating(sum, lengths[i], kSaturated);
  return sum;
}

std::uint64_t sequenceMaxBytes(const Sequence& sequence) {
  std::uint64_t sum = 0;
  for (const Node& node : sequence.nodes) {
    const std::uint64_t length = node.kind == Node::Kind::Text     ? node.text.size()
                                 : node.kind == Node::Kind::Choice ? choiceMaxBytes(*node.choice)
                                                                   : node.file->maxBytes;
    sum = addSaturating(sum, length, kSaturated);
  }
  return sum;
}

// splitmix64 (Steele, Lea and Flood): a small generator with a fixed
// definition, so that a seed gives the same choices with every compiler and
// standard library.
class SeededRandom {
 public:
  explicit SeededRandom(std::int64_t seed) : state_(static_cast<std::uint64_t>(seed)) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n). Draws nothing for n <= 1; draws that fall in the
  // short last stretch of 2^64 are drawn again, so no value is favoured.
  std::uint64_t below(std::uint64_t n) {
    if (n <= 1) return 0;
    const std::uint64_t threshold = (0 - n) % n;
    for (;;) {
      const std::uint64_t r = next();
      if (r >= threshold) return r % n;
    }
  }

 private:
  std::uint64_t state_;
};

void expandSequence(const Sequence& sequence, SeededRandom& random, std::string& out);

// The index of an option not yet taken, drawn by weight from `remaining`
// (the sum of the weights of the options not taken).
std::size_t drawOption(const Choice& choice, const std::vector<char>& taken, std::uint64_t remaining,
                       SeededRandom& random) {
  std::uint64_t r = random.below(remaining);
  for (std::size_t i = 0; i < choice.options.size(); ++i) {
    if (taken[i]) continue;
    if (r < choice.options[i].weight) return i;
    r -= choice.options[i].weight;
  }
  return choice.options.size() - 1;  // not reached: r < remaining
}

std::string_view trimSpaces(std::string_view text) {
  constexpr std::string_view kSpaces = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

void expandLine(const WildcardFile& file, std::size_t index, SeededRandom& random, std::string& out) {
  const WildcardLine& line = file.lines[index];
  if (line.parsed < 0)
    out.append(file.text, line.offset, line.length);
  else
    expandSequence(file.parsed[static_cast<std::size_t>(line.parsed)], random, out);
}

// Appends the picks (indexes in ascending order) trimmed and joined with
// ", ", leaving out empty ones; expand(i, piece) writes pick i.
template <typename Expand>
void joinPicks(const std::vector<std::size_t>& picks, Expand expand, std::string& out) {
  bool first = true;
  std::string piece;
  for (std::size_t i : picks) {
    piece.clear();
    expand(i, piece);
    const std::string_view trimmed = trimSpaces(piece);
    if (trimmed.empty()) continue;
    if (!first) out += ", ";
    out += trimmed;
    first = false;
  }
}

void expandChoice(const Choice& choice, SeededRandom& random, std::string& out) {
  if (!choice.counted) {
    const std::vector<char> none(choice.options.size(), 0);
    expandSequence(choice.options[drawOption(choice, none, choice.totalWeight, random)].body, random, out);
    return;
  }
  // First the count, then the picks, then the picks' own choices in written order.
  const std::size_t count = choice.minCount + random.below(choice.maxCount - choice.minCount + 1);
  std::vector<std::size_t> picks;
  if (choice.lines) {
    // At most kMaxLinePicks of the file's lines: a line drawn again is drawn anew.
    const WildcardFile& file = *choice.lines;
    while (picks.size() < count) {
      const std::size_t index = random.below(file.lines.size());
      if (std::find(picks.begin(), picks.end(), index) == picks.end()) picks.push_back(index);
    }
    std::sort(picks.begin(), picks.end());
    joinPicks(picks, [&](std::size_t i, std::string& piece) { expandLine(file, i, random, piece); }, out);
    return;
  }
  std::vector<char> taken(choice.options.size(), 0);
  std::uint64_t remaining = choice.totalWeight;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t picked = drawOption(choice, taken, remaining, random);
    taken[picked] = 1;
    remaining -= choice.options[picked].weight;
  }
  for (std::size_t i = 0; i < choice.options.size(); ++i) {
    if (taken[i]) picks.push_back(i);
  }
  joinPicks(picks, [&](std::size_t i, std::string& piece) { expandSequence(choice.options[i].body, random, piece); },
            out);
}

void expandSequence(const Sequence& sequence, SeededRandom& random, std::string& out) {
  for (const Node& node : sequence.nodes) {
    switch (node.kind) {
      case Node::Kind::Text:
        out += node.text;
        break;
      case Node::Kind::Choice:
        expandChoice(*node.choice, random, out);
        break;
      case Node::Kind::Wildcard:
        expandLine(*node.file, random.below(node.file->lines.size()), random, out);
        break;
    }
  }
}

// 1,234,567
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Rounded up: "16 MB", or "300 KB" below a megabyte.
std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKilo = 1024;
  constexpr std::uint64_t kMega = 1024 * 1024;
  if (bytes < kMega) return grouped((bytes + kKilo - 1) / kKilo) + " KB";
  return grouped((bytes + kMega - 1) / kMega) + " MB";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNameByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '-' || c == '.' ||
         c == '/' || c == '\\' || u >= 0x80;
}

bool holdsSyntax(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '{' || c == '}' || c == '\\' || (c == '_' && i + 1 < line.size() && line[i + 1] == '_')) return true;
  }
  return false;
}

// The wildcard of a sequence that holds it alone (spaces around it aside).
const Node* onlyWildcard(const Sequence& sequence) {
  const Node* wildcard = nullptr;
  for (const Node& node : sequence.nodes) {
    if (node.kind == Node::Kind::Text && node.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (node.kind != Node::Kind::Wildcard || wildcard) return nullptr;
    wildcard = &node;
  }
  return wildcard;
}

std::string chainText(const std::vector<std::string>& chain, std::size_t from, const std::string& last) {
  std::string text;
  for (std::size_t i = from; i < chain.size(); ++i) text += "__" + chain[i] + "__ → ";
  return text + "__" + last + "__";
}

}  // namespace

// Why parsing stopped. A `final` failure (a loop, too deep) already names
// the whole chain of wildcards; it passes up through the files unprefixed and
// only the template's own position is added.
struct Failure {
  std::string message;
  bool final = false;
};

// Reads one text: the template, or one line of a wildcard file. The library
// is locked by DynamicPrompt::parse for the whole parse.
class Parser {
 public:
  Parser(std::string_view text, WildcardLibrary* library, std::vector<std::string>& chain, std::size_t& budget)
      : text_(text), library_(library), chain_(chain), budget_(budget) {}

  bool parseAll(Sequence& out) { return parseSequence(out, 0); }
  const Failure& failure() const { return failure_; }
  // The nodes this text made itself (not those of the files it read).
  std::size_t ownNodes() const { return ownNodes_; }

 private:
  bool fail(std::size_t byte, const std::string& message, bool final = false) {
    std::size_t position = 1;
    for (std::size_t i = 0; i < byte && i < text_.size(); ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++position;
    }
    failure_ = {"位置 " + std::to_string(position) + ": " + message, final};
    return false;
  }

  // Every node and option counts against the budget shared by a template and
  // the files it reads, which bounds the memory of parsed wildcard lines.
  bool spend(std::size_t byte) {
    if (budget_ == 0)
      return fail(byte, "{ } とワイルドカードが多すぎます（ファイルの中も合わせて " + grouped(kMaxParsedNodes) +
                            " 個まで）");
    --budget_;
    ++ownNodes_;
    return true;
  }

  // Up to the end, or, inside a choice (depth > 0), up to its next "|" or "}".
  bool parseSequence(Sequence& out, int depth) {
    std::string literal;
    const auto flush = [&] {
      if (literal.empty()) return true;
      if (!spend(at_)) return false;
      Node node;
      node.text = std::move(literal);
      out.nodes.push_back(std::move(node));
      literal.clear();
      return true;
    };
    while (at_ < text_.size()) {
      const char c = text_[at_];
      const char next = at_ + 1 < text_.size() ? text_[at_ + 1] : '\0';
      if (c == '\\' && (next == '{' || next == '}' || next == '|' || next == '_')) {
        literal += next;
        at_ += 2;
      } else if (c == '{') {
        if (!flush() || !parseChoice(out, depth + 1)) return false;
      } else if (c == '}') {
        if (depth > 0) break;
        return fail(at_, "対応する { のない } があります（文字として使うときは \\} と書きます）");
      } else if (c == '|' && depth > 0) {
        break;
      } else if (std::size_t end = 0; c == '_' && next == '_' && referenceEnd(at_, end)) {
        if (!flush() || !parseWildcard(out, at_, end)) return false;
        at_ = end;
      } else {
        literal += c;
        ++at_;
      }
    }
    return flush();
  }

  // A wildcard at `start` ("__"): a name, then "__"; `end` is past it.
  bool referenceEnd(std::size_t start, std::size_t& end) const {
    for (std::size_t j = start + 2; j < text_.size(); ++j) {
      if (text_[j] == '_' && j + 1 < text_.size() && text_[j + 1] == '_' && j > start + 2) {
        end = j + 2;
        return true;
      }
      if (!isNameByte(text_[j])) return false;
    }
    return false;
  }

  bool parseWildcard(Sequence& out, std::size_t start, std::size_t end) {
    const std::string name(text_.substr(start + 2, end - start - 4));
    if (std::string problem = wildcardNameProblem(name); !problem.empty()) return fail(start, problem);
    if (!library_)
      return fail(start, "__" + name + "__ を使うには、ワイルドカードのフォルダーを設定してください");
    if (!spend(start)) return false;
    Node node;
    node.kind = Node::Kind::Wildcard;
    Failure bindFailure;
    if (!bind(name, node.file, bindFailure)) {
      if (bindFailure.final && !chain_.empty()) {
        failure_ = std::move(bindFailure);
        return false;
      }
      return fail(start, bindFailure.message, bindFailure.final);
    }
    out.nodes.push_back(std::move(node));
    return true;
  }

  // "{": options up to the matching "}", with an optional count ("2$$",
  // "1-3$$") before the first and a weight ("3::") before any.
  bool parseChoice(Sequence& out, int depth) {
    const std::size_t open = at_;
    if (depth > kMaxChoiceNesting)
      return fail(open, "{ } の入れ子が深すぎます（" + std::to_string(kMaxChoiceNesting) + " 段まで）");
    ++at_;
    auto choice = std::make_unique<Choice>();
    const std::size_t countAt = at_;
    bool range = false;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    readCount(choice->counted, range, low, high);
    if (!spend(open)) return false;
    for (;;) {
      Option option;
      if (!spend(at_) || !readWeight(option.weight)) return false;
      if (!parseSequence(option.body, depth)) return false;
      choice->options.push_back(std::move(option));
      if (at_ >= text_.size()) return fail(open, "閉じていない { があります");
      if (choice->options.size() > kMaxOptions)
        return fail(open, "選択肢が多すぎます（" + grouped(kMaxOptions) + " 個まで）");
      if (text_[at_++] == '}') break;
    }
    const std::size_t options = choice->options.size();
    if (options == 1 && choice->options.front().body.nodes.empty()) return fail(open, "空の { } があります");
    if (choice->counted) {
      if (high == 0) return fail(countAt, "選ぶ数が 0 です（1 以上にしてください）");
      if (range && low > high) return fail(countAt, "選ぶ数の範囲が逆です（小さい数を先に書きます）");
      if (const Node* wildcard = options == 1 ? onlyWildcard(choice->options.front().body) : nullptr) {
        const WildcardFile& file = *wildcard->file;
        if (high > kMaxLinePicks)
          return fail(countAt, "ファイルの行から一度に選べるのは " + grouped(kMaxLinePicks) + " 行までです");
        if (high > file.lines.size())
          return fail(countAt, "選ぶ数 " + grouped(high) + " が " + wildcardFileName(file.name) + " の行の数 " +
                                   grouped(file.lines.size()) + " を超えています");
        choice->lines = wildcard->file;
      } else if (high > options) {
        return fail(countAt, "選ぶ数 " + grouped(high) + " が選択肢の数 " + grouped(options) + " を超えています");
      }
      choice->minCount = static_cast<std::size_t>(range ? low : high);
      choice->maxCount = static_cast<std::size_t>(high);
    }
    for (const Option& option : choice->options) choice->totalWeight += option.weight;
    Node node;
    node.kind = Node::Kind::Choice;
    node.choice = std::move(choice);
    out.nodes.push_back(std::move(node));
    return true;
  }

  // Digits, optionally "-" and digits, then "$$": a count, and the position
  // moves past it; anything else leaves the position alone (the option's
  // text starts there).
  void readCount(bool& counted, bool& range, std::uint64_t& low, std::uint64_t& high) {
    std::size_t j = at_;
    const auto number = [&](std::uint64_t& value) {
      const std::size_t start = j;
      value = 0;
      while (j < text_.size() && isDigit(text_[j])) {
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text_[j] - '0'), kSaturated / 20);
        ++j;
      }
      return j > start;
    };
    if (!number(high)) return;
    if (j < text_.size() && text_[j] == '-') {
      ++j;
      low = high;
      if (!number(high)) return;
      range = true;
    }
    if (text_.substr(j, 2) != "$$") {
      range = false;
      return;
    }
    counted = true;
    at_ = j + 2;
  }

  // Spaces, digits with up to three decimals, then "::": the option's
  // weight. Without "::" the position is left alone.
  bool readWeight(std::uint64_t& weight) {
    std::size_t j = at_;
    while (j < text_.size() && text_[j] == ' ') ++j;
    const std::size_t start = j;
    std::uint64_t whole = 0;
    while (j < text_.size() && isDigit(text_[j])) {
      whole = std::min<std::uint64_t>(whole * 10 + static_cast<std::uint64_t>(text_[j] - '0'), kMaxWeight + 1);
      ++j;
    }
    if (j == start) return true;
    std::uint64_t thousandths = 0;
    std::size_t decimals = 0;
    if (j < text_.size() && text_[j] == '.') {
      ++j;
      while (j < text_.size() && isDigit(text_[j])) {
        if (++decimals <= 3) thousandths = thousandths * 10 + static_cast<std::uint64_t>(text_[j] - '0');
        ++j;
      }
    }
    if (text_.substr(j, 2) != "::") return true;
    if (decimals > 3) return fail(start, "重みは小数 3 桁までです");
    for (std::size_t d = decimals; d < 3; ++d) thousandths *= 10;
    if (whole > kMaxWeight) return fail(start, "重みが大きすぎます（" + grouped(kMaxWeight) + " まで）");
    weight = whole * kUnitWeight + thousandths;
    if (weight == 0) return fail(start, "重みは 0 より大きくしてください");
    at_ = j + 2;
    return true;
  }

  bool bind(const std::string& name, std::shared_ptr<const WildcardFile>& out, Failure& failure);
  bool splitLines(WildcardFile& file, const std::string& fileName,
                  std::vector<std::pair<std::size_t, std::size_t>>& syntaxLines, Failure& failure) const;

  std::string_view text_;
  WildcardLibrary* library_;
  std::vector<std::string>& chain_;  // the wildcards being read, outermost first
  std::size_t& budget_;
  std::size_t ownNodes_ = 0;
  std::size_t at_ = 0;
  Failure failure_;
};

}  // namespace dynamic_prompt_detail

struct WildcardLibrary::State {
  std::map<std::string, std::shared_ptr<const dynamic_prompt_detail::WildcardFile>, std::less<>> files;
  std::uint64_t totalBytes = 0;
  std::size_t budget = dynamic_prompt_detail::kMaxParsedNodes;  // what the kept files have not spent
};

namespace dynamic_prompt_detail {

// The kept lines of a file: BOM and CR dropped, spaces trimmed, blank and
// "#" lines skipped. `syntaxLines` gets (index, line number) of each line
// that holds syntax.
bool Parser::splitLines(WildcardFile& file, const std::string& fileName,
                        std::vector<std::pair<std::size_t, std::size_t>>& syntaxLines, Failure& failure) const {
  const std::string_view text = file.text;
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const bool utf8 = text::isValidUtf8(text.substr(at));
  const std::size_t maxLines = library_->limits_.maxLines;
  std::size_t number = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::string_view line = text.substr(at, end - at);
    const std::size_t lineStart = at;
    at = end + 1;
    if (!utf8 && !text::isValidUtf8(line)) {
      failure = {fileName + " の " + grouped(number) + " 行目が UTF-8 ではありません（UTF-8 で保存してください）"};
      return false;
    }
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (file.lines.size() >= maxLines) {
      failure = {fileName + " の行が多すぎます（" + grouped(maxLines) + " 行まで）"};
      return false;
    }
    WildcardLine kept{static_cast<std::uint32_t>(lineStart + first), static_cast<std::uint32_t>(line.size()), -1};
    if (holdsSyntax(line)) syntaxLines.emplace_back(file.lines.size(), number);
    file.lines.push_back(kept);
  }
  if (file.lines.empty()) {
    failure = {fileName + " に候補の行がありません"};
    return false;
  }
  return true;
}

bool Parser::bind(const std::string& name, std::shared_ptr<const WildcardFile>& out, Failure& failure) {
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (chain_[i] == name) {
      failure = {"ワイルドカードが循環しています: " + chainText(chain_, i, name), true};
      return false;
    }
  }
  if (chain_.size() >= static_cast<std::size_t>(kMaxWildcardDepth)) {
    failure = {"ワイルドカードの入れ子が深すぎます（" + std::to_string(kMaxWildcardDepth) +
                   " 段まで）: " + chainText(chain_, 0, name),
               true};
    return false;
  }
  WildcardLibrary::State& state = *library_->state_;
  if (const auto found = state.files.find(name); found != state.files.end()) {
    out = found->second;
    return true;
  }
  const WildcardLimits& limits = library_->limits_;
  if (state.files.size() >= limits.maxFiles) {
    failure = {"ワイルドカードのファイルが多すぎます（" + grouped(limits.maxFiles) + " 個まで）"};
    return false;
  }
  const std::string fileName = wildcardFileName(name);
  WildcardRead read = library_->source_->read(name, limits.maxFileBytes);
  switch (read.outcome) {
    case WildcardRead::Outcome::Read:
      break;
    case WildcardRead::Outcome::Missing:
      // Names like my__style__v2 in a LoRA tag read as a wildcard too: the
      // message says how to keep the underscores as text.
      failure = {"ワイルドカード __" + name + "__ のファイル " + fileName +
                 " がありません（文字として使うときは \\__ と書きます）"};
      return false;
    case WildcardRead::Outcome::TooLarge:
      failure = {fileName + " が大きすぎます（" + sizeText(read.size) + "、" + sizeText(limits.maxFileBytes) +
                 " まで）"};
      return false;
    case WildcardRead::Outcome::Failed:
      failure = {fileName + " を読めません: " + read.error};
      return false;
  }
  if (read.bytes.size() > limits.maxFileBytes) {  // a source that ignored the bound
    failure = {fileName + " が大きすぎます（" + sizeText(limits.maxFileBytes) + " まで）"};
    return false;
  }
  if (state.totalBytes + read.bytes.size() > limits.maxTotalBytes) {
    failure = {"読み込んだワイルドカードのファイルが合計 " + sizeText(limits.maxTotalBytes) + " を超えます"};
    return false;
  }
  auto file = std::make_shared<WildcardFile>();
  file->name = name;
  file->text = std::move(read.bytes);
  std::vector<std::pair<std::size_t, std::size_t>> syntaxLines;
  if (!splitLines(*file, fileName, syntaxLines, failure)) return false;

  chain_.push_back(name);
  std::size_t spent = 0;  // by this file's own lines: given back when it is not kept
  for (const auto& [index, number] : syntaxLines) {
    WildcardLine& line = file->lines[index];
    Parser lineParser(std::string_view(file->text).substr(line.offset, line.length), library_, chain_, budget_);
    Sequence sequence;
    const bool parsed = lineParser.parseAll(sequence);
    spent += lineParser.ownNodes();
    if (!parsed) {
      budget_ += spent;
      chain_.pop_back();
      failure = lineParser.failure();
      if (!failure.final) failure.message = fileName + " の " + grouped(number) + " 行目: " + failure.message;
      return false;
    }
    line.parsed = static_cast<std::int32_t>(file->parsed.size());
    file->parsed.push_back(std::move(sequence));
  }
  chain_.pop_back();

  std::uint64_t combinations = 0;
  std::uint64_t maxBytes = 0;
  for (const WildcardLine& line : file->lines) {
    if (line.parsed < 0) {
      combinations = addSaturating(combinations, 1, kMaxPromptCombinations);
      maxBytes = std::max<std::uint64_t>(maxBytes, line.length);
    } else {
      const Sequence& sequence = file->parsed[static_cast<std::size_t>(line.parsed)];
      combinations = addSaturating(combinations, sequenceCombinations(sequence), kMaxPromptCombinations);
      maxBytes = std::max(maxBytes, sequenceMaxBytes(sequence));
    }
  }
  file->combinations = combinations;
  file->maxBytes = maxBytes;
  state.totalBytes += file->text.size();
  state.files.emplace(name, file);
  out = std::move(file);
  return true;
}

}  // namespace dynamic_prompt_detail

using dynamic_prompt_detail::Node;
using dynamic_prompt_detail::Parser;
using dynamic_prompt_detail::Sequence;

WildcardLibrary::WildcardLibrary(std::shared_ptr<const WildcardSource> source, WildcardLimits limits)
    : source_(std::move(source)), limits_(limits), state_(std::make_unique<State>()) {
  // Lines are indexed with 32-bit offsets.
  limits_.maxFileBytes = std::min<std::uint64_t>(limits_.maxFileBytes, std::uint64_t{1} << 31);
}

WildcardLibrary::~WildcardLibrary() = default;

void WildcardLibrary::forget() {
  std::lock_guard lock(mutex_);
  state_ = std::make_unique<State>();
}

std::size_t WildcardLibrary::fileCount() const {
  std::lock_guard lock(mutex_);
  return state_->files.size();
}

Result<DynamicPrompt> DynamicPrompt::parse(std::string_view text, WildcardLibrary* library) {
  if (text.size() > kMaxPromptTemplateBytes)
    return Result<DynamicPrompt>::failure("プロンプトが長すぎます（" + std::to_string(kMaxPromptTemplateBytes / 1024) +
                                          " KB まで）");
  std::unique_lock<std::mutex> lock;
  if (library) {
    if (!library->source_) library = nullptr;
    else lock = std::unique_lock(library->mutex_);
  }
  std::vector<std::string> chain;
  std::size_t unshared = dynamic_prompt_detail::kMaxParsedNodes;
  std::size_t& budget = library ? library->state_->budget : unshared;
  Parser parser(text, library, chain, budget);
  auto root = std::make_shared<Sequence>();
  const bool parsed = parser.parseAll(*root);
  budget += parser.ownNodes();  // the library keeps only the files' nodes
  if (!parsed) return Result<DynamicPrompt>::failure(parser.failure().message);
  const std::uint64_t maxBytes = dynamic_prompt_detail::sequenceMaxBytes(*root);
  if (maxBytes > kMaxExpandedPromptBytes)
    return Result<DynamicPrompt>::failure(
        "展開すると最長 " + dynamic_prompt_detail::grouped(maxBytes) + " バイトになり、上限の " +
        dynamic_prompt_detail::grouped(kMaxExpandedPromptBytes) + " バイトを超えます");
  DynamicPrompt prompt;
  prompt.dynamic_ = std::any_of(root->nodes.begin(), root->nodes.end(),
                                [](const Node& node) { return node.kind != Node::Kind::Text; });
  prompt.combinations_ = dynamic_prompt_detail::sequenceCombinations(*root);
  prompt.root_ = std::move(root);
  return prompt;
}

bool DynamicPrompt::isDynamic() const { return dynamic_; }

std::uint64_t DynamicPrompt::combinations() const { return combinations_; }

std::string DynamicPrompt::expand(std::int64_t seed) const {
  std::string out;
  if (!root_) return out;
  dynamic_prompt_detail::SeededRandom random(seed);
  dynamic_prompt_detail::expandSequence(*root_, random, out);
  return out;
}

std::vector<std::string> DynamicPrompt::preview(std::int64_t firstSeed, std::size_t count) const {
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    texts.push_back(expand(static_cast<std::int64_t>(static_cast<std::uint64_t>(firstSeed) + i)));
  return texts;
}

}  // namespace varnook::frontend
