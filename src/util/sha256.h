#pragma once
// SHA-256 (FIPS 180-4) over data given in pieces, for the record of what an install put in
// place: the extraction hashes each file as it writes it, on every worker thread at once, and
// needs no crypto port for it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

class Sha256 {
 public:
  Sha256() { Reset(); }
  void Reset();
  void Update(const void* data, size_t size);
  std::array<uint8_t, 32> Final();
  // The digest of everything so far in lower-case hex (64 characters); ends the hash.
  std::string FinalHex();

  static std::string Hex(const std::array<uint8_t, 32>& digest);
  // Whether `text` is 64 lower-case hex digits.
  static bool IsHex(std::string_view text);

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace zov
