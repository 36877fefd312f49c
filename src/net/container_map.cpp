/*
 * Encodes and decodes the container map that its header describes. Encode writes the varint head,
 * the records and the filler into one zlib stream after the magic. Decode reverses this and bounds
 * every size by the class's limits before it reserves any memory. The body is expanded by Inflate,
 * which caps its size, and then read by a Reader that checks each read against the bytes left. A
 * last pass over all spans, sorted by offset, proves that they overlap nowhere and leave exactly
 * the filler's bytes.
 */
#include "net/container_map.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace zov {

namespace {

// Writes the low seven bits first and sets the high bit on every byte but the last. For example,
// 300 is written as 0xAC and then 0x02.
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads from a body already in memory; every read is checked against the bytes there.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // A value takes ten bytes at most. At the tenth byte (shift 63), only the lowest bit still fits
  // in 64 bits, so any other data bit fails the read. A result above the int64_t maximum also
  // fails, so no negative offset or length comes out.
  bool Varint(int64_t& value) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) return false;
      const auto b = static_cast<uint8_t>(data_[pos_++]);
      if (shift == 63 && (b & 0x7E) != 0) return false;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        value = static_cast<int64_t>(v);
        return true;
      }
    }
    return false;
  }
  bool Bytes(void* out, size_t n) {
    // The test is written as size minus position so that a huge n cannot wrap the sum.
    if (data_.size() - pos_ < n) return false;
    std::copy_n(data_.data() + pos_, n, static_cast<char*>(out));
    pos_ += n;
    return true;
  }
  std::string_view Rest() const { return data_.substr(pos_); }
  size_t Left() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Expands one zlib stream of at most `limit` bytes; false when it is damaged, longer, or
// followed by anything.
bool Inflate(std::string_view in, int64_t limit, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char buffer[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t made = sizeof buffer - z.avail_out;
    // The bound is checked before the chunk is appended, so the output never grows past limit.
    if (static_cast<int64_t>(out.size() + made) > limit) {
      rc = Z_DATA_ERROR;
      break;
    }
    out.append(buffer, made);
    // Z_BUF_ERROR with no input left means the stream ended early. rc is then not Z_STREAM_END, so
    // the result is false.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
  }
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

}  // namespace

std::string ContainerMap::Encode() const {
  std::string body;
  PutVarint(body, static_cast<uint64_t>(fileLength));
  PutVarint(body, records.size());
  for (const MapRecord& r : records) {
    body.append(reinterpret_cast<const char*>(r.digest.data()), r.digest.size());
    PutVarint(body, static_cast<uint64_t>(r.length));
    PutVarint(body, r.spans.size());
    for (const MapSpan& s : r.spans) {
      PutVarint(body, static_cast<uint64_t>(s.offset));
      PutVarint(body, static_cast<uint64_t>(s.length));
    }
  }
  body += filler;
  // compressBound gives room for the worst case. The string is then cut to the length that
  // compress2 reports in packed.
  uLongf packed = compressBound(static_cast<uLong>(body.size()));
  std::string out(kMagic);
  out.resize(kMagic.size() + packed);
  compress2(reinterpret_cast<Bytef*>(out.data() + kMagic.size()), &packed,
            reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()), 9);
  out.resize(kMagic.size() + packed);
  return out;
}

bool ContainerMap::Decode(std::string_view bytes, std::string& why) {
  // Everything is reset first, so a failed decode keeps no records or filler from an earlier map.
  records.clear();
  filler.clear();
  fileLength = 0;
  auto fail = [&](const char* reason) {
    records.clear();
    filler.clear();
    why = reason;
    return false;
  };
  if (static_cast<int64_t>(bytes.size()) > kMapLimit)
    return fail("the map is larger than its bound");
  if (bytes.substr(0, kMagic.size()) != kMagic) return fail("not a container map");
  std::string body;
  if (!Inflate(bytes.substr(kMagic.size()), kBodyLimit, body))
    return fail("the map is damaged or larger than its bound");
  Reader in(body);
  int64_t count = 0;
  // Each record takes at least 34 bytes: a 32-byte digest and two one-byte varints. A count above
  // the bytes left divided by 34 cannot be real, so it fails before reserve allocates for it.
  if (!in.Varint(fileLength) || !in.Varint(count) || count < 0 ||
      count > static_cast<int64_t>(in.Left() / 34))
    return fail("the map's head is damaged");
  std::vector<MapSpan> all;
  records.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    MapRecord r;
    int64_t spans = 0;
    // Each span needs at least two bytes. All records together stay within kSpanLimit spans, which
    // also bounds the vector that collects every span.
    if (!in.Bytes(r.digest.data(), r.digest.size()) || !in.Varint(r.length) || !in.Varint(spans) ||
        spans < 0 || spans > static_cast<int64_t>(in.Left() / 2) ||
        static_cast<int64_t>(all.size()) + spans > kSpanLimit)
      return fail("a record of the map is damaged");
    int64_t sum = 0;
    r.spans.reserve(static_cast<size_t>(spans));
    for (int64_t k = 0; k < spans; ++k) {
      MapSpan s;
      if (!in.Varint(s.offset) || !in.Varint(s.length)) return fail("a span of the map is damaged");
      // The test subtracts offset from fileLength so that offset plus length cannot overflow. With
      // fileLength 100, a span at offset 90 of length 20 fails.
      if (s.length <= 0 || s.offset > fileLength || s.length > fileLength - s.offset)
        return fail("the map names a span outside the file");
      sum += s.length;
      r.spans.push_back(s);
      all.push_back(s);
    }
    if (sum != r.length) return fail("a record's spans do not add up to its length");
    records.push_back(std::move(r));
  }
  // Once the spans are sorted by offset, a span that starts before the previous one ends overlaps
  // it. For example, (0,10) then (5,3) fails because 5 is less than 10.
  std::sort(all.begin(), all.end(),
            [](const MapSpan& a, const MapSpan& b) { return a.offset < b.offset; });
  int64_t covered = 0, end = 0;
  for (const MapSpan& s : all) {
    if (s.offset < end) return fail("the map's spans overlap");
    end = s.offset + s.length;
    covered += s.length;
  }
  // The rest of the body must be exactly the bytes that no span covers. A 100-byte file whose
  // spans cover 60 bytes needs 40 bytes of filler.
  if (static_cast<int64_t>(in.Left()) != fileLength - covered)
    return fail("the map's other bytes do not fill the file");
  filler.assign(in.Rest());
  why.clear();
  return true;
}

}  // namespace zov
