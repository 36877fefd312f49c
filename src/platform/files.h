#pragma once
// The file-system port. Paths are Windows-form ("d:\clarion11\bin\x.exe", "\a\b", "a\b");
// a path that starts with "/" is a host path typed by a user. The adapter maps them to host
// paths only at the system-call boundary.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_state.h"

namespace zov {

namespace attr {
constexpr uint32_t kReadOnly = 0x1;
constexpr uint32_t kHidden = 0x2;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kArchive = 0x20;
// Neither a file nor a folder (a pipe, a socket, a device): such an entry is never opened.
constexpr uint32_t kDevice = 0x40;
constexpr uint32_t kNormal = 0x80;
// A symbolic link: the other attributes are those of where it leads.
constexpr uint32_t kReparsePoint = 0x400;
}  // namespace attr

// A point in time as seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct FileTime {
  int64_t seconds = 0;
  int32_t nanos = 0;
  auto operator<=>(const FileTime&) const = default;
};

// A file that another program holds so that it cannot be replaced now, with the names of the
// programs that hold it as far as the system can tell (possibly none).
struct FileInUse {
  std::string path;
  std::vector<std::string> holders;
};

struct DirEntry {
  std::string name;
  bool directory = false;
  int64_t size = 0;
};

enum class OpenMode {
  Read,            // existing file, read only
  CreateTruncate,  // create or truncate, write only
  CreateNew,       // fail with kFileExists when present
  Append,          // existing file, writes go to the end
  ReadWrite,       // existing file
};

// An open file; closes itself when destroyed.
class File : public ErrorState {
 public:
  virtual ~File() = default;
  // Bytes read, 0 at the end, -1 on error.
  virtual int64_t Read(void* buffer, int64_t size) = 0;
  virtual bool Write(const void* data, int64_t size) = 0;
  virtual bool Seek(int64_t offset) = 0;
  virtual int64_t Size() = 0;
  // Flushes data to the device (before a rename makes the file visible).
  virtual bool Sync() = 0;
  // Closes now; false when the close reported an error (a late write failure).
  virtual bool Close() = 0;
};

class Files : public ErrorState {
 public:
  virtual ~Files() = default;

  // A Files for another thread that reaches the same files and may be called at the same time
  // as this one, keeping its own error; null when calls into this one must take turns.
  virtual std::unique_ptr<Files> ForAnotherThread() { return nullptr; }

  // Host path of a Windows-form path: existing components resolve case-insensitively,
  // missing ones are taken as spelled. False for a path that cannot be mapped (UNC, no drive).
  virtual bool ToHost(std::string_view path, std::string& host) = 0;
  // Windows-form path of a host path, through the drive map (lower-case drive letter).
  virtual std::string ToWindows(std::string_view hostPath) = 0;
  // Windows form of where the path really leads: symbolic links of the existing part resolved,
  // "." and ".." removed. Empty when it cannot be mapped.
  virtual std::string Canonical(std::string_view path) = 0;

  virtual bool Exists(std::string_view path) = 0;
  virtual bool IsDirectory(std::string_view path) = 0;
  virtual bool GetAttributes(std::string_view path, uint32_t& attributes) = 0;
  virtual bool SetAttributes(std::string_view path, uint32_t attributes) = 0;
  virtual bool Delete(std::string_view path) = 0;
  virtual bool CreateDirectory(std::string_view path) = 0;  // one level
  virtual bool RemoveDirectory(std::string_view path) = 0;  // empty directory
  // Replaces an existing target atomically.
  virtual bool Rename(std::string_view from, std::string_view to) = 0;
  virtual bool GetSize(std::string_view path, int64_t& size) = 0;
  virtual bool GetModified(std::string_view path, FileTime& modified) = 0;
  virtual bool SetModified(std::string_view path, const FileTime& modified) = 0;
  virtual std::vector<DirEntry> List(std::string_view directory) = 0;

  virtual std::unique_ptr<File> Open(std::string_view path, OpenMode mode) = 0;
  // A new, empty file with a unique name in the given folder; its path goes to `path`. The
  // file is marked as in use for as long as it stays open.
  virtual std::unique_ptr<File> CreateTemporary(std::string_view directory, std::string& path) = 0;
  // Deletes the temporary files of CreateTemporary in the folder that nothing has open any
  // more (left by a run that was killed); returns how many went.
  virtual int RemoveStaleTemporaries(std::string_view directory) = 0;
  // A second name for an existing file (a hard link); fails where the file system has none,
  // and across file systems.
  virtual bool Link(std::string_view existing, std::string_view link) = 0;
  // Removes a folder with everything in it (read-only files included). A symbolic link or
  // junction inside it, or in its place, is removed itself and never followed. True when
  // nothing of it is left, also when it was not there; false when a file stands at its name or
  // something in it could not be removed (the rest goes all the same).
  virtual bool RemoveTree(std::string_view folder);
  // Writes everything written so far to the file system that holds the path out to its disk.
  virtual bool SyncFileSystem(std::string_view path) = 0;
  // A name of the file system (volume) that holds the existing path, the same for every path
  // on it, so a program can sync each file system it wrote to once; empty when it cannot be
  // told (callers then sync that path's own).
  virtual std::string FileSystemOf(std::string_view path) {
    (void)path;
    return {};
  }
  // Opens the file (creating it when missing) and holds it for this handle alone until the
  // handle closes or its program ends; nullptr with kSharingViolation while another holds it.
  // The file then holds the holder's process number, for the message of the next one.
  virtual std::unique_ptr<File> OpenExclusive(std::string_view path) = 0;
  virtual bool ReadAll(std::string_view path, std::string& data) = 0;
  // Creates or truncates the file and writes the data.
  virtual bool WriteAll(std::string_view path, std::string_view data) = 0;

  // Bytes that may still be written to the file system that holds `path` (a folder or a file;
  // the nearest existing folder above a missing one counts), as GetDiskFreeSpaceEx tells a
  // program that is not an administrator. False when it cannot be told: callers then go ahead.
  virtual bool FreeSpace(std::string_view path, int64_t& bytes) {
    (void)path;
    bytes = -1;
    return false;
  }

  // Of the existing files given, those that cannot be replaced now because another program
  // holds them (Windows keeps a file in use from being replaced; Linux never does).
  virtual std::vector<FileInUse> FilesInUse(const std::vector<std::string>& paths) {
    (void)paths;
    return {};
  }

  // Makes a folder reachable by its owner alone (a folder of state others must not change).
  // False when that cannot be done; a system without such rights does nothing.
  virtual bool MakePrivate(std::string_view folder) {
    (void)folder;
    return true;
  }

  // From HoldDriveMap to the matching ReleaseDriveMap, paths map through the drives as they
  // were when the outermost hold began, looked at once instead of at every call: one operation
  // on a root (under the root's lock) reaches every path of it through the same drives. Holds
  // nest; a system without a drive map does nothing.
  virtual void HoldDriveMap() {}
  virtual void ReleaseDriveMap() {}

  // Current directory in Windows form, without a trailing backslash.
  virtual std::string CurrentDirectory() = 0;
  virtual bool SetCurrentDirectory(std::string_view path) = 0;
  // Full path of the running program in Windows form.
  virtual std::string ProgramPath() = 0;
};

// Holds the drive map of a Files for as long as it lives.
class DriveMapHold {
 public:
  explicit DriveMapHold(Files& files) : files_(files) { files_.HoldDriveMap(); }
  ~DriveMapHold() { files_.ReleaseDriveMap(); }
  DriveMapHold(const DriveMapHold&) = delete;
  DriveMapHold& operator=(const DriveMapHold&) = delete;

 private:
  Files& files_;
};

}  // namespace zov
