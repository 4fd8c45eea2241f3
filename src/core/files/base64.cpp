/*
 * Encodes bytes to padded Base64 and decodes it back, accepting only the one canonical spelling of
 * each byte string. Both directions rest on kAlphabet: the encoder indexes it directly, and the
 * decoder uses kDecode, the inverse table derived from it at compile time.
 */
#include "core/files/base64.h"

#include <array>
#include <cstdint>

namespace varnook::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, '=' included, stay -1, which the decoder takes as invalid.
constexpr std::array<std::int8_t, 256> decodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kDecode = decodeTable();

std::string invalidByte(unsigned char c, std::size_t offset) {
  static const char hex[] = "0123456789abcdef";
  std::string s = "invalid byte 0x";
  s += hex[c >> 4];
  s += hex[c & 15];
  return s + " at offset " + std::to_string(offset);
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8 casts matter where char is signed: a byte of 0x80 or more would otherwise
    // sign-extend and spoil the upper bits.
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes remain, and the missing ones count as zero bits: "M" gives "TQ==" and "Ma"
  // gives "TWE=".
  if (rest > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> decodeBase64Strict(std::string_view text) {
  using R = Result<std::string>;
  if (text.size() % 4 != 0) return R::failure("invalid length " + std::to_string(text.size()));
  std::size_t padding = 0;
  // Reading the second-last character is in range, because a non-empty text has at least four
  // after the length check.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::int8_t v = kDecode[c];
    // At most two trailing '=' were cut off, so one met here is misplaced: "A===" fails at offset
    // 1.
    if (v < 0) return R::failure(c == '=' ? "invalid padding at offset " + std::to_string(i) : invalidByte(c, i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Non-zero leftover bits mean the text is not the canonical encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return R::failure("invalid last symbol at offset " + std::to_string(symbols - 1));
  }
  return out;
}

}  // namespace varnook::core
