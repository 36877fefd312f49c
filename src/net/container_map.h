#pragma once
// The map that the publisher writes beside each container ("NAME.qzo.map"): what a client needs
// to rebuild the published file byte for byte from the records of its previous copy. It names,
// for each record, the SHA-256 of its stored data and the byte spans where that data lies in
// the file (in the order of the data), and it carries every other byte of the file (pages,
// keys, the records' fields) itself. A client fills the spans of the records it already holds,
// fetches the spans of the others with a few "Range" requests and checks the whole file against
// the version list; any doubt ends in a fetch of the whole container.
//
// File format: the eight bytes "ZOVQZM1\n", then one zlib stream of
//   varint  file length
//   varint  record count
//   per record: 32 bytes SHA-256 of the stored data, varint data length, varint span count,
//               per span: varint file offset, varint length
//   the file's remaining bytes (those of no span), in file order, up to the stream's end.
// Varints are unsigned LEB128 (seven bits a byte, low first, at most ten bytes).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

struct MapSpan {
  int64_t offset = 0;  // in the container file
  int64_t length = 0;
};

struct MapRecord {
  std::array<uint8_t, 32> digest{};  // SHA-256 of the stored data
  int64_t length = 0;                // bytes of stored data
  std::vector<MapSpan> spans;        // in the order of the data; lengths add up to `length`
};

struct ContainerMap {
  int64_t fileLength = 0;
  std::vector<MapRecord> records;
  std::string filler;  // the bytes of no span, in file order

  // Bounds of what a map may make a client hold, whatever it claims.
  static constexpr int64_t kMapLimit = int64_t{32} << 20;   // the map file as fetched
  static constexpr int64_t kBodyLimit = int64_t{48} << 20;  // its content, expanded
  static constexpr int64_t kSpanLimit = int64_t{1} << 20;   // spans of all records

  static constexpr std::string_view kMagic = "ZOVQZM1\n";
  static std::string MapName(std::string_view container) { return std::string(container) + ".map"; }

  // The map file's bytes.
  std::string Encode() const;
  // Reads a map file; false (with the reason) for anything but a well-formed map whose spans
  // lie inside the file, overlap nowhere and leave exactly the filler's bytes.
  bool Decode(std::string_view bytes, std::string& why);
};

}  // namespace zov
