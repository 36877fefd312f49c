/*
 * Masks header values by combining each byte with mask_ by exclusive-or and encoding the result in
 * Base64; Unscramble undoes both. With the default mask of 0, only the Base64 encoding remains.
 */
#include "net/scrambler.h"

#include "platform/base64.h"

namespace zov {

std::string HeaderScrambler::Base64Encode(std::string_view bytes) {
  return base64::Encode(bytes);
}

bool HeaderScrambler::Base64Decode(std::string_view text, std::string& bytes) {
  return base64::Decode(text, bytes);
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
