#include "util/crc.h"

#include <libdeflate.h>

#include <array>

namespace zov {

uint32_t ChecksumUpdate(uint32_t reg, const void* data, size_t size) {
  // libdeflate inverts on entry and exit; undo both to keep the raw register.
  return ~libdeflate_crc32(~reg, data, size);
}

namespace {
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kTable = MakeTable();
}  // namespace

uint32_t ChecksumBytewise(uint32_t reg, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) reg = kTable[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

}  // namespace zov
