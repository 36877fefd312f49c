/*
 * Encodes and decodes standard Base64 in whole four-character groups. Decode accepts "=" only in
 * the third and fourth places of the last group and refuses any other character outside the
 * alphabet.
 */
#include "platform/base64.h"

#include <cstdint>

namespace zov::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // A group of n input bytes gives n+1 characters followed by "=" padding: the two bytes "Ma"
    // give "TWE=".
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[v >> (18 - 6 * k) & 63] : '=');
  }
  return out;
}

bool Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has started, any later non-"=" character fails, so "TQ=A" is refused.
      if (pad > 0 || (s[k] = Sextet(c)) < 0) {
        bytes.clear();
        return false;
      }
    }
    const auto v = static_cast<uint32_t>(s[0] << 18 | s[1] << 12 | s[2] << 6 | s[3]);
    bytes.push_back(static_cast<char>(v >> 16 & 0xFF));
    // One "=" drops the last byte of the group and two drop the last two, so "TWE=" decodes to two
    // bytes.
    if (pad < 2) bytes.push_back(static_cast<char>(v >> 8 & 0xFF));
    if (pad < 1) bytes.push_back(static_cast<char>(v & 0xFF));
  }
  return true;
}

}  // namespace zov::base64
