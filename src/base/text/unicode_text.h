#pragma once

// The one place where UTF-8 text meets Unicode rules. Everything below the
// widgets keeps text as UTF-8 std::string; helpers that need code points,
// Unicode white space or full lower-casing live here.

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

namespace varnook::text {

QString toQString(std::string_view utf8);
std::string fromQString(const QString& s);

bool isValidUtf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD
// (the WHATWG / Unicode recommended practice).
std::string utf8Lossy(std::string_view bytes);

// Decodes UTF-8 into code points; invalid input is decoded lossily first.
std::u32string toCodePoints(std::string_view utf8);
std::string fromCodePoints(std::u32string_view cps);
void appendUtf8(std::string& out, char32_t cp);

std::size_t codePointCount(std::string_view utf8);

// The first `count` code points of the text, never splitting a sequence.
std::string firstCodePoints(std::string_view utf8, std::size_t count);

bool isUnicodeWhiteSpace(char32_t cp);

// Trims Unicode white space (and the byte order mark) from both ends.
std::string trim(std::string_view utf8);
std::string trimStart(std::string_view utf8);
std::string trimEnd(std::string_view utf8);
// Empty or only white space.
bool isBlank(std::string_view utf8);

// Full Unicode lower-casing (special casings included, e.g. "İ" → "i̇").
std::string toLower(std::string_view utf8);
std::string toUpper(std::string_view utf8);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace varnook::text
