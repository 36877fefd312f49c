#pragma once
// The file system on Linux behind the Files port. Windows-form paths go through a drive map: a
// folder of symbolic links "c:", "d:", ... each pointing at a drive's root. Each component of a
// path resolves exactly when it exists, otherwise by a case-insensitive match in its folder, so
// the lower-cased paths the program builds work on a case-sensitive file system.
#include <sys/stat.h>

#include <array>
#include <initializer_list>
#include <memory>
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
// A new temporary file of the kind every program of ours writes ("zov", six characters,
// ".tmp"), in a host folder, held locked while it is open so that no sweep takes it; -1 with
// errno set when none can be made.
int OpenHostTemporary(const std::string& folder, std::string& path);
// Removes from a host folder the temporary files of that kind that nobody holds (left by a
// run that was killed); returns how many went.
int RemoveHostTemporaries(const std::string& folder);

class FilesPosix : public Files {
 public:
  // The current directory starts at the process's working directory; it is kept here, so
  // changing it never touches the process (or other users of the process's directory).
  explicit FilesPosix(std::string dosDevicesDir);

  // Another FilesPosix on the same drive map, current directory and kept folder listings, for
  // another thread: calls on the two run side by side, each with its own error.
  std::unique_ptr<Files> ForAnotherThread() override;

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
  // Name by name below one open folder, links never followed: one call per file.
  bool RemoveTree(std::string_view folder) override;
  bool SyncFileSystem(std::string_view path) override;
  std::string FileSystemOf(std::string_view path) override;
  std::unique_ptr<File> OpenExclusive(std::string_view path) override;
  bool FreeSpace(std::string_view path, int64_t& bytes) override;
  bool MakePrivate(std::string_view folder) override;
  // The drive map's links are looked at once when the hold begins; until it ends, no call
  // looks at the map folder again, and the drives are those of that moment.
  void HoldDriveMap() override;
  void ReleaseDriveMap() override;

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
  // What every FilesPosix made from the same one shares. `mutex` guards the fields below it;
  // no system call on a path runs while it is held, except reading a folder's listing.
  struct Shared {
    explicit Shared(std::string dir) : dosDevices(std::move(dir)) {}
    const std::string dosDevices;
    // Our own changes of one folder and the update of its kept listing go together; folders
    // are spread over these by name, so changes in different folders rarely wait.
    std::array<std::mutex, 32> folderMutexes;
    std::mutex mutex;
    std::array<Drive, 26> drives;
    bool loaded = false;
    int64_t stampSec = 0, stampNsec = 0;  // modification time of the drive-map folder
    std::string current;
    std::unordered_map<std::string, Listing> listings;
  };
  explicit FilesPosix(std::shared_ptr<Shared> shared);

  // The last component of a resolved path as lstat found it (`exists` false when it is
  // missing), so that calls need not look at it again.
  struct Leaf {
    bool exists = false;
    struct stat st {};
  };
  // ToHost with the state of the last component. `refresh` false: the drive map was looked at
  // already in this call. `literalOnly`: the host path as spelled, nothing looked at on disk
  // (`leaf` is left empty).
  bool Resolve(std::string_view path, std::string& host, Leaf& leaf, bool refresh = true,
               bool literalOnly = false);
  // stat of a resolved path, from its Leaf when that is no symbolic link.
  static bool StatOf(const std::string& host, const Leaf& leaf, struct stat& st);

  void LoadDrives();  // with the mutex held
  void RefreshDrives();
  struct DriveStamp {
    int64_t sec = 0, nsec = 0;
  };
  DriveStamp TakeDriveStamp();                        // the state of the drive-map folder
  void RefreshDrivesLocked(const DriveStamp& stamp);  // with the mutex held
  bool DriveRoot(char letter, std::string& root);     // with the mutex held
  // The drives paths map through: those of the hold, else the shared ones (with the mutex).
  const std::array<Drive, 26>& Drives() const;
  std::string ToWindowsLocked(std::string_view hostPath);
  // Resolves the components of `relative` one by one below the existing folder `floor`.
  bool ResolveUnder(const std::string& floor, std::string_view relative, std::string& host,
                    Leaf& leaf, bool literalOnly = false);
  // The name in the folder `dir` (whose stat is `dirSt`) that equals `name` but for case (the
  // first in order), from a listing kept while the folder is unchanged.
  bool FindNoCase(const std::string& dir, const struct stat& dirSt, const std::string& name,
                  std::string& match);
  // Reads a folder's names into its kept listing; null when it cannot be read. With the mutex
  // held.
  Listing* ReadListing(const std::string& dir, int64_t mtimeSec, int64_t mtimeNsec, uint64_t inode);

  // A change made through us to the names of one folder: constructed before the change (it
  // holds the folder's change mutex and notes the folder's state when a listing of it is kept),
  // and told after a successful change which names came and went, which it enters into the
  // kept listing. A change by another program in between makes the listing be read again.
  class FolderChange {
   public:
    FolderChange(FilesPosix& files, const std::string& dir);
    void Done(std::string_view gone, std::string_view made);

   private:
    FilesPosix& files_;
    const std::string& dir_;
    std::unique_lock<std::mutex> lock_;
    bool listed_ = false;
    int64_t mtimeSec_ = -1, mtimeNsec_ = -1;
    uint64_t inode_ = 0;
  };
  std::mutex& FolderMutex(const std::string& dir);
  // Forgets the kept listings of these folders (changed in a way not entered into them).
  void DropListings(std::initializer_list<std::string> dirs);
  // Forgets the kept listings of a folder and of every folder below it.
  void DropListingsUnder(const std::string& dir);
  // Removes what the open folder `dirFd` holds, and the folders in it; false when something
  // could not be removed.
  bool RemoveInside(int dirFd, const std::string& host, int depth);

  std::shared_ptr<Shared> shared_;
  const std::string& dosDevices_;
  std::mutex& mutex_;
  // Drive map holds of this Files (one thread's), and the drives they keep.
  int held_ = 0;
  std::array<Drive, 26> heldDrives_;
};

}  // namespace zov
