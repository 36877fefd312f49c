#pragma once
// The program-wide utility object: IDE-root lookup, path operations, the text buffer, file
// checksums, shell launching and the machine-wide search path.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_state.h"
#include "platform/platform.h"

namespace zov {

// Path, registry, shell and process operations.
class QNLUTIL : public ErrorState {
 public:
  explicit QNLUTIL(Platform& platform) : platform_(platform) {}
  virtual ~QNLUTIL() = default;

  Platform& GetPlatform() { return platform_; }
  Files& GetFiles() { return platform_.files; }
  Registry& GetRegistry() { return platform_.registry; }

  // Directory with exactly one trailing backslash; a trailing dot is dropped first.
  static std::string AppendBackslash(std::string_view path);
  static std::string RemoveBackslash(std::string_view path);
  static std::string DirectoryPart(std::string_view path, bool withoutDrive = false);
  std::string FilePart(std::string_view path);
  // Last part of a URL path.
  static std::string UrlFilePart(std::string_view url);
  std::string ProgramDirectory();
  std::string ProgramFileName();
  bool ShellOpen(std::string_view file, std::string_view directory = {}, bool noDirectory = true);
  bool ShellOpenHidden(std::string_view file, std::string_view directory = {},
                       bool noDirectory = true);
  void SleepMilliseconds(uint32_t n);
  void SleepSeconds(uint32_t n);
  static int SwitchPosition(std::string_view switches, std::string_view sw);

 protected:
  void Fail(int code, std::string_view text = {}) { SetError(code, text); }
  Platform& platform_;

 private:
  // Opens the file; a failure is reported through the launch-failure sink.
  bool Launch(std::string_view file, std::string_view directory, bool noDirectory, ShowMode mode);
};

class QNLDisk : public QNLUTIL {
 public:
  static constexpr int kErrCreateDirectory = 5817;
  static constexpr int kErrNoBuffer = 5821;
  static constexpr int kErrEmptyBuffer = 5822;
  static constexpr int kErrRemoveFile = 5855;
  // The key of the machine-wide search path (value "Path"), HKEY_LOCAL_MACHINE.
  static constexpr std::string_view kEnvironmentKey =
      "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

  explicit QNLDisk(Platform& platform) : QNLUTIL(platform) {}

  // IDE-root lookups ("C91", "c111", ...); root with a trailing backslash or empty.
  std::string GetClarionRoot(std::string_view code);
  std::string FindClarionRoot(std::string_view code);
  std::string GetReleasePathSetting(std::string_view code);

  bool PathExists(std::string_view path);
  bool RemoveFile(std::string_view path);
  int CreateDirectoryPath(std::string_view path);

  // The text buffer. Buffer() is its content; BufferText() the same as a zero-terminated string.
  size_t SetBuffer(std::string_view text, size_t size, bool useTextLength);
  int64_t LoadFileToBuffer(std::string_view path, size_t spare);
  int64_t SaveBufferToFile(std::string_view path, bool replace);
  // Case-insensitive, non-overlapping replacement in the buffer; the buffer grows as needed.
  // Returns the new length; ReplaceCount() tells how many replacements were made.
  size_t ReplaceInBuffer(std::string_view find, std::string_view replace);
  // The same on any text.
  static size_t ReplaceInText(std::string& text, std::string_view find, std::string_view replace,
                              int* count = nullptr);
  const std::string& Buffer() const { return buffer_; }
  const char* BufferText() const { return buffer_.c_str(); }
  int ReplaceCount() const { return replaceCount_; }

  // Checksum of a file's bytes (register starts at 1, no final inversion); 0 for a missing or
  // empty file.
  uint32_t FileCrc(std::string_view path);

  std::string GetSystemPath();
  bool AddToSystemPath(std::string_view directory);

 private:
  std::string LookupRoot(std::string_view code, bool findOrder);
  std::string buffer_;
  bool hasBuffer_ = false;
  int replaceCount_ = 0;
};

}  // namespace zov
