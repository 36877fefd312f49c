// Writes a container with one record whose data expands to SIZE bytes (default 2^31 - 1, the
// largest size a record can declare), for measuring the memory an extraction takes:
//   bench_make_big_record CONTAINER [SIZE]
// The data repeats a 16 KiB block of noise, so the stored stream stays small (a few MiB) while
// the expanded file is as large as asked; the stream is made piece by piece, never whole.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "containers/zstore_record.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "util/crc.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_make_big_record CONTAINER [SIZE]\n");
    return 2;
  }
  const int64_t size = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : INT32_MAX;
  if (size <= 0 || size > INT32_MAX) {
    std::fprintf(stderr, "SIZE must be 1 to %d\n", INT32_MAX);
    return 2;
  }
  std::vector<unsigned char> block(16384);
  uint32_t x = 2463534242u;
  for (auto& b : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) return 1;
  std::string stream;
  std::vector<unsigned char> out(1 << 20);
  uint32_t crc = zov::kChecksumStart;
  for (int64_t done = 0; done < size;) {
    size_t n =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - done));
    crc = zov::ChecksumUpdate(crc, block.data(), n);
    done += static_cast<int64_t>(n);
    z.next_in = block.data();
    z.avail_in = static_cast<uInt>(n);
    int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      stream.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);

  zov::SqliteContainerBuilder builder(nullptr, true);
  if (!builder.Create(argv[1])) {
    std::fprintf(stderr, "%s\n", builder.ErrorText().c_str());
    return 1;
  }
  zov::ContainerRecord r;
  r.fileName = "big.bin";
  r.filePath = "\\";
  r.fileSize = static_cast<int32_t>(size);
  r.dataSize = static_cast<int32_t>(stream.size());
  r.compressed = 1;
  r.origHash = crc;
  if (!builder.Insert(r, stream) || !builder.Commit()) {
    std::fprintf(stderr, "%s\n", builder.ErrorText().c_str());
    return 1;
  }
  std::printf("%lld bytes stored as %zu\n", static_cast<long long>(size), stream.size());
  return 0;
}
