#pragma once
// The frames spoken between the Wine registry adapter and its helper program inside the prefix.
//
// A frame is a 32-bit little-endian payload length followed by the payload; no frame is longer
// than kMaxFrame. A payload is a sequence of fields: U8, U32 (little-endian) and Bytes (a U32
// length, then that many bytes). Names and key paths travel as UTF-16LE, value data as the
// registry stores it. Every read of a field is checked against the bytes that are really there.
//
// Requests begin with the operation; every operation but Hello continues with the root and the
// key path. Replies begin with a Windows error number (0 = done); what follows a success:
//   Hello       U32 protocol, U8 view (0: 32-bit, 1: 64-bit)   -> U32 protocol
//   Read        root, key, name                                 -> U32 type, Bytes data
//   Write       root, key, name, U32 type, Bytes data          -> nothing
//   CreateKey   root, key                                       -> nothing
//   KeyExists   root, key                                       -> nothing
//   DeleteValue root, key, name                                 -> nothing
//   DeleteKey   root, key (the whole subtree)                   -> nothing
//   SubKeys     root, key                                       -> U32 n, n x Bytes name
//   Values      root, key                                       -> U32 n, n x (name, type, data)
//   CheckWrite  root, key (may values and subkeys be written)   -> nothing
//
// Header-only and free of system headers: the adapter and the helper (built for Windows) share it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zov::winereg {

constexpr uint32_t kProtocol = 2;
constexpr uint32_t kMaxFrame = 16u << 20;

enum class Op : uint8_t {
  Hello = 1,
  Read = 2,
  Write = 3,
  CreateKey = 4,
  KeyExists = 5,
  DeleteValue = 6,
  DeleteKey = 7,
  SubKeys = 8,
  Values = 9,
  CheckWrite = 10,
};

enum class Root : uint8_t { CurrentUser = 0, LocalMachine = 1, ClassesRoot = 2 };

enum class View : uint8_t { Bits32 = 0, Bits64 = 1 };

inline uint32_t LoadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Builds one frame; the length prefix is filled in by Take().
class FrameWriter {
 public:
  FrameWriter() : buf_(4, '\0') {}
  FrameWriter& U8(uint8_t v) {
    buf_.push_back(static_cast<char>(v));
    return *this;
  }
  FrameWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  FrameWriter& Bytes(std::string_view b) {
    U32(static_cast<uint32_t>(b.size()));
    buf_.append(b.data(), b.size());
    return *this;
  }
  // Payload bytes so far.
  size_t PayloadSize() const { return buf_.size() - 4; }
  // The whole frame, or "" when the payload is longer than a frame may be.
  std::string Take() {
    const size_t n = PayloadSize();
    if (n > kMaxFrame) return {};
    for (int i = 0; i < 4; ++i) buf_[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return std::move(buf_);
  }

 private:
  std::string buf_;
};

// Reads the fields of one payload; each call fails, and every later one too, when the field
// runs past the end.
class FrameReader {
 public:
  explicit FrameReader(std::string_view payload) : data_(payload) {}
  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = static_cast<unsigned char>(data_[pos_++]);
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = LoadU32(reinterpret_cast<const unsigned char*>(data_.data() + pos_));
    pos_ += 4;
    return true;
  }
  bool Bytes(std::string_view& b) {
    uint32_t n = 0;
    if (!U32(n) || !Need(n)) return false;
    b = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return ok_ && pos_ == data_.size(); }
  bool Ok() const { return ok_; }

 private:
  bool Need(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) ok_ = false;
    return ok_;
  }
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace zov::winereg
