#pragma once
// The toolkit's file checksum: CRC-32 with the reflected polynomial EDB88320, register starting
// at 1 and no final inversion. Equal to ~crc32(~1, data) of the standard CRC-32.
#include <cstddef>
#include <cstdint>

namespace zov {

constexpr uint32_t kChecksumStart = 1;

// Continues a checksum over more bytes (start with kChecksumStart).
uint32_t ChecksumUpdate(uint32_t register_, const void* data, size_t size);
// The byte-at-a-time table routine, for comparison.
uint32_t ChecksumBytewise(uint32_t register_, const void* data, size_t size);

}  // namespace zov
