#include "net/scrambler.h"

namespace zov {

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

std::string HeaderScrambler::Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

bool HeaderScrambler::Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;
      s[k] = Sextet(c);
      if (s[k] < 0) return false;
    }
    uint32_t v = static_cast<uint32_t>(s[0] << 18 | s[1] << 12 | s[2] << 6 | s[3]);
    bytes.push_back(static_cast<char>(v >> 16 & 0xFF));
    if (pad < 2) bytes.push_back(static_cast<char>(v >> 8 & 0xFF));
    if (pad < 1) bytes.push_back(static_cast<char>(v & 0xFF));
  }
  return true;
}

std::string HeaderScrambler::Scramble(std::string_view text) const {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::string masked(text);
  for (auto& c : masked) c = static_cast<char>(static_cast<unsigned char>(c) ^ mask_);
  return Base64Encode(masked);
}

bool HeaderScrambler::Unscramble(std::string_view scrambled, std::string& text) const {
  if (!Base64Decode(scrambled, text)) return false;
  for (auto& c : text) c = static_cast<char>(static_cast<unsigned char>(c) ^ mask_);
  return true;
}

}  // namespace zov
