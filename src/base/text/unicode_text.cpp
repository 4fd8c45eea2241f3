/*
 * Converts, measures, cuts and trims UTF-8 text. A single decoder, decodeOne, steps through the
 * bytes for validation, lossy decoding, counting and trimming, so they agree on where a code point
 * or a broken sequence ends. It reports a length of at least 1 even on failure, which is what
 * keeps the loops advancing. Case conversion is handed to Qt through QString instead.
 */
#include "base/text/unicode_text.h"

namespace varnook::text {

QString toQString(std::string_view utf8) {
  // The explicit size keeps embedded NUL characters and needs no terminator after the view.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string fromQString(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Expects a Unicode scalar value. The thresholds pick the shortest form: U+20AC is below 0x10000
// and becomes the three bytes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Decodes one code point at `i`. On success returns the code point and sets
// `len`; on failure returns -1 and sets `len` to the length of the maximal
// invalid subpart (at least 1).
long decodeOne(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  // The allowed range of the next byte, narrowed below for some lead bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // After E0, a smaller second byte would be an overlong form.
    if (b0 == 0xE0) lo = 0xA0;
    // After ED, a larger second byte would encode a surrogate, U+D800 to U+DFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // F0 needs at least 90 to avoid overlong forms; F4 allows at most 8F, which ends the range at
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return -1;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      len = j - i;
      return -1;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < lo || b > hi) {
      // The offending byte is not counted, since it may start a character itself: E2 82 41 fails
      // with length 2, and "A" is decoded next.
      len = j - i;
      return -1;
    }
    // The narrowed range applies to the second byte only.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = j - i;
  return static_cast<long>(cp);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 0;
    if (decodeOne(bytes, i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = 0;
    if (decodeOne(bytes, i, len) < 0) {
      // The UTF-8 bytes of U+FFFD. One bad byte grows to three, so the result can exceed the
      // reserved size.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::u32string toCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 0;
    const long cp = decodeOne(utf8, i, len);
    out.push_back(cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp));
    i += len;
  }
  return out;
}

std::string fromCodePoints(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) appendUtf8(out, cp);
  return out;
}

// A broken sequence counts as one, matching the length of toCodePoints.
std::size_t codePointCount(std::string_view utf8) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 0;
    decodeOne(utf8, i, len);
    i += len;
    ++n;
  }
  return n;
}

std::string firstCodePoints(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  std::size_t n = 0;
  while (i < utf8.size() && n < count) {
    std::size_t len = 0;
    decodeOne(utf8, i, len);
    i += len;
    ++n;
  }
  // Copies the original bytes, so broken sequences stay as they are; a count beyond the end
  // returns the whole text.
  return std::string(utf8.substr(0, i));
}

bool isUnicodeWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, the zero-width space, lies just past this range and is not white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {
bool isTrimmed(char32_t cp) { return isUnicodeWhiteSpace(cp) || cp == 0xFEFF; }
}  // namespace

std::string trimStart(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 0;
    const long cp = decodeOne(utf8, i, len);
    // An invalid sequence counts as content and stops the trimming.
    if (cp < 0 || !isTrimmed(static_cast<char32_t>(cp))) break;
    i += len;
  }
  return std::string(utf8.substr(i));
}

// Scans forward because sequences are decoded from their lead byte. White space inside the text
// survives, since a later kept character moves the end past it: for "a b " the end goes from 1 to
// 3.
std::string trimEnd(std::string_view utf8) {
  std::size_t end = 0;  // byte index just past the last kept code point
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 0;
    const long cp = decodeOne(utf8, i, len);
    i += len;
    if (cp < 0 || !isTrimmed(static_cast<char32_t>(cp))) end = i;
  }
  return std::string(utf8.substr(0, end));
}

bool isBlank(std::string_view utf8) { return trim(utf8).empty(); }

std::string trim(std::string_view utf8) { return trimEnd(trimStart(utf8)); }

// The result may differ in byte length from the input, so offsets must not be carried over.
std::string toLower(std::string_view utf8) { return fromQString(toQString(utf8).toLower()); }
std::string toUpper(std::string_view utf8) { return fromQString(toQString(utf8).toUpper()); }

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace varnook::text
