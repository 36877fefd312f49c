// The bare decompress-and-write loop over a container: read each record's data, expand it
// with libdeflate and write it with one open, write and close, nothing else (no checksum
// check, no temporary file, no flush, no path checks). The floor that qzo extract is compared
// with: bench_bare_extract CONTAINER TARGETDIR
#include <libdeflate.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "containers/qnl_zstore.h"
#include "platform/posix/table/sqlite_container_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_extract CONTAINER TARGETDIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  zov::SqliteContainerTable table;
  table.SetName(argv[1]);
  if (!table.Open()) {
    std::fprintf(stderr, "%s\n", table.ErrorText().c_str());
    return 3;
  }
  zov::ZStoreRecord record{};
  zov::QNLZStore reader;
  reader.Init(&table, sizeof record, &record);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<char> in, out;
  fs::path target = argv[2];
  long n = 0;
  for (bool ok = reader.First(zov::ContainerKey::PathAndName, false); ok; ok = reader.Next()) {
    const int32_t dataSize = record.dataSize, fileSize = record.fileSize;
    in.resize(static_cast<size_t>(dataSize));
    reader.ReadData(in.data(), dataSize);
    out.resize(static_cast<size_t>(fileSize) + 1);
    size_t got = 0;
    if (libdeflate_zlib_decompress(d, in.data(), in.size(), out.data(), out.size(), &got) !=
        LIBDEFLATE_SUCCESS)
      return 1;
    std::string rel = zov::FieldText(record.filePath) + zov::FieldText(record.fileName);
    for (char& c : rel)
      if (c == '\\') c = '/';
    fs::path file = target / rel.substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(out.data(), static_cast<std::streamsize>(got));
    ++n;
  }
  libdeflate_free_decompressor(d);
  std::printf("%ld records\n", n);
  return 0;
}
