/*
 * Writes and reads Shell Link bytes, all little-endian. EncodeShellLink sets a flag for each
 * non-empty field. It then appends the 76-byte header, a LinkInfo naming the target as a local
 * base path, the StringData strings in UTF-16 and, when the icon location holds '%', an
 * icon-environment block. It ends with a zero terminal block. DecodeShellLink walks the same
 * sections in the same order through a bounds-checked Reader, skipping a target ID list and a
 * relative path it does not keep. It succeeds only on reaching the terminal block.
 */
#include "shell/shell_link.h"

#include <array>

#include "platform/utf8.h"

namespace zov {

namespace {

// The 76 bytes are: the size, the class id, the flags and the attributes; three 8-byte times; the
// file size, icon index and show command; a 16-bit hot key; and one 16-bit and two 32-bit reserved
// fields. The decoder's fixed offsets 0x14 to 0x3C index into this layout.
constexpr uint32_t kHeaderSize = 0x4C;
// 00021401-0000-0000-C000-000000000046 as stored (first three fields little-endian).
constexpr std::array<uint8_t, 16> kLinkClsid{0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// LinkInfo writes seven 32-bit header fields (28 bytes). The Unicode header adds the two Unicode
// offsets, making nine (36 bytes).
constexpr uint32_t kLinkInfoHeaderAnsi = 0x1C;
constexpr uint32_t kLinkInfoHeaderUnicode = 0x24;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kDriveFixed = 3;
// The block holds 8 bytes of size and signature, then 260 ANSI bytes and 260 UTF-16 units: 8 + 260
// + 520 = 788 = 0x314. The decoder treats a block as icon environment only at exactly this size.
constexpr uint32_t kIconEnvironmentSize = 0x314;
constexpr uint32_t kIconEnvironmentSignature = 0xA0000007;
constexpr size_t kMaxPath = 260;

// Low byte first, and Put32 and Put64 write their low half first, so Put32(out, 0x4C) appends 4C
// 00 00 00.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

std::u16string ToUtf16(std::string_view s) {
  return Utf8ToUtf16(s);
}
std::string ToUtf8(std::u16string_view s) {
  return Utf16ToUtf8(s);
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The ANSI form: characters outside ASCII cannot be named without a code page, so they become
// "?"; readers take the Unicode form that accompanies them.
std::string ToAnsi(std::string_view s) {
  std::string out;
  // This works per UTF-16 unit, so 'é' gives one '?', and a character outside the basic plane,
  // stored as two surrogates, gives two.
  for (char16_t c : ToUtf16(s)) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

void PutStringData(std::string& out, std::string_view s) {
  std::u16string u = ToUtf16(s);
  // The count is in UTF-16 units, not bytes, and no terminator follows; readString in the decoder
  // reads the same count back.
  Put16(out, static_cast<uint32_t>(u.size()));
  for (char16_t c : u) Put16(out, c);
}

std::string LinkInfo(std::string_view target) {
  // The Unicode offsets and strings are added only when the target has a byte at or above 0x80. A
  // pure ASCII target keeps the 28-byte header and ANSI strings alone.
  const bool unicode = !IsAscii(target);
  const uint32_t headerSize = unicode ? kLinkInfoHeaderUnicode : kLinkInfoHeaderAnsi;

  // VolumeID: size, drive type, serial number, label offset, empty label.
  std::string volume;
  // The VolumeID is 17 bytes: four 32-bit fields plus the one-byte empty label, which starts at
  // offset 16 (0x10).
  Put32(volume, 0x11);
  Put32(volume, kDriveFixed);
  Put32(volume, 0);
  Put32(volume, 0x10);
  volume.push_back('\0');

  std::string body = volume;
  // Offsets count from the start of LinkInfo. With the 28-byte ASCII header and the 17-byte
  // VolumeID, the base path starts at 45.
  const uint32_t basePathOffset = headerSize + static_cast<uint32_t>(body.size());
  body += ToAnsi(target);
  body.push_back('\0');
  const uint32_t suffixOffset = headerSize + static_cast<uint32_t>(body.size());
  body.push_back('\0');  // empty common path suffix
  uint32_t basePathUnicodeOffset = 0, suffixUnicodeOffset = 0;
  if (unicode) {
    basePathUnicodeOffset = headerSize + static_cast<uint32_t>(body.size());
    for (char16_t c : ToUtf16(target)) Put16(body, c);
    Put16(body, 0);
    suffixUnicodeOffset = headerSize + static_cast<uint32_t>(body.size());
    Put16(body, 0);
  }

  std::string info;
  Put32(info, headerSize + static_cast<uint32_t>(body.size()));
  Put32(info, headerSize);
  Put32(info, kVolumeIdAndLocalBasePath);
  Put32(info, headerSize);  // the VolumeID follows the header
  Put32(info, basePathOffset);
  Put32(info, 0);  // no network link
  Put32(info, suffixOffset);
  if (unicode) {
    Put32(info, basePathUnicodeOffset);
    Put32(info, suffixUnicodeOffset);
  }
  return info + body;
}

std::string IconEnvironmentBlock(std::string_view path) {
  std::string block;
  Put32(block, kIconEnvironmentSize);
  Put32(block, kIconEnvironmentSignature);
  // The path is cut to 259 characters and padded to 260, so each copy keeps a terminating zero.
  std::string ansi = ToAnsi(path).substr(0, kMaxPath - 1);
  ansi.resize(kMaxPath, '\0');
  block += ansi;
  std::u16string wide = ToUtf16(path).substr(0, kMaxPath - 1);
  wide.resize(kMaxPath, u'\0');
  for (char16_t c : wide) Put16(block, c);
  return block;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Testing n against size - at only after at <= size keeps the check from overflowing for huge
  // values.
  bool Has(size_t at, size_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  uint32_t U16(size_t at) const {
    return static_cast<uint8_t>(data_[at]) | (static_cast<uint8_t>(data_[at + 1]) << 8);
  }
  uint32_t U32(size_t at) const { return U16(at) | (U16(at + 2) << 16); }
  uint64_t U64(size_t at) const { return U32(at) | (static_cast<uint64_t>(U32(at + 4)) << 32); }
  // A zero-terminated ANSI string inside [at, limit).
  bool Ansi(size_t at, size_t limit, std::string& out) const {
    out.clear();
    for (size_t i = at; i < limit && i < data_.size(); ++i) {
      if (data_[i] == '\0') return true;
      out.push_back(data_[i]);
    }
    return false;
  }
  // Reads UTF-16 units until a zero unit. It returns false, leaving out unchanged, when no zero
  // unit lies before limit or the data's end.
  bool Unicode(size_t at, size_t limit, std::string& out) const {
    std::u16string u;
    for (size_t i = at; i + 1 < limit && i + 1 < data_.size(); i += 2) {
      char16_t c = static_cast<char16_t>(U16(i));
      if (c == 0) {
        out = ToUtf8(u);
        return true;
      }
      u.push_back(c);
    }
    return false;
  }
  std::string_view data() const { return data_; }

 private:
  std::string_view data_;
};

}  // namespace

uint64_t FileTimeFromUnix(int64_t seconds, int32_t nanos) {
  constexpr int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01
  // Example: seconds 0 and nanos 0 give 11644473600 × 10,000,000 = 116444736000000000. Nanos add
  // in 100 ns units, so 150 ns adds 1.
  return static_cast<uint64_t>((seconds + kEpochDifference) * 10000000 + nanos / 100);
}

std::string EncodeShellLink(const ShellLink& link) {
  // Unicode is always set because every string is written in UTF-16.
  uint32_t flags = linkflag::kIsUnicode;
  if (!link.target.empty()) flags |= linkflag::kHasLinkInfo;
  if (!link.description.empty()) flags |= linkflag::kHasName;
  if (!link.workingDir.empty()) flags |= linkflag::kHasWorkingDir;
  if (!link.arguments.empty()) flags |= linkflag::kHasArguments;
  if (!link.iconLocation.empty()) flags |= linkflag::kHasIconLocation;
  const bool expIcon = link.iconLocation.find('%') != std::string::npos;
  if (expIcon) flags |= linkflag::kHasExpIcon;

  std::string out;
  Put32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid.data()), kLinkClsid.size());
  Put32(out, flags);
  Put32(out, link.fileAttributes);
  Put64(out, link.creationTime);
  Put64(out, link.accessTime);
  Put64(out, link.writeTime);
  Put32(out, link.fileSize);
  Put32(out, static_cast<uint32_t>(link.iconIndex));
  Put32(out, link.showCommand);
  Put16(out, 0);  // no hot key
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, 0);

  // The sections must follow the order the decoder reads them in.
  if (flags & linkflag::kHasLinkInfo) out += LinkInfo(link.target);
  // StringData, in the order of the format.
  if (flags & linkflag::kHasName) PutStringData(out, link.description);
  if (flags & linkflag::kHasWorkingDir) PutStringData(out, link.workingDir);
  if (flags & linkflag::kHasArguments) PutStringData(out, link.arguments);
  if (flags & linkflag::kHasIconLocation) PutStringData(out, link.iconLocation);
  if (expIcon) out += IconEnvironmentBlock(link.iconLocation);
  Put32(out, 0);  // terminal block
  return out;
}

bool DecodeShellLink(std::string_view bytes, ShellLink& link) {
  Reader r(bytes);
  // Header size and class id are checked before link is reset, so a mismatch leaves link
  // untouched. Failures after the reset leave it partly filled.
  if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize) return false;
  for (size_t i = 0; i < kLinkClsid.size(); ++i)
    if (static_cast<uint8_t>(bytes[4 + i]) != kLinkClsid[i]) return false;
  link = ShellLink{};
  link.linkFlags = r.U32(0x14);
  link.fileAttributes = r.U32(0x18);
  link.creationTime = r.U64(0x1C);
  link.accessTime = r.U64(0x24);
  link.writeTime = r.U64(0x2C);
  link.fileSize = r.U32(0x34);
  link.iconIndex = static_cast<int32_t>(r.U32(0x38));
  link.showCommand = r.U32(0x3C);
  const uint32_t flags = link.linkFlags;
  size_t at = kHeaderSize;

  if (flags & linkflag::kHasLinkTargetIdList) {
    if (!r.Has(at, 2)) return false;
    // The ID list is skipped by its 16-bit size; the Has checks of later sections catch a size
    // that runs past the end.
    at += 2 + r.U16(at);
  }
  if (flags & linkflag::kHasLinkInfo) {
    if (!r.Has(at, kLinkInfoHeaderAnsi)) return false;
    const uint32_t size = r.U32(at);
    const uint32_t headerSize = r.U32(at + 4);
    // end bounds every string read inside this LinkInfo.
    if (size < kLinkInfoHeaderAnsi || !r.Has(at, size) || headerSize > size) return false;
    const size_t end = at + size;
    if (r.U32(at + 8) & kVolumeIdAndLocalBasePath) {
      std::string base, suffix;
      // Unicode offsets are used only from a header of 36 bytes or more, and only when non-zero;
      // otherwise the ANSI offsets at 0x10 and 0x18 apply. An encoded target comes back whole
      // because its suffix is empty.
      if (headerSize >= kLinkInfoHeaderUnicode && r.U32(at + 0x1C) != 0) {
        if (!r.Unicode(at + r.U32(at + 0x1C), end, base)) return false;
        if (r.U32(at + 0x20) != 0 && !r.Unicode(at + r.U32(at + 0x20), end, suffix)) return false;
      } else {
        if (!r.Ansi(at + r.U32(at + 0x10), end, base)) return false;
        if (!r.Ansi(at + r.U32(at + 0x18), end, suffix)) return false;
      }
      link.target = base + suffix;
    }
    at = end;
  }
  const bool unicode = flags & linkflag::kIsUnicode;
  auto readString = [&](std::string& out) {
    if (!r.Has(at, 2)) return false;
    const size_t count = r.U16(at);
    // The count is in characters: with kIsUnicode set, 5 means 10 bytes.
    const size_t size = unicode ? count * 2 : count;
    at += 2;
    if (!r.Has(at, size)) return false;
    if (unicode) {
      std::u16string u;
      for (size_t i = 0; i < count; ++i) u.push_back(static_cast<char16_t>(r.U16(at + 2 * i)));
      out = ToUtf8(u);
    } else {
      out.assign(bytes.substr(at, size));
    }
    at += size;
    return true;
  };
  std::string relative;
  if ((flags & linkflag::kHasName) && !readString(link.description)) return false;
  // This is read only to move past it.
  if ((flags & linkflag::kHasRelativePath) && !readString(relative)) return false;
  if ((flags & linkflag::kHasWorkingDir) && !readString(link.workingDir)) return false;
  if ((flags & linkflag::kHasArguments) && !readString(link.arguments)) return false;
  if ((flags & linkflag::kHasIconLocation) && !readString(link.iconLocation)) return false;

  // Extra data blocks up to the terminal block.
  while (r.Has(at, 4)) {
    const uint32_t size = r.U32(at);
    // A size under 4 (the zero terminal block) ends with success. A size of 4 to 7, or a block
    // that runs past the end, fails.
    if (size < 4) return true;
    if (size < 8 || !r.Has(at, size)) return false;
    if (r.U32(at + 4) == kIconEnvironmentSignature && size == kIconEnvironmentSize) {
      // The UTF-16 copy after the 260 ANSI bytes is preferred. The ANSI copy is used when the
      // UTF-16 one has no terminator or is empty. Other blocks are skipped.
      if (!r.Unicode(at + 8 + kMaxPath, at + size, link.iconEnvironment))
        r.Ansi(at + 8, at + 8 + kMaxPath, link.iconEnvironment);
      if (link.iconEnvironment.empty()) r.Ansi(at + 8, at + 8 + kMaxPath, link.iconEnvironment);
    }
    at += size;
  }
  // Running out of bytes before a terminal block fails, although link has been filled.
  return false;  // no terminal block
}

}  // namespace zov
