#pragma once
// Base64 with the RFC 4648 alphabet and "=" padding, on one line.
#include <string>
#include <string_view>

namespace zov::base64 {

std::string Encode(std::string_view bytes);
// False (and `bytes` empty) when `text` is not whole Base64: a length that is not a multiple
// of four, a character outside the alphabet, or "=" anywhere but as the final padding.
bool Decode(std::string_view text, std::string& bytes);

}  // namespace zov::base64
