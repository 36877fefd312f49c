#pragma once
// Shell Link (.lnk) files in the documented binary format, so Windows and compatibility layers
// can use the shortcuts we create: a header, LinkInfo with the target as a local base path,
// StringData in UTF-16LE (description, working folder, icon location) and, for an icon location
// built on an environment variable, an icon-environment block.
#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

namespace linkflag {
constexpr uint32_t kHasLinkTargetIdList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kHasExpString = 0x200;
constexpr uint32_t kHasExpIcon = 0x4000;
}  // namespace linkflag

struct ShellLink {
  std::string target;  // Windows-form full path, UTF-8
  std::string workingDir;
  std::string description;
  std::string arguments;
  std::string iconLocation;  // may hold "%SystemDrive%"-style variables
  int32_t iconIndex = 0;
  uint32_t showCommand = 1;  // SW_SHOWNORMAL
  // Of the target, when known.
  uint32_t fileAttributes = 0;
  uint32_t fileSize = 0;
  uint64_t creationTime = 0, accessTime = 0, writeTime = 0;  // FILETIME, 100 ns since 1601

  // Filled by the reader.
  uint32_t linkFlags = 0;
  std::string iconEnvironment;  // the icon-environment block's path
};

// The file's bytes.
std::string EncodeShellLink(const ShellLink& link);
// False for bytes that are not a well-formed shell link.
bool DecodeShellLink(std::string_view bytes, ShellLink& link);

// FILETIME of a Unix time.
uint64_t FileTimeFromUnix(int64_t seconds, int32_t nanos);

}  // namespace zov
