/*
 * Maps a container in the SQLite file format into the file spans of each record's data and
 * everything else. MapContainer opens the file through TableFile and walks the schema table on
 * page 1 to find the root page of the table named ZStore. It then walks that table's b-tree; for
 * each row, it takes the last of 13 columns, a BLOB that must end the row's payload, and records
 * the spans holding it and their SHA-256 digest. The bytes outside all such spans are concatenated
 * in offset order into the map's filler.
 */
#include "container_layout.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace zovserve {

namespace {

// The table file's layout (the documented SQLite file format): a 100-byte header on page 1,
// b-tree pages of rows, and rows whose payload does not fit their page continued in chains of
// overflow pages (four bytes of next page number, then payload).
class TableFile {
 public:
  ~TableFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The file must begin with the 16-byte SQLite header string, NUL included.
  bool Open(const std::string& path, std::string& error) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    unsigned char head[100];
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !Read(0, head, sizeof head) ||
        std::string_view(reinterpret_cast<char*>(head), 16) !=
            std::string_view("SQLite format 3\0", 16)) {
      error = path + " is not a container table file";
      return false;
    }
    length_ = st.st_size;
    // The page size is stored big-endian at offset 16, where 1 stands for 65536. Byte 20 gives the
    // reserved bytes at the end of each page, which are not usable.
    pageSize_ = (head[16] << 8) | head[17];
    if (pageSize_ == 1) pageSize_ = 65536;
    usable_ = pageSize_ - head[20];
    // The page size must be a power of two of at least 512, the file must hold whole pages, and at
    // least 480 usable bytes are required.
    if (pageSize_ < 512 || (pageSize_ & (pageSize_ - 1)) != 0 || length_ % pageSize_ != 0 ||
        usable_ < 480) {
      error = path + " has pages of an unexpected size";
      return false;
    }
    pages_ = length_ / pageSize_;
    return true;
  }

  int64_t Length() const { return length_; }
  // Pages are numbered from 1, so page 1 starts at offset 0.
  int64_t PageOffset(int64_t page) const { return (page - 1) * pageSize_; }
  bool ValidPage(int64_t page) const { return page >= 1 && page <= pages_; }

  // A short read counts as failure.
  bool Read(int64_t offset, void* out, size_t n) const {
    return ::pread(fd_, out, n, offset) == static_cast<ssize_t>(n);
  }
  bool Page(int64_t page, std::string& data) const {
    if (!ValidPage(page)) return false;
    data.resize(static_cast<size_t>(pageSize_));
    return Read(PageOffset(page), data.data(), data.size());
  }

  // The file spans of a leaf cell's whole payload: its local part, then each overflow page.
  bool PayloadSpans(const std::string& page, int64_t pageNo, size_t cell, int64_t& rowid,
                    std::vector<zov::MapSpan>& spans) const {
    spans.clear();
    size_t pos = cell;
    int64_t payload = 0;
    // A leaf cell begins with two varints: the payload size, then the rowid.
    if (!Varint(page, pos, payload) || !Varint(page, pos, rowid)) return false;
    // Follows the format's rule for how much payload stays on the page. With 4096 usable bytes, x
    // is 4061 and m is 489. A payload of 10000 gives k = 489 + 9511 % 4092 = 1816, which is at
    // most x, so 1816 bytes stay local and 8184 fill two overflow pages.
    const int64_t x = usable_ - 35;
    int64_t local = payload;
    if (payload > x) {
      const int64_t m = ((usable_ - 12) * 32 / 255) - 23;
      const int64_t k = m + ((payload - m) % (usable_ - 4));
      local = k <= x ? k : m;
    }
    // The local part, plus the 4-byte overflow page number when there is one, must fit in the
    // page.
    if (pos + static_cast<size_t>(local) + (local < payload ? 4 : 0) > page.size()) return false;
    if (local > 0) spans.push_back({PageOffset(pageNo) + static_cast<int64_t>(pos), local});
    int64_t left = payload - local;
    if (left == 0) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(page.data()) + pos + local;
    // The first overflow page number follows the local part, big-endian.
    int64_t next = (int64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    // A chain is never longer than the file has pages.
    for (int64_t hops = 0; left > 0; ++hops) {
      if (!ValidPage(next) || hops > pages_) return false;
      unsigned char link[4];
      if (!Read(PageOffset(next), link, 4)) return false;
      // Each overflow page carries at most its usable size less the 4-byte link.
      const int64_t take = std::min(left, usable_ - 4);
      spans.push_back({PageOffset(next) + 4, take});
      left -= take;
      next = (int64_t{link[0]} << 24) | (link[1] << 16) | (link[2] << 8) | link[3];
    }
    return true;
  }

  // Calls `leaf` for each cell of the table b-tree rooted at `root`, in key order.
  bool WalkTable(int64_t root,
                 const std::function<bool(const std::string&, int64_t, size_t)>& leaf) const {
    std::set<int64_t> seen;
    // The set of visited pages and the depth limit of 40 reject cycles and pages reached twice.
    std::function<bool(int64_t, int)> walk = [&](int64_t pageNo, int depth) {
      if (depth > 40 || !seen.insert(pageNo).second) return false;
      std::string page;
      if (!Page(pageNo, page)) return false;
      // Page 1's b-tree header follows the 100-byte file header.
      const size_t h = pageNo == 1 ? 100 : 0;
      const auto* b = reinterpret_cast<const unsigned char*>(page.data());
      const int type = b[h];
      const size_t cells = (b[h + 3] << 8) | b[h + 4];
      // Type 13 is a leaf table page with an 8-byte header; type 5 is an interior table page with
      // a 12-byte header, ending with the right-most child pointer at offset 8.
      const size_t header = type == 13 ? 8 : 12;
      if ((type != 13 && type != 5) || h + header + 2 * cells > page.size()) return false;
      for (size_t i = 0; i < cells; ++i) {
        const size_t at = h + header + 2 * i;
        // Each entry of the cell pointer array is a 2-byte big-endian offset into the page.
        const size_t cell = (b[at] << 8) | b[at + 1];
        if (cell >= page.size()) return false;
        if (type == 13) {
          if (!leaf(page, pageNo, cell)) return false;
        } else {
          if (cell + 4 > page.size()) return false;
          // An interior cell begins with the 4-byte number of its left child page.
          const int64_t child =
              (int64_t{b[cell]} << 24) | (b[cell + 1] << 16) | (b[cell + 2] << 8) | b[cell + 3];
          if (!walk(child, depth + 1)) return false;
        }
      }
      // The right-most child is walked after the cells, which keeps key order.
      if (type == 5) {
        const int64_t right =
            (int64_t{b[h + 8]} << 24) | (b[h + 9] << 16) | (b[h + 10] << 8) | b[h + 11];
        if (!walk(right, depth + 1)) return false;
      }
      return true;
    };
    return walk(root, 0);
  }

  // Treats the spans as one stream: it skips `from` bytes, then reads `n`. It fails if the spans
  // end first.
  bool ReadSpans(const std::vector<zov::MapSpan>& spans, int64_t from, int64_t n,
                 std::string& out) const {
    out.clear();
    for (const auto& s : spans) {
      if (n <= 0) break;
      if (from >= s.length) {
        from -= s.length;
        continue;
      }
      const int64_t take = std::min(n, s.length - from);
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(take));
      if (!Read(s.offset + from, out.data() + at, static_cast<size_t>(take))) return false;
      n -= take;
      from = 0;
    }
    return n == 0;
  }

  // Each byte gives 7 bits, most significant first, while its high bit is set; a ninth byte gives
  // all 8 bits. The bytes 0x81 0x00 decode to 128.
  static bool Varint(const std::string& data, size_t& pos, int64_t& value) {
    uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
      if (pos >= data.size()) return false;
      const auto b = static_cast<uint8_t>(data[pos++]);
      if (i == 8) {
        v = (v << 8) | b;
        break;
      }
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    value = static_cast<int64_t>(v);
    return true;
  }

 private:
  int fd_ = -1;
  int64_t length_ = 0;
  int64_t pageSize_ = 0;
  int64_t usable_ = 0;
  int64_t pages_ = 0;
};

// Serial types 0 to 9 have fixed sizes. From 12 on, even types are BLOBs of (type-12)/2 bytes and
// odd types are text of (type-13)/2 bytes, so 23 is a text of 5 bytes.
int64_t SerialSize(int64_t type) {
  static constexpr int64_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (type < 12) return kFixed[type];
  return (type - (type % 2 == 0 ? 12 : 13)) / 2;
}

// Offsets and sizes of the columns of a row from its record header.
bool Columns(const std::string& head, std::vector<std::pair<int64_t, int64_t>>& columns,
             std::vector<int64_t>& types) {
  // The header size varint counts itself. Column offsets are measured from the start of the
  // record, so the first column starts at headerSize.
  size_t pos = 0;
  int64_t headerSize = 0;
  if (!TableFile::Varint(head, pos, headerSize) || headerSize > static_cast<int64_t>(head.size()))
    return false;
  int64_t body = headerSize;
  columns.clear();
  types.clear();
  while (pos < static_cast<size_t>(headerSize)) {
    int64_t type = 0;
    // Types 10 and 11 are reserved in the format and rejected.
    if (!TableFile::Varint(head, pos, type) || type < 0 || type == 10 || type == 11) return false;
    const int64_t size = SerialSize(type);
    columns.emplace_back(body, size);
    types.push_back(type);
    body += size;
  }
  // The last type must end exactly where the header says it does.
  return pos == static_cast<size_t>(headerSize);
}

}  // namespace

bool MapContainer(const std::string& path, zov::ContainerMap& map, std::string& error) {
  TableFile file;
  if (!file.Open(path, error)) return false;
  map = {};
  map.fileLength = file.Length();

  // The table's root page, from the schema table on page 1.
  int64_t root = 0;
  std::vector<zov::MapSpan> spans;
  std::vector<std::pair<int64_t, int64_t>> columns;
  std::vector<int64_t> types;
  std::string bytes;
  // Schema rows list type, name, table name and root page; the root page column is a big-endian
  // integer of 1 to 8 bytes.
  bool schemaOk = file.WalkTable(1, [&](const std::string& page, int64_t pageNo, size_t cell) {
    int64_t rowid = 0;
    int64_t total = 0;
    if (!file.PayloadSpans(page, pageNo, cell, rowid, spans)) return false;
    for (const auto& s : spans) total += s.length;
    // Schema rows are read whole, but only up to 1 MiB.
    if (total > (int64_t{1} << 20) || !file.ReadSpans(spans, 0, total, bytes) ||
        !Columns(bytes, columns, types) || columns.size() < 4)
      return false;
    auto text = [&](size_t c) { return bytes.substr(columns[c].first, columns[c].second); };
    if (text(0) == "table" && text(1) == "ZStore" && columns[3].second > 0 &&
        columns[3].second <= 8) {
      int64_t v = 0;
      for (int64_t i = 0; i < columns[3].second; ++i)
        v = (v << 8) | static_cast<uint8_t>(bytes[columns[3].first + i]);
      root = v;
    }
    return true;
  });
  if (!schemaOk || root <= 0) {
    error = path + ": the table of records cannot be found";
    return false;
  }

  // One digest context is reused for every row; EVP_DigestInit_ex resets it.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<zov::MapSpan> all;
  bool rowsOk = file.WalkTable(root, [&](const std::string& page, int64_t pageNo, size_t cell) {
    int64_t rowid = 0;
    if (!file.PayloadSpans(page, pageNo, cell, rowid, spans)) return false;
    // The record header lies at the start of the payload; 4 KiB hold it many times over.
    int64_t total = 0;
    for (const auto& s : spans) total += s.length;
    // Only the start of the payload is read here, enough to parse the record header. The data
    // itself is read span by span below.
    if (!file.ReadSpans(spans, 0, std::min<int64_t>(total, 4096), bytes) ||
        !Columns(bytes, columns, types) || columns.size() != 13)
      return false;
    const int64_t type = types.back();
    // An even serial type of 12 or more is a BLOB.
    if (type < 12 || type % 2 != 0) return false;  // the data column is a BLOB
    int64_t from = columns.back().first;
    int64_t left = columns.back().second;
    // The BLOB must run to the end of the payload, so its spans are the tail of the row's spans.
    if (from + left != total) return false;
    zov::MapRecord r;
    r.length = left;
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return false;
    for (const auto& s : spans) {
      if (left == 0) break;
      if (from >= s.length) {
        from -= s.length;
        continue;
      }
      // Skips the record header within the spans. If the first span is 1816 bytes and the data
      // starts at 30, the first piece is 1786 bytes at the span's offset plus 30.
      const zov::MapSpan piece{s.offset + from, std::min(left, s.length - from)};
      r.spans.push_back(piece);
      all.push_back(piece);
      if (!file.ReadSpans({piece}, 0, piece.length, bytes) ||
          EVP_DigestUpdate(md.get(), bytes.data(), bytes.size()) != 1)
        return false;
      left -= piece.length;
      from = 0;
    }
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(md.get(), r.digest.data(), &n) != 1 || n != r.digest.size())
      return false;
    map.records.push_back(std::move(r));
    return true;
  });
  if (!rowsOk) {
    error = path + ": a record of the table cannot be mapped";
    return false;
  }
  // Everything else goes into the map itself.
  std::sort(all.begin(), all.end(),
            [](const zov::MapSpan& a, const zov::MapSpan& b) { return a.offset < b.offset; });
  // `at` is the end of the last span copied past; fill copies the file bytes from there up to
  // `until`.
  int64_t at = 0;
  std::string gap;
  auto fill = [&](int64_t until) {
    if (until <= at) return true;
    gap.resize(static_cast<size_t>(until - at));
    if (!file.Read(at, gap.data(), gap.size())) return false;
    map.filler += gap;
    return true;
  };
  for (const auto& s : all) {
    // Spans are sorted by offset, so one starting before `at` overlaps the one before it.
    if (s.offset < at || !fill(s.offset)) {
      error = path + ": the records' data overlap";
      return false;
    }
    at = s.offset + s.length;
  }
  // The bytes after the last record's data, up to the end of the file, complete the filler.
  if (!fill(map.fileLength)) {
    error = path + " cannot be read";
    return false;
  }
  return true;
}

}  // namespace zovserve
