#pragma once
// The scrambler of header values: each byte combined with a one-byte mask by exclusive-or, the
// result in Base64. It hides the proof values from casual reading; it is not encryption.
#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

class HeaderScrambler {
 public:
  void SetMask(uint8_t mask) { mask_ = mask; }
  uint8_t Mask() const { return mask_; }
  // Trailing NUL bytes of the text are ignored.
  std::string Scramble(std::string_view text) const;
  // The reverse; false when the text is not valid Base64.
  bool Unscramble(std::string_view scrambled, std::string& text) const;

  static std::string Base64Encode(std::string_view bytes);
  static bool Base64Decode(std::string_view text, std::string& bytes);

 private:
  uint8_t mask_ = 0;
};

}  // namespace zov
