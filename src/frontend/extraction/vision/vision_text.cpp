/*
 * Cuts JSON values down to short indented previews and tests texts against many small patterns at
 * once. Both preview functions share a writer that stops once its byte cap is passed, then a last
 * step that cuts by characters and adds the mark. On the pattern side, each added pattern is split
 * into literal pieces, and equal pieces of several patterns share one index. finish turns the
 * pieces into a state table, scan runs a lower-cased text through it, and the match methods take
 * that scan's result, so the order is add, finish, scan, match.
 */
#include "frontend/extraction/vision/vision_text.h"

#include <array>
#include <deque>
#include <stdexcept>

#include "base/json_writer.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

constexpr const char* kTruncatedMark = "\n... truncated ...";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Writes JSON as dumpJson(value, 2) does, but stops soon after `byteCap`
// bytes: beyond that the preview is cut anyway.
class BoundedWriter {
 public:
  explicit BoundedWriter(std::size_t byteCap) : cap_(byteCap) {}

  bool full() const { return out_.size() > cap_; }
  std::string& text() { return out_; }

  void value(const Json& v, int depth) {
    if (full()) return;
    switch (v.type()) {
      case Json::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return;
        }
        out_ += "{\n";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          // The closing bracket may be left out here: the text is already over the cap, so
          // finishPreview cuts it before this point.
          if (full()) return;
          if (!first) out_ += ",\n";
          first = false;
          member(it.key(), *it, depth + 1);
        }
        close('}', depth);
        return;
      }
      case Json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return;
        }
        out_ += "[\n";
        bool first = true;
        for (const Json& item : v) {
          if (full()) return;
          if (!first) out_ += ",\n";
          first = false;
          out_.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
          value(item, depth + 1);
        }
        close(']', depth);
        return;
      }
      case Json::value_t::string:
        string(v.get_ref<const std::string&>());
        return;
      default:
        out_ += dumpJson(v);
        return;
    }
  }

  void member(std::string_view key, const Json& v, int depth) {
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    string(key);
    out_ += ": ";
    value(v, depth);
  }

  void close(char bracket, int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    out_ += bracket;
  }

  // A string longer than the room left is written only as far as needed to
  // overflow (escaping never makes text shorter), cut at a character start.
  void string(std::string_view s) {
    // Counted up to cap_ + 1 because full() needs one byte more than the cap; the min keeps the
    // unsigned subtraction from wrapping. With cap_ 40 and 30 bytes written, room is 11.
    const std::size_t room = cap_ + 1 - std::min(out_.size(), cap_ + 1);
    if (s.size() > room + 4) {
      // The four spare bytes cover the step back: a UTF-8 character has at most three continuation
      // bytes, so at least room + 1 bytes stay.
      std::size_t cut = room + 4;
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
      s = s.substr(0, cut);
    }
    appendJsonString(out_, s);
  }

 private:
  std::size_t cap_;
  std::string out_;
};

// A character is at most four bytes: past 4 × limit bytes the text is
// certainly longer than the limit.
std::size_t byteCapFor(std::size_t limit) { return limit * 4 + 16; }

// A full writer holds more than 4 × limit + 16 bytes, hence more than limit characters, so it is
// cut without being counted. The move is spelled out because `text` is a reference into the writer
// and would otherwise be copied.
std::string finishPreview(BoundedWriter& writer, std::size_t limit) {
  std::string& text = writer.text();
  if (!writer.full() && text::codePointCount(text) <= limit) return std::move(text);
  return text::firstCodePoints(text, limit) + kTruncatedMark;
}

}  // namespace

std::string previewJson(const Json& value, std::size_t limit) {
  BoundedWriter writer(byteCapFor(limit));
  writer.value(value, 0);
  return finishPreview(writer, limit);
}

// Lays out the outer object by hand just as BoundedWriter::value does, with members at depth 1.
// The member pointers must not be null.
std::string previewJsonObject(const std::vector<std::pair<std::string_view, const Json*>>& members,
                              std::size_t limit) {
  BoundedWriter writer(byteCapFor(limit));
  if (members.empty()) {
    writer.text() = "{}";
  } else {
    writer.text() = "{\n";
    bool first = true;
    for (const auto& [key, value] : members) {
      if (writer.full()) break;
      if (!first) writer.text() += ",\n";
      first = false;
      writer.member(key, *value, 1);
    }
    if (!writer.full()) writer.close('}', 0);
  }
  return finishPreview(writer, limit);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Keeps one piece more than gaps: spaceGap_[k] lies between pieces_[k] and pieces_[k + 1]. The
// source "clip.*vision\s*models?" gives the pieces "clip", "vision" and "model" with the gaps
// false and true.
TextPattern::TextPattern(std::string_view source) : source_(source) {
  std::string piece;
  std::size_t i = 0;
  while (i < source.size()) {
    if (source.substr(i, 2) == ".*" || source.substr(i, 3) == "\\s*") {
      const bool space = source[i] == '\\';
      pieces_.push_back(asciiLower(piece));
      piece.clear();
      spaceGap_.push_back(space);
      i += space ? 3 : 2;
      continue;
    }
    if (i + 2 == source.size() && source[i + 1] == '?') break;  // optional last character
    // Other syntax is refused instead of being matched as plain text. Characters not listed here,
    // such as "+" or ")", stand for themselves.
    if (source[i] == '\\' || source[i] == '?' || source[i] == '*' || source[i] == '|' || source[i] == '(' ||
        source[i] == '[' || source[i] == '^' || source[i] == '$' || source[i] == '.') {
      throw std::invalid_argument("pattern form not supported: " + std::string(source));
    }
    piece += source[i];
    ++i;
  }
  pieces_.push_back(asciiLower(piece));
  // A trailing gap matches the empty text: a search anywhere can drop it.
  while (pieces_.size() > 1 && pieces_.back().empty()) {
    pieces_.pop_back();
    spaceGap_.pop_back();
  }
  // matchesLowered searches for the first piece to find its starting points, so that piece must
  // hold text; an empty source ends here too.
  if (pieces_.front().empty()) throw std::invalid_argument("pattern starts with a gap: " + std::string(source));
}

// Places pieces_[piece] and those after it, starting at `at`, the end of the piece before. `piece`
// is at least 1, as the first piece has no gap before it.
bool TextPattern::matchFrom(std::string_view text, std::size_t piece, std::size_t at) const {
  if (piece == pieces_.size()) return true;
  const std::string& literal = pieces_[piece];
  if (spaceGap_[piece - 1]) {
    while (at < text.size() && isSpace(text[at])) ++at;
    // After white space there is one place to try, the first other character, so this branch needs
    // no loop.
    return text.substr(at).starts_with(literal) && matchFrom(text, piece + 1, at + literal.size());
  }
  std::size_t lineEnd = text.find_first_of("\n\r", at);
  if (lineEnd == std::string_view::npos) lineEnd = text.size();
  // A later occurrence may succeed where the first fails. For "a.*b\s*c" on "a b b c", the "b" at
  // 2 is followed by another "b", but the one at 4 leads to "c". The literal must also end before
  // the line break.
  for (std::size_t q = text.find(literal, at); q != std::string_view::npos && q + literal.size() <= lineEnd;
       q = text.find(literal, q + 1)) {
    if (matchFrom(text, piece + 1, q + literal.size())) return true;
  }
  return false;
}

bool TextPattern::matchesLowered(std::string_view lowered) const {
  const std::string& first = pieces_.front();
  for (std::size_t p = lowered.find(first); p != std::string_view::npos; p = lowered.find(first, p + 1)) {
    if (matchFrom(lowered, 1, p + first.size())) return true;
  }
  return false;
}

bool TextPattern::matches(std::string_view text) const { return matchesLowered(asciiLower(text)); }

std::size_t PatternSet::pieceIndex(const std::string& piece) {
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    if (pieces_[i] == piece) return i;
  }
  // A PieceSet has kMaxPieces bits, so a further piece would have no bit of its own.
  if (pieces_.size() == kMaxPieces) throw std::length_error("too many pattern pieces");
  pieces_.push_back(piece);
  return pieces_.size() - 1;
}

// patterns_ and needs_ grow together, so the returned index is valid for both.
std::size_t PatternSet::add(std::string_view source) {
  TextPattern pattern(source);
  PieceSet needs;
  for (const std::string& piece : pattern.pieces()) needs.set(pieceIndex(piece));
  patterns_.push_back(std::move(pattern));
  needs_.push_back(needs);
  return patterns_.size() - 1;
}

void PatternSet::finish() {
  // The trie, then the failure links breadth first, folded into a full
  // transition table.
  std::vector<std::array<int, 256>> go(1);
  go[0].fill(-1);
  std::vector<PieceSet> out(1);
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    int state = 0;
    for (const char c : pieces_[i]) {
      const auto b = static_cast<unsigned char>(c);
      if (go[static_cast<std::size_t>(state)][b] < 0) {
        // The new state's number is the table size before it grows; `out` grows in step, so both
        // use the same numbers.
        go[static_cast<std::size_t>(state)][b] = static_cast<int>(go.size());
        go.emplace_back();
        go.back().fill(-1);
        out.emplace_back();
      }
      state = go[static_cast<std::size_t>(state)][b];
    }
    out[static_cast<std::size_t>(state)].set(i);
  }
  std::vector<int> fail(go.size(), 0);
  std::deque<int> queue;
  for (int b = 0; b < 256; ++b) {
    int& target = go[0][static_cast<std::size_t>(b)];
    if (target < 0) {
      target = 0;
    } else {
      fail[static_cast<std::size_t>(target)] = 0;
      queue.push_back(target);
    }
  }
  while (!queue.empty()) {
    const auto state = static_cast<std::size_t>(queue.front());
    queue.pop_front();
    // The failure state is nearer the root, so breadth first order has already completed its row
    // and output. With the pieces "she" and "he", the state for "she" fails to the one for "he"
    // and so reports both.
    out[state] |= out[static_cast<std::size_t>(fail[state])];
    for (int b = 0; b < 256; ++b) {
      int& target = go[state][static_cast<std::size_t>(b)];
      const int viaFail = go[static_cast<std::size_t>(fail[state])][static_cast<std::size_t>(b)];
      if (target < 0) {
        // A missing edge takes over the failure state's target, so scan needs one lookup per byte
        // and follows no failure links.
        target = viaFail;
      } else {
        fail[static_cast<std::size_t>(target)] = viaFail;
        queue.push_back(target);
      }
    }
  }
  next_.resize(go.size() * 256);
  for (std::size_t s = 0; s < go.size(); ++s) {
    for (std::size_t b = 0; b < 256; ++b) next_[s * 256 + b] = go[s][b];
  }
  output_ = std::move(out);
}

// Reads only the tables finish built, so finish must have run. Pieces may overlap in the text;
// each one found sets its bit.
PatternSet::PieceSet PatternSet::scan(std::string_view lowered) const {
  PieceSet present;
  std::size_t state = 0;
  for (const char c : lowered) {
    state = static_cast<std::size_t>(next_[state * 256 + static_cast<unsigned char>(c)]);
    if (output_[state].any()) present |= output_[state];
  }
  return present;
}

// `present` must come from scan on this same text. Holding all the pieces is required but not
// enough, since their order and gaps count too, so the full match follows.
bool PatternSet::matches(std::size_t pattern, std::string_view lowered, const PieceSet& present) const {
  if ((needs_[pattern] & present) != needs_[pattern]) return false;
  return patterns_[pattern].matchesLowered(lowered);
}

bool PatternSet::anyMatches(const std::vector<std::size_t>& patterns, std::string_view lowered,
                            const PieceSet& present) const {
  for (const std::size_t p : patterns) {
    if (matches(p, lowered, present)) return true;
  }
  return false;
}

}  // namespace varnook::frontend
