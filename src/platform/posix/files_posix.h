#pragma once
// The file system on Linux behind the Files port. Windows-form paths go through a drive map: a
// folder of symbolic links "c:", "d:", ... each pointing at a drive's root. Each component of a
// path resolves exactly when it exists, otherwise by a case-insensitive match in its folder, so
// the lower-cased paths the program builds work on a case-sensitive file system.
#include <array>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/files.h"

namespace zov {

// Windows error number for an errno value (ENOENT gives 2; see FilesPosix for 2 against 3).
int Win32FromErrno(int err);
// The system's message for a Windows error number.
std::string Win32ErrorText(int code);
// Mode of a newly created file: 0666 less the process's umask.
unsigned DefaultFileMode();
// Folder of the drive map of the chosen prefix (see prefix_choice.h).
std::string DosDevicesFromEnvironment();
// Our own drive map <dataHome>/zovsetup/dosdevices, made when missing and laid out as a Windows
// prefix: c: is the folder <dataHome>/zovsetup/drive_c (with the desktop and Start-menu folders
// inside it) and z: is the host's root "/", so no Windows path is sent into "/" by default.
std::string OwnDosDevices(const std::string& dataHome);
// The user's data folder: $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string UserDataHome();

class FilesPosix : public Files {
 public:
  // The current directory starts at the process's working directory; it is kept here, so
  // changing it never touches the process (or other users of the process's directory).
  explicit FilesPosix(std::string dosDevicesDir);

  bool ToHost(std::string_view path, std::string& host) override;
  std::string ToWindows(std::string_view hostPath) override;
  std::string Canonical(std::string_view path) override;

  bool Exists(std::string_view path) override;
  bool IsDirectory(std::string_view path) override;
  bool GetAttributes(std::string_view path, uint32_t& attributes) override;
  bool SetAttributes(std::string_view path, uint32_t attributes) override;
  bool Delete(std::string_view path) override;
  bool CreateDirectory(std::string_view path) override;
  bool RemoveDirectory(std::string_view path) override;
  bool Rename(std::string_view from, std::string_view to) override;
  bool GetSize(std::string_view path, int64_t& size) override;
  bool GetModified(std::string_view path, FileTime& modified) override;
  bool SetModified(std::string_view path, const FileTime& modified) override;
  std::vector<DirEntry> List(std::string_view directory) override;

  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override;
  std::unique_ptr<File> CreateTemporary(std::string_view directory, std::string& path) override;
  int RemoveStaleTemporaries(std::string_view directory) override;
  bool ReadAll(std::string_view path, std::string& data) override;
  bool WriteAll(std::string_view path, std::string_view data) override;
  bool Link(std::string_view existing, std::string_view link) override;
  bool SyncFileSystem(std::string_view path) override;
  std::unique_ptr<File> OpenExclusive(std::string_view path) override;

  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(std::string_view path) override;
  std::string ProgramPath() override;

  const std::string& DosDevicesDir() const { return dosDevices_; }
  // Host path of the current directory.
  std::string CurrentHostDirectory();
  // Records the Windows error for a failed system call on a host path: a missing file gives 2
  // when its folder exists and 3 when the folder is missing too. Always returns false.
  bool FailErrno(int err, const std::string& host);
  bool Fail(int code, const std::string& detail);

 private:
  struct Drive {
    bool present = false;
    std::string root;      // the link's target, lexically normalised
    std::string realRoot;  // the same with symbolic links resolved
  };
  void LoadDrives();
  void RefreshDrives();
  bool DriveRoot(char letter, std::string& root);
  std::string ToWindowsLocked(std::string_view hostPath);
  // Resolves the components of `relative` one by one below the existing folder `floor`.
  bool ResolveUnder(const std::string& floor, std::string_view relative, std::string& host);
  // The name in `dir` that equals `name` but for case (the first in order), from a listing
  // kept while the folder is unchanged. Called with the mutex held.
  bool FindNoCase(const std::string& dir, const std::string& name, std::string& match);
  // The state of the folder holding `host`, taken just before a change made through us.
  struct FolderMark {
    int64_t mtimeSec = -1, mtimeNsec = -1;
    uint64_t inode = 0;
  };
  static FolderMark Mark(const std::string& host);
  // Brings the kept listing of the folder holding `host` up to date after a change made
  // through us. The listing is amended only when the folder was, until the change, as the
  // listing knew it; a change by another program in between makes it read the folder again.
  // Returns the folder's state after the change.
  FolderMark Forget(const std::string& host, const FolderMark& before);
  struct Listing;
  // Reads a folder's names into its kept listing; null when it cannot be read.
  Listing* ReadListing(const std::string& dir, int64_t mtimeSec, int64_t mtimeNsec, uint64_t inode);

  // A folder's names, trusted while its modification time stays the same. A reading taken in
  // the same timestamp tick as the folder's last change may miss a name made by another
  // program, so such a reading is trusted only once our own changes have kept it up to date.
  struct Listing {
    int64_t mtimeSec = 0, mtimeNsec = 0;
    uint64_t inode = 0;
    bool settled = false;   // read well after the folder's last change
    bool keptByUs = false;  // brought up to date with a change made through us
    // Every spelling of each folded name, in order.
    std::unordered_map<std::string, std::set<std::string>> byFold;
  };
  std::unordered_map<std::string, Listing> listings_;

  std::string dosDevices_;
  std::mutex mutex_;
  std::array<Drive, 26> drives_;
  bool loaded_ = false;
  int64_t stampSec_ = 0, stampNsec_ = 0;  // modification time of the drive-map folder
  std::string current_;
};

}  // namespace zov
