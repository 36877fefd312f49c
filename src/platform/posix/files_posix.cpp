#include "platform/posix/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "platform/posix/prefix_choice.h"
#include "platform/posix/registry/sqlite_registry.h"

namespace zov {

namespace {

constexpr int kNotSameDevice = 17;
constexpr int kTooManyOpenFiles = 4;
constexpr int kGenFailure = 31;
constexpr int kDirectoryName = 267;

bool IsSep(char c) {
  return c == '\\' || c == '/';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// Splits on both separators, dropping empty and "." components and applying "..".
template <typename Component>
void AppendComponents(std::string_view path, std::vector<Component>& comps) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSep(path[j])) ++j;
    std::string_view c = path.substr(i, j - i);
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
    } else if (!c.empty() && c != ".") {
      comps.emplace_back(c);
    }
    i = j + 1;
  }
}

std::string JoinHost(const std::string& base, std::string_view name) {
  std::string out = base;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Lexically normalised absolute host path ("/" stays "/").
std::string NormalizeHost(std::string_view path) {
  std::vector<std::string> comps;
  AppendComponents(path, comps);
  std::string out;
  for (const auto& c : comps) out += "/" + c;
  return out.empty() ? "/" : out;
}

// A path with a character Windows cannot hold in a name.
bool InvalidWindowsPath(std::string_view path) {
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
    if (std::strchr("<>:\"|?*", c) != nullptr) return true;
  }
  return false;
}

bool IsDir(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& host) {
  auto pos = host.find_last_of('/');
  if (pos == std::string::npos || pos == 0) return "/";
  return host.substr(0, pos);
}

// Where a path really leads. The kernel names the file an open descriptor reaches in one call,
// where realpath looks at every component in turn.
std::string RealPath(const std::string& host) {
  char buf[PATH_MAX];
  int fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return {};
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, buf, sizeof buf);
  ::close(fd);
  if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/') {
    std::string_view named(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (named.size() < kDeleted.size() || named.substr(named.size() - kDeleted.size()) != kDeleted)
      return std::string(named);
  }
  // No /proc (or a name it cannot give): component by component.
  if (::realpath(host.c_str(), buf) == nullptr) return {};
  return buf;
}

// The last component of a host path.
std::string_view NameOf(const std::string& host) {
  auto pos = host.find_last_of('/');
  return pos == std::string::npos ? std::string_view(host) : std::string_view(host).substr(pos + 1);
}

std::string ReadLink(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string HomeDirectory() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool MakeDirectories(const std::string& host) {
  std::string cur;
  for (size_t i = 1; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '/') {
      cur = host.substr(0, i);
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  return IsDir(host);
}

// An open file descriptor.
class FilePosix : public File {
 public:
  explicit FilePosix(int fd) : fd_(fd) {}
  // A file opened for reading only, whose length was just looked at.
  FilePosix(int fd, int64_t size) : fd_(fd), readOnlySize_(size) {}
  ~FilePosix() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FilePosix(const FilePosix&) = delete;
  FilePosix& operator=(const FilePosix&) = delete;

  int64_t Read(void* buffer, int64_t size) override {
    if (!Usable()) return -1;
    auto* p = static_cast<char*>(buffer);
    int64_t total = 0;
    while (total < size) {
      ssize_t n = ::read(fd_, p + total, static_cast<size_t>(size - total));
      if (n < 0) {
        if (errno == EINTR) continue;
        FailErrno(kReadFault);
        return -1;
      }
      if (n == 0) break;
      total += n;
    }
    return total;
  }

  bool Write(const void* data, int64_t size) override {
    if (!Usable()) return false;
    const auto* p = static_cast<const char*>(data);
    int64_t total = 0;
    while (total < size) {
      ssize_t n = ::write(fd_, p + total, static_cast<size_t>(size - total));
      if (n < 0) {
        if (errno == EINTR) continue;
        return FailErrno(kWriteFault);
      }
      total += n;
    }
    return true;
  }

  bool Seek(int64_t offset) override {
    if (!Usable()) return false;
    if (::lseek(fd_, offset, SEEK_SET) < 0) return FailErrno(kInvalidParameter);
    return true;
  }

  int64_t Size() override {
    if (!Usable()) return -1;
    if (readOnlySize_ >= 0) return readOnlySize_;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      FailErrno(kReadFault);
      return -1;
    }
    return st.st_size;
  }

  bool Sync() override {
    if (!Usable()) return false;
    if (::fsync(fd_) != 0) return FailErrno(kWriteFault);
    return true;
  }

  bool Close() override {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error: never retry.
    if (::close(fd) != 0 && errno != EINTR) return FailErrno(kWriteFault);
    return true;
  }

 private:
  static constexpr int kReadFault = win32::kReadFault;
  static constexpr int kWriteFault = win32::kWriteFault;
  static constexpr int kInvalidParameter = win32::kInvalidParameter;

  bool Usable() {
    if (fd_ >= 0) return true;
    SetError(win32::kInvalidHandle, Win32ErrorText(win32::kInvalidHandle));
    return false;
  }
  // Only errors without a better Windows number fall back to `fallback`.
  bool FailErrno(int fallback) {
    int err = errno;
    int code = Win32FromErrno(err);
    if (code == kGenFailure) code = fallback;
    SetError(code, Win32ErrorText(code) + " [" + std::strerror(err) + "]");
    return false;
  }

  int fd_;
  int64_t readOnlySize_ = -1;  // its length when opened, for a file opened for reading only
};

}  // namespace

int Win32FromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return win32::kFileNotFound;
    case ENOTDIR:
      return win32::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return win32::kAccessDenied;
    case EBADF:
      return win32::kInvalidHandle;
    case ENOMEM:
      return win32::kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return win32::kDiskFull;
    case EEXIST:
      return win32::kFileExists;
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return win32::kInvalidName;
    case ENOTEMPTY:
      return win32::kDirNotEmpty;
    case EBUSY:
    case ETXTBSY:
      return win32::kSharingViolation;
    case EXDEV:
      return kNotSameDevice;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENOTSUP:
      return win32::kNotSupported;
    default:
      return kGenFailure;
  }
}

std::string Win32ErrorText(int code) {
  switch (code) {
    case 0:
      return "The operation completed successfully.";
    case win32::kFileNotFound:
      return "The system cannot find the file specified.";
    case win32::kPathNotFound:
      return "The system cannot find the path specified.";
    case kTooManyOpenFiles:
      return "The system cannot open the file.";
    case win32::kAccessDenied:
      return "Access is denied.";
    case win32::kInvalidHandle:
      return "The handle is invalid.";
    case win32::kNotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case win32::kInvalidData:
      return "The data is invalid.";
    case kNotSameDevice:
      return "The system cannot move the file to a different disk drive.";
    case win32::kWriteFault:
      return "The system cannot write to the specified device.";
    case win32::kReadFault:
      return "The system cannot read from the specified device.";
    case kGenFailure:
      return "A device attached to the system is not functioning.";
    case win32::kSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case win32::kHandleEof:
      return "Reached the end of the file.";
    case win32::kNotSupported:
      return "The request is not supported.";
    case win32::kBadNetPath:
      return "The network path was not found.";
    case win32::kFileExists:
      return "The file exists.";
    case win32::kInvalidParameter:
      return "The parameter is incorrect.";
    case win32::kDiskFull:
      return "There is not enough space on the disk.";
    case win32::kInvalidName:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case win32::kDirNotEmpty:
      return "The directory is not empty.";
    case win32::kAlreadyExists:
      return "Cannot create a file when that file already exists.";
    case kDirectoryName:
      return "The directory name is invalid.";
    default:
      return "Error " + std::to_string(code) + ".";
  }
}

unsigned DefaultFileMode() {
  // The umask is read without changing it, so other threads never see a different one; the
  // program never changes it, so once is enough.
  static const unsigned mode = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<unsigned>(0666u & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0644u;
  }();
  return mode;
}

std::string OwnDosDevices(const std::string& dataHome) {
  const std::string base = dataHome + "/zovsetup";
  const std::string dir = base + "/dosdevices";
  const std::string driveC = base + "/drive_c";
  if (!MakeDirectories(dir) || !MakeDirectories(driveC)) return dir;
  // The special folders the program writes into, as Windows lays them out.
  const passwd* pw = ::getpwuid(::geteuid());
  const std::string user = pw && pw->pw_name && *pw->pw_name ? pw->pw_name : "user";
  for (const std::string& special :
       {"users/" + user + "/Desktop",
        std::string("programdata/microsoft/windows/start menu/programs")})
    (void)MakeDirectories(driveC + "/" + special);

  struct Link {
    const char* name;
    const char* target;
  };
  for (const Link& l : {Link{"c:", "../drive_c"}, Link{"z:", "/"}}) {
    const std::string link = dir + "/" + l.name;
    struct stat st;
    if (::lstat(link.c_str(), &st) == 0) {
      // Earlier versions sent c: to the host's root, so every "C:\" path landed in "/"; that
      // one link is moved to our own folder. Any other existing entry is the user's choice.
      if (std::string(l.name) != "c:" || !S_ISLNK(st.st_mode) || ReadLink(link) != "/") continue;
      (void)::unlink(link.c_str());
    }
    (void)::symlink(l.target, link.c_str());
  }
  return dir;
}

std::string DosDevicesFromEnvironment() {
  return ChoosePrefix().dosDevicesDir;
}

std::string UserDataHome() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') return x;
  return JoinHost(HomeDirectory(), ".local/share");
}

FilesPosix::FilesPosix(std::string dosDevicesDir)
    : FilesPosix(std::make_shared<Shared>(std::move(dosDevicesDir))) {
  char buf[PATH_MAX];
  shared_->current = ::getcwd(buf, sizeof buf) ? NormalizeHost(buf) : "/";
}

FilesPosix::FilesPosix(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), dosDevices_(shared_->dosDevices), mutex_(shared_->mutex) {}

std::unique_ptr<Files> FilesPosix::ForAnotherThread() {
  return std::unique_ptr<Files>(new FilesPosix(shared_));
}

void FilesPosix::LoadDrives() {
  auto& drives = shared_->drives;
  for (auto& d : drives) d = Drive{};
  DIR* dir = ::opendir(dosDevices_.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    char letter = Lower(n[0]);
    if (letter < 'a' || letter > 'z' || n[1] != ':' || n[2] != '\0') continue;
    std::string entry = JoinHost(dosDevices_, n);
    std::string target = ReadLink(entry);
    if (target.empty()) {
      if (!IsDir(entry)) continue;
      target = entry;  // a plain folder serves as the drive itself
    } else if (target[0] != '/') {
      target = JoinHost(
          dosDevices_[0] == '/' ? dosDevices_ : JoinHost(shared_->current, dosDevices_), target);
    }
    Drive& d = drives[letter - 'a'];
    d.present = true;
    d.root = NormalizeHost(target);
    d.realRoot = RealPath(d.root);
    if (d.realRoot.empty()) d.realRoot = d.root;
  }
  ::closedir(dir);
}

void FilesPosix::RefreshDrives() {
  if (held_ > 0) return;
  const DriveStamp stamp = TakeDriveStamp();
  std::lock_guard lock(mutex_);
  RefreshDrivesLocked(stamp);
}

FilesPosix::DriveStamp FilesPosix::TakeDriveStamp() {
  // Drives come and go with the links in the folder, which change its modification time.
  struct stat st;
  if (::stat(dosDevices_.c_str(), &st) != 0) return {};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void FilesPosix::RefreshDrivesLocked(const DriveStamp& stamp) {
  const int64_t sec = stamp.sec, nsec = stamp.nsec;
  Shared& s = *shared_;
  if (s.loaded && sec == s.stampSec && nsec == s.stampNsec) return;
  LoadDrives();
  s.stampSec = sec;
  s.stampNsec = nsec;
  s.loaded = true;
}

void FilesPosix::HoldDriveMap() {
  if (held_ > 0) {
    ++held_;
    return;
  }
  const DriveStamp stamp = TakeDriveStamp();
  std::lock_guard lock(mutex_);
  RefreshDrivesLocked(stamp);
  heldDrives_ = shared_->drives;
  held_ = 1;
}

void FilesPosix::ReleaseDriveMap() {
  if (held_ > 0) --held_;
}

const std::array<FilesPosix::Drive, 26>& FilesPosix::Drives() const {
  return held_ > 0 ? heldDrives_ : shared_->drives;
}

bool FilesPosix::DriveRoot(char letter, std::string& root) {
  int i = Lower(letter) - 'a';
  if (i < 0 || i >= 26) return false;
  const Drive& d = Drives()[static_cast<size_t>(i)];
  if (!d.present) return false;
  root = d.root;
  return true;
}

bool FilesPosix::Fail(int code, const std::string& detail) {
  SetError(code, Win32ErrorText(code) + (detail.empty() ? "" : " [" + detail + "]"));
  return false;
}

bool FilesPosix::FailErrno(int err, const std::string& host) {
  int code = Win32FromErrno(err);
  if (err == ENOENT && !IsDir(ParentOf(host))) code = win32::kPathNotFound;
  return Fail(code, host + ": " + std::strerror(err));
}

FilesPosix::Listing* FilesPosix::ReadListing(const std::string& dir, int64_t mtimeSec,
                                             int64_t mtimeNsec, uint64_t inode) {
  auto& listings = shared_->listings;
  // Reading a folder for every missing name would make large folders quadratic.
  if (listings.size() > 512) listings.clear();
  Listing listing;
  listing.mtimeSec = mtimeSec;
  listing.mtimeNsec = mtimeNsec;
  listing.inode = inode;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr int64_t kTickNs = 20'000'000;  // coarser than any file system's timestamps
  listing.settled = (now.tv_sec - mtimeSec) * 1'000'000'000 + (now.tv_nsec - mtimeNsec) > kTickNs;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    listings.erase(dir);
    return nullptr;
  }
  while (const dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    listing.byFold[RegistryFoldName(entry)].insert(entry);
  }
  ::closedir(d);
  return &listings.insert_or_assign(dir, std::move(listing)).first->second;
}

bool FilesPosix::FindNoCase(const std::string& dir, const struct stat& dirSt,
                            const std::string& name, std::string& match) {
  if (!S_ISDIR(dirSt.st_mode)) return false;
  const std::string fold = RegistryFoldName(name);
  std::lock_guard lock(mutex_);
  auto it = shared_->listings.find(dir);
  Listing* listing = it == shared_->listings.end() ? nullptr : &it->second;
  if (!listing || listing->mtimeSec != dirSt.st_mtim.tv_sec ||
      listing->mtimeNsec != dirSt.st_mtim.tv_nsec || listing->inode != dirSt.st_ino ||
      !(listing->settled || listing->keptByUs)) {
    listing = ReadListing(dir, dirSt.st_mtim.tv_sec, dirSt.st_mtim.tv_nsec, dirSt.st_ino);
    if (!listing) return false;
  }
  auto hit = listing->byFold.find(fold);
  if (hit == listing->byFold.end() || hit->second.empty()) return false;
  // Several names that differ only in case: the first in order, so the choice is stable.
  match = *hit->second.begin();
  return true;
}

void FilesPosix::DropListings(std::initializer_list<std::string> dirs) {
  std::lock_guard lock(mutex_);
  for (const std::string& dir : dirs) shared_->listings.erase(dir);
}

void FilesPosix::DropListingsUnder(const std::string& dir) {
  std::lock_guard lock(mutex_);
  auto& listings = shared_->listings;
  for (auto it = listings.begin(); it != listings.end();) {
    const std::string& d = it->first;
    const bool under = d.size() >= dir.size() && d.compare(0, dir.size(), dir) == 0 &&
                       (d.size() == dir.size() || d[dir.size()] == '/');
    it = under ? listings.erase(it) : std::next(it);
  }
}

std::mutex& FilesPosix::FolderMutex(const std::string& dir) {
  return shared_->folderMutexes[std::hash<std::string>{}(dir) % shared_->folderMutexes.size()];
}

FilesPosix::FolderChange::FolderChange(FilesPosix& files, const std::string& dir)
    : files_(files), dir_(dir), lock_(files.FolderMutex(dir)) {
  {
    std::lock_guard lock(files_.mutex_);
    listed_ = files_.shared_->listings.count(dir_) > 0;
  }
  // Only a kept listing needs the folder's state before the change; a listing read by another
  // thread from now on is checked against the folder's time when it is next used.
  struct stat st;
  if (listed_ && ::stat(dir_.c_str(), &st) == 0) {
    mtimeSec_ = st.st_mtim.tv_sec;
    mtimeNsec_ = st.st_mtim.tv_nsec;
    inode_ = st.st_ino;
  }
}

void FilesPosix::FolderChange::Done(std::string_view gone, std::string_view made) {
  auto& listings = files_.shared_->listings;
  if (!listed_) {
    std::lock_guard lock(files_.mutex_);
    if (!gone.empty()) listings.erase(JoinHost(dir_, gone));
    if (!made.empty()) listings.erase(JoinHost(dir_, made));
    // No listing of the folder was kept when the change began and none has been read since:
    // there is nothing to bring up to date (one read from now on holds the change).
    if (listings.find(dir_) == listings.end()) return;
  }
  struct stat st;
  const bool present = ::stat(dir_.c_str(), &st) == 0;
  std::lock_guard lock(files_.mutex_);
  // A folder that went away or was replaced.
  if (!gone.empty()) listings.erase(JoinHost(dir_, gone));
  if (!made.empty()) listings.erase(JoinHost(dir_, made));
  if (!present) {
    listings.erase(dir_);
    return;
  }
  auto it = listings.find(dir_);
  if (it == listings.end()) return;
  Listing& listing = it->second;
  if (!listed_) {
    // Read by another thread during the change: it may or may not hold the change, so it is
    // trusted only as far as the folder's time says.
    if (listing.mtimeSec != st.st_mtim.tv_sec || listing.mtimeNsec != st.st_mtim.tv_nsec)
      listings.erase(it);
    return;
  }
  const bool asKnown =
      listing.mtimeSec == mtimeSec_ && listing.mtimeNsec == mtimeNsec_ && listing.inode == inode_;
  if (!(listing.settled || listing.keptByUs) || !asKnown) {
    // A reading that may have missed a name, or a folder that another program changed since
    // it was read: read the folder once more, after our change.
    if (Listing* fresh = files_.ReadListing(dir_, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino))
      fresh->keptByUs = true;
    return;
  }
  if (!gone.empty()) {
    if (auto slot = listing.byFold.find(RegistryFoldName(gone)); slot != listing.byFold.end()) {
      slot->second.erase(std::string(gone));
      if (slot->second.empty()) listing.byFold.erase(slot);
    }
  }
  if (!made.empty()) listing.byFold[RegistryFoldName(made)].insert(std::string(made));
  listing.mtimeSec = st.st_mtim.tv_sec;
  listing.mtimeNsec = st.st_mtim.tv_nsec;
  listing.inode = st.st_ino;
  listing.keptByUs = true;
}

bool FilesPosix::StatOf(const std::string& host, const Leaf& leaf, struct stat& st) {
  if (leaf.exists && !S_ISLNK(leaf.st.st_mode)) {
    st = leaf.st;
    return true;
  }
  return ::stat(host.c_str(), &st) == 0;
}

bool FilesPosix::ResolveUnder(const std::string& floor, std::string_view relative,
                              std::string& host, Leaf& leaf, bool literalOnly) {
  std::vector<std::string_view> comps;
  comps.reserve(16);
  AppendComponents(relative, comps);
  leaf = Leaf{};
  std::string cur = floor;
  // Most paths exist exactly as spelled: one call answers for all their components.
  std::string literal;
  literal.reserve(floor.size() + relative.size() + 1);
  literal = floor;
  for (std::string_view comp : comps) {
    if (literal.empty() || literal.back() != '/') literal.push_back('/');
    literal.append(comp);
  }
  if (literalOnly) {
    host = std::move(literal);
    return true;
  }
  struct stat st;
  if (::lstat(literal.c_str(), &leaf.st) == 0) {
    leaf.exists = true;
    host = std::move(literal);
    return true;
  }
  if (comps.empty()) {
    host = std::move(literal);
    return true;
  }
  // A new name in a folder that exists as spelled: only the last component needs a look, and
  // its exact spelling is already known to be missing.
  size_t first = 0;
  bool lastLooked = false;
  if (comps.size() > 1) {
    std::string parent = floor;
    for (size_t i = 0; i + 1 < comps.size(); ++i) parent = JoinHost(parent, comps[i]);
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      cur = std::move(parent);
      first = comps.size() - 1;
      lastLooked = true;
    }
  }
  bool scanning = true;
  for (size_t i = first; i < comps.size(); ++i) {
    const std::string comp(comps[i]);
    std::string next = JoinHost(cur, comp);
    const bool last = i + 1 == comps.size();
    if (scanning) {
      if (!(lastLooked && last) && ::lstat(next.c_str(), &leaf.st) == 0) {
        leaf.exists = true;
        cur = std::move(next);
        continue;
      }
      // No exact name: look for one that differs only in case.
      if (!(lastLooked && last) && ::stat(cur.c_str(), &st) != 0) st.st_mode = 0;
      std::string match;
      if (FindNoCase(cur, st, comp, match)) {
        cur = JoinHost(cur, match);
        leaf.exists = ::lstat(cur.c_str(), &leaf.st) == 0;
        continue;
      }
      scanning = false;  // below a missing component everything is taken as spelled
    }
    leaf.exists = false;
    cur = std::move(next);
  }
  if (!scanning) leaf.exists = false;
  host = std::move(cur);
  return true;
}

bool FilesPosix::ToHost(std::string_view path, std::string& host) {
  Leaf leaf;
  return Resolve(path, host, leaf);
}

bool FilesPosix::Resolve(std::string_view path, std::string& host, Leaf& leaf, bool refresh,
                         bool literalOnly) {
  ClearError();
  if (path.empty()) return Fail(win32::kPathNotFound, "empty path");
  // Two leading separators name a network share, in either spelling.
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1]))
    return Fail(win32::kBadNetPath, std::string(path));
  if (path[0] == '/') return ResolveUnder("/", path, host, leaf, literalOnly);

  const bool hasDrive = path.size() >= 2 && path[1] == ':';
  std::string_view rest = hasDrive ? path.substr(2) : path;
  if (InvalidWindowsPath(rest)) return Fail(win32::kInvalidName, std::string(path));
  // The drive map is looked at before the mutex is taken, and brought up to date under it.
  // (A hold of the map has looked at it already.)
  const bool look = refresh && held_ == 0;
  const DriveStamp stamp = look ? TakeDriveStamp() : DriveStamp{};
  std::string root, floor = "/", relative;
  {
    std::lock_guard lock(mutex_);
    if (look) RefreshDrivesLocked(stamp);
    if (hasDrive) {
      char letter = Lower(path[0]);
      if (letter < 'a' || letter > 'z') return Fail(win32::kInvalidName, std::string(path));
      if (!DriveRoot(letter, root)) return Fail(win32::kPathNotFound, std::string(path));
      if (!rest.empty() && IsSep(rest[0])) {
        floor = std::move(root);
        relative = rest;
      }
    }
    if (relative.empty()) {
      // Relative paths start at the current directory, below the root of its drive.
      const std::string& current = shared_->current;
      const std::string currentWin = ToWindowsLocked(current);
      std::string currentRel = current;
      char currentLetter = 0;
      if (currentWin.size() >= 3 && currentWin[1] == ':' && DriveRoot(currentWin[0], floor)) {
        currentLetter = currentWin[0];
        currentRel = currentWin.substr(3);
      }
      if (hasDrive) {
        // "d:name" is relative to the current directory when that is on drive d.
        std::string base = Lower(path[0]) == currentLetter ? currentRel : std::string();
        floor = std::move(root);
        relative = base + "\\" + std::string(rest);
      } else if (path[0] == '\\') {
        relative = path;
      } else {
        relative = currentRel + "\\" + std::string(path);
      }
    }
  }
  return ResolveUnder(floor, relative, host, leaf, literalOnly);
}

std::string FilesPosix::ToWindowsLocked(std::string_view hostPath) {
  std::string host = hostPath.empty() || hostPath[0] != '/'
                         ? NormalizeHost(JoinHost(shared_->current, hostPath))
                         : NormalizeHost(hostPath);
  const auto& drives = Drives();
  int best = -1;
  size_t bestLen = 0;
  for (size_t i = 0; i < drives.size(); ++i) {
    if (!drives[i].present) continue;
    for (const std::string* root : {&drives[i].root, &drives[i].realRoot}) {
      bool inside = *root == "/" || host == *root ||
                    (host.size() > root->size() && host.compare(0, root->size(), *root) == 0 &&
                     host[root->size()] == '/');
      if (inside && (best < 0 || root->size() > bestLen)) {
        best = static_cast<int>(i);
        bestLen = root->size();
      }
    }
  }
  if (best < 0) return host;
  std::string out;
  out.push_back(static_cast<char>('a' + best));
  out += ":\\";
  std::string_view rest = std::string_view(host).substr(bestLen == 1 ? 1 : bestLen);
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  for (char c : rest) out.push_back(c == '/' ? '\\' : c);
  return out;
}

std::string FilesPosix::ToWindows(std::string_view hostPath) {
  RefreshDrives();
  std::lock_guard lock(mutex_);
  return ToWindowsLocked(hostPath);
}

std::string FilesPosix::Canonical(std::string_view path) {
  std::string host;
  Leaf leaf;
  RefreshDrives();  // once for both directions of the mapping
  if (!Resolve(path, host, leaf, false)) return {};
  // Resolve the longest existing part; what does not exist yet is kept as spelled.
  std::string head = host, tail;
  std::string real = RealPath(head);
  while (real.empty() && head != "/") {
    auto pos = head.find_last_of('/');
    tail = head.substr(pos) + tail;
    head = pos == 0 ? "/" : head.substr(0, pos);
    real = RealPath(head);
  }
  if (real.empty()) real = "/";
  std::lock_guard lock(mutex_);
  return ToWindowsLocked(real == "/" ? (tail.empty() ? "/" : tail) : real + tail);
}

bool FilesPosix::Exists(std::string_view path) {
  std::string host;
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return false;
  struct stat st;
  if (!leaf.exists && ::lstat(host.c_str(), &st) != 0) return FailErrno(errno, host);
  return true;
}

bool FilesPosix::IsDirectory(std::string_view path) {
  std::string host;
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return false;
  struct stat st;
  if (!StatOf(host, leaf, st)) return FailErrno(errno, host);
  return S_ISDIR(st.st_mode);
}

bool FilesPosix::GetAttributes(std::string_view path, uint32_t& attributes) {
  std::string host;
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return false;
  struct stat st;
  if (!StatOf(host, leaf, st) && ::lstat(host.c_str(), &st) != 0) return FailErrno(errno, host);
  // The file system keeps no archive flag: every file reports it, as a freshly written file
  // does on Windows.
  attributes = S_ISDIR(st.st_mode)                          ? attr::kDirectory
               : S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? attr::kArchive
                                                            : attr::kDevice;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= attr::kReadOnly;
  if (leaf.exists && S_ISLNK(leaf.st.st_mode)) attributes |= attr::kReparsePoint;
  return true;
}

bool FilesPosix::SetAttributes(std::string_view path, uint32_t attributes) {
  std::string host;
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return false;
  struct stat st;
  if (!StatOf(host, leaf, st)) return FailErrno(errno, host);
  mode_t mode = st.st_mode & 07777;
  if (attributes & attr::kReadOnly)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0)
    return FailErrno(errno, host);
  return true;
}

bool FilesPosix::Delete(std::string_view path) {
  std::string host;
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return false;
  if (!leaf.exists && ::lstat(host.c_str(), &leaf.st) != 0) return FailErrno(errno, host);
  const struct stat& st = leaf.st;
  // Windows refuses to delete a folder this way, and a read-only file at all.
  if (S_ISDIR(st.st_mode)) return Fail(win32::kAccessDenied, host + ": a directory");
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
    return Fail(win32::kAccessDenied, host + ": read-only");
  const std::string dir = ParentOf(host);
  FolderChange change(*this, dir);
  if (::unlink(host.c_str()) != 0) return FailErrno(errno, host);
  change.Done(NameOf(host), {});
  return true;
}

bool FilesPosix::CreateDirectory(std::string_view path) {
  std::string host;
  if (!ToHost(path, host)) return false;
  const std::string dir = ParentOf(host);
  FolderChange change(*this, dir);
  if (::mkdir(host.c_str(), 0777) != 0) {
    if (errno == EEXIST) return Fail(win32::kAlreadyExists, host);
    return FailErrno(errno, host);
  }
  change.Done({}, NameOf(host));
  return true;
}

bool FilesPosix::RemoveDirectory(std::string_view path) {
  std::string host;
  if (!ToHost(path, host)) return false;
  const std::string dir = ParentOf(host);
  FolderChange change(*this, dir);
  if (::rmdir(host.c_str()) != 0) {
    if (errno == ENOTDIR) return Fail(kDirectoryName, host);
    return FailErrno(errno, host);
  }
  change.Done(NameOf(host), {});
  return true;
}

bool FilesPosix::Rename(std::string_view from, std::string_view to) {
  std::string hostFrom, hostTo;
  Leaf leafFrom, leafTo;
  RefreshDrives();  // once for both paths
  if (!Resolve(from, hostFrom, leafFrom, false) || !Resolve(to, hostTo, leafTo, false))
    return false;
  if (!leafFrom.exists && ::lstat(hostFrom.c_str(), &leafFrom.st) != 0)
    return FailErrno(errno, hostFrom);
  const struct stat& src = leafFrom.st;
  const struct stat& dst = leafTo.st;
  if (leafTo.exists) {
    if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
      // The target matched the source only by case: a change of case of the name.
      auto pos = to.find_last_of("\\/");
      std::string name(pos == std::string_view::npos ? to : to.substr(pos + 1));
      if (name.empty()) return true;
      hostTo = JoinHost(ParentOf(hostTo), name);
    } else if (S_ISDIR(dst.st_mode)) {
      return Fail(win32::kAccessDenied, hostTo + ": a directory");
    } else if (S_ISREG(dst.st_mode) && (dst.st_mode & S_IWUSR) == 0) {
      return Fail(win32::kAccessDenied, hostTo + ": read-only");
    }
  }
  const std::string dirFrom = ParentOf(hostFrom), dirTo = ParentOf(hostTo);
  if (dirFrom == dirTo) {
    // Within one folder the rename is one change.
    FolderChange change(*this, dirTo);
    if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) return FailErrno(errno, hostTo);
    change.Done(NameOf(hostFrom), NameOf(hostTo));
    return true;
  }
  // Two folders: their change mutexes are taken in one order, so two renames never wait for
  // each other (two folders on the same mutex take it once).
  std::mutex* first = &FolderMutex(dirFrom);
  std::mutex* second = &FolderMutex(dirTo);
  if (first == second) {
    FolderChange change(*this, dirTo);
    if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) return FailErrno(errno, hostTo);
    change.Done({}, NameOf(hostTo));
    DropListings({dirFrom, hostFrom});
    return true;
  }
  if (std::less<std::mutex*>{}(second, first)) std::swap(first, second);
  std::scoped_lock both(*first, *second);
  if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) return FailErrno(errno, hostTo);
  DropListings({dirFrom, dirTo, hostFrom, hostTo});
  return true;
}

bool FilesPosix::GetSize(std::string_view path, int64_t& size) {
  std::string host;
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return false;
  struct stat st;
  if (!StatOf(host, leaf, st)) return FailErrno(errno, host);
  size = st.st_size;
  return true;
}

bool FilesPosix::GetModified(std::string_view path, FileTime& modified) {
  std::string host;
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return false;
  struct stat st;
  if (!StatOf(host, leaf, st)) return FailErrno(errno, host);
  modified.seconds = st.st_mtim.tv_sec;
  modified.nanos = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return true;
}

bool FilesPosix::SetModified(std::string_view path, const FileTime& modified) {
  std::string host;
  if (!ToHost(path, host)) return false;
  if (modified.nanos < 0 || modified.nanos >= 1000000000)
    return Fail(win32::kInvalidParameter, "nanoseconds out of range");
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified.seconds);
  times[1].tv_nsec = modified.nanos;
  if (::utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) return FailErrno(errno, host);
  return true;
}

std::vector<DirEntry> FilesPosix::List(std::string_view directory) {
  std::vector<DirEntry> out;
  std::string host;
  if (!ToHost(directory, host)) return out;
  DIR* dir = ::opendir(host.c_str());
  if (!dir) {
    FailErrno(errno, host);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    struct stat st;
    std::string full = JoinHost(host, name);
    if (::stat(full.c_str(), &st) == 0 || ::lstat(full.c_str(), &st) == 0) {
      entry.directory = S_ISDIR(st.st_mode);
      entry.size = entry.directory ? 0 : st.st_size;
    }
    entry.name = std::move(name);
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return LessNoCase(a.name, b.name); });
  return out;
}

std::unique_ptr<File> FilesPosix::Open(std::string_view path, OpenMode mode) {
  std::string host;
  if (mode == OpenMode::Read) {
    // Most files are read where they are spelled: opened at once, and looked at through the
    // open file. Only a path that does not open as spelled is resolved name by name.
    Leaf unused;
    if (!Resolve(path, host, unused, true, true)) return nullptr;
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) != 0) {
        FailErrno(errno, host);
        ::close(fd);
        return nullptr;
      }
      // Windows opens no folder as a file.
      if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        Fail(win32::kAccessDenied, host + ": a directory");
        return nullptr;
      }
      return std::make_unique<FilePosix>(fd, static_cast<int64_t>(st.st_size));
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      FailErrno(errno, host);
      return nullptr;
    }
  }
  int flags = O_CLOEXEC;
  bool writes = true;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      writes = false;
      break;
    case OpenMode::CreateTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::CreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case OpenMode::Append:
      flags |= O_WRONLY | O_APPEND;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  Leaf leaf;
  if (!Resolve(path, host, leaf)) return nullptr;
  struct stat st;
  if (StatOf(host, leaf, st)) {
    // Windows opens no folder as a file, and writes to no read-only file (even for root).
    if (S_ISDIR(st.st_mode)) {
      Fail(win32::kAccessDenied, host + ": a directory");
      return nullptr;
    }
    if (mode == OpenMode::CreateNew) {
      Fail(win32::kFileExists, host);
      return nullptr;
    }
    if (writes && (st.st_mode & S_IWUSR) == 0) {
      Fail(win32::kAccessDenied, host + ": read-only");
      return nullptr;
    }
  }
  if (!(flags & O_CREAT)) {
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) {
      FailErrno(errno, host);
      return nullptr;
    }
    return std::make_unique<FilePosix>(fd);
  }
  const std::string dir = ParentOf(host);
  FolderChange change(*this, dir);
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) {
    FailErrno(errno, host);
    return nullptr;
  }
  change.Done({}, NameOf(host));
  return std::make_unique<FilePosix>(fd);
}

namespace {
// Temporary files are "zov" + six characters + ".tmp"; a writer holds an exclusive lock on its
// file for as long as it has it open, so a file nobody holds is a leftover.
constexpr std::string_view kTempPrefix = "zov";
constexpr std::string_view kTempSuffix = ".tmp";

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + 6 + kTempSuffix.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix ||
      name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
    return false;
  for (char c : name.substr(kTempPrefix.size(), 6))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

std::unique_ptr<File> FilesPosix::CreateTemporary(std::string_view directory, std::string& path) {
  std::string host;
  // No folder means the current one.
  if (!ToHost(directory.empty() ? std::string_view(".") : directory, host)) return nullptr;
  // Names are drawn here rather than by mkstemp: the file is made with the mode of any new
  // file (it usually becomes a real one by a rename), which saves changing it afterwards.
  thread_local std::mt19937_64 draw{std::random_device{}()};
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name;
  std::string full;
  int fd = -1;
  FolderChange change(*this, host);
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    name.assign(kTempPrefix);
    uint64_t bits = draw();
    for (int i = 0; i < 6; ++i, bits >>= 6) name.push_back(kChars[bits % (sizeof kChars - 1)]);
    name.append(kTempSuffix);
    full = JoinHost(host, name);
    fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      FailErrno(errno, full);
      return nullptr;
    }
    // Marked as in use; a sweep that took the file between its creation and the lock has
    // removed its name, and then another one is made.
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    Fail(win32::kAccessDenied, full + ": no unused name that can be locked");
    return nullptr;
  }
  change.Done({}, name);
  path.assign(directory);
  if (!path.empty() && !IsSep(path.back())) path.push_back(path[0] == '/' ? '/' : '\\');
  path += name;
  return std::make_unique<FilePosix>(fd);
}

int FilesPosix::RemoveStaleTemporaries(std::string_view directory) {
  std::string host;
  if (!ToHost(directory.empty() ? std::string_view(".") : directory, host)) return 0;
  int dirFd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (IsTemporaryName(e->d_name)) names.emplace_back(e->d_name);
  int removed = 0;
  for (const std::string& name : names) {
    // Never follows a link, never blocks on a pipe; only a plain file that nobody holds goes.
    int fd = ::openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    FolderChange change(*this, host);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dirfd(dir), name.c_str(), 0) == 0) {
      ++removed;
      change.Done(name, {});
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

int OpenHostTemporary(const std::string& folder, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = folder + "/zovXXXXXX.tmp";
    const int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink != 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

int RemoveHostTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (IsTemporaryName(e->d_name)) names.emplace_back(e->d_name);
  int removed = 0;
  for (const std::string& name : names) {
    int fd = ::openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dirfd(dir), name.c_str(), 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

bool FilesPosix::ReadAll(std::string_view path, std::string& data) {
  auto file = Open(path, OpenMode::Read);
  if (!file) return false;
  data.clear();
  char buf[65536];
  for (;;) {
    int64_t n = file->Read(buf, sizeof buf);
    if (n < 0) return Fail(file->ErrorCode(), file->ErrorText());
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool FilesPosix::WriteAll(std::string_view path, std::string_view data) {
  auto file = Open(path, OpenMode::CreateTruncate);
  if (!file) return false;
  if (!file->Write(data.data(), static_cast<int64_t>(data.size())) || !file->Close()) {
    SetError(file->ErrorCode(), file->ErrorText());
    return false;
  }
  return true;
}

bool FilesPosix::Link(std::string_view existing, std::string_view link) {
  std::string from, to;
  Leaf leafFrom, leafTo;
  RefreshDrives();  // once for both paths
  if (!Resolve(existing, from, leafFrom, false) || !Resolve(link, to, leafTo, false)) return false;
  // A folder has no second name, nor has a link that leads to one (as on Windows, where it is
  // a folder).
  struct stat st {};
  if (leafFrom.exists && S_ISLNK(leafFrom.st.st_mode) && ::stat(from.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode))
    return Fail(win32::kAccessDenied, from + ": a directory");
  const std::string dir = ParentOf(to);
  FolderChange change(*this, dir);
  if (::link(from.c_str(), to.c_str()) != 0) return FailErrno(errno, to);
  change.Done({}, NameOf(to));
  return true;
}

namespace {
// Below this many levels a tree is taken as hostile: nothing deeper is opened.
constexpr int kDeepestFolder = 256;
}  // namespace

bool FilesPosix::RemoveInside(int dirFd, const std::string& host, int depth) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return FailErrno(errno, host);
  }
  // The names are read first and removed after: a folder is not changed while it is read.
  std::vector<std::pair<std::string, unsigned char>> names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name, e->d_type);
  }
  bool ok = true;
  const int fd = dirfd(dir);
  for (auto& [name, type] : names) {
    if (type == DT_UNKNOWN) {
      struct stat st {};
      type = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
                 ? DT_DIR
                 : DT_REG;
    }
    // unlinkat takes a symbolic link itself; only a real folder is opened, and never through
    // a link put in its place meanwhile.
    if (type != DT_DIR) {
      if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
      // A folder that came in the name's place since it was read: removed as a folder.
      if (errno != EISDIR) {
        ok = FailErrno(errno, JoinHost(host, name));
        continue;
      }
    }
    const std::string inner = JoinHost(host, name);
    const int sub =
        depth < kDeepestFolder
            ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
            : -1;
    if (sub < 0) {
      ok = depth < kDeepestFolder ? FailErrno(errno, inner)
                                  : Fail(win32::kAccessDenied, inner + ": too deep");
      continue;
    }
    const bool inside = RemoveInside(sub, inner, depth + 1);
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
      ok = FailErrno(errno, inner);
      continue;
    }
    ok = inside && ok;
  }
  ::closedir(dir);
  return ok;
}

bool FilesPosix::RemoveTree(std::string_view folder) {
  std::string host;
  Leaf leaf;
  if (!Resolve(folder, host, leaf)) return false;
  if (!leaf.exists) return true;
  if (!S_ISDIR(leaf.st.st_mode)) {
    // A link in the folder's place goes itself; a file at its name stays.
    if (!S_ISLNK(leaf.st.st_mode)) return Fail(kDirectoryName, host);
    return Delete(folder);
  }
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno, host);
  const bool inside = RemoveInside(fd, host, 0);
  // The first thing that stayed is the one reported.
  const int code = ErrorCode();
  const std::string text = ErrorText();
  DropListingsUnder(host);
  const std::string parent = ParentOf(host);
  FolderChange change(*this, parent);
  if (::rmdir(host.c_str()) == 0)
    change.Done(NameOf(host), {});
  else if (inside)
    return FailErrno(errno, host);
  if (!inside) SetError(code, text);
  return inside;
}

bool FilesPosix::SyncFileSystem(std::string_view path) {
  std::string host;
  if (!ToHost(path, host)) return false;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno, host);
  const bool ok = ::syncfs(fd) == 0;
  const int err = errno;
  ::close(fd);
  return ok || FailErrno(err, host);
}

std::string FilesPosix::FileSystemOf(std::string_view path) {
  std::string host;
  struct stat st {};
  if (!ToHost(path, host) || ::stat(host.c_str(), &st) != 0) return {};
  return std::to_string(static_cast<uint64_t>(st.st_dev));
}

std::unique_ptr<File> FilesPosix::OpenExclusive(std::string_view path) {
  std::string host;
  if (!ToHost(path, host)) return nullptr;
  int fd = -1;
  {
    const std::string dir = ParentOf(host);
    FolderChange change(*this, dir);
    fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      FailErrno(errno, host);
      return nullptr;
    }
    change.Done({}, NameOf(host));
  }
  // A lock of the open file: it goes with the last handle, so a killed holder never leaves
  // the file held. A record lock of the whole file (of the open file, not the process) is the
  // kind Wine turns a Windows program's LockFileEx into, so the Linux and the Windows programs
  // keep each other out of a root they share.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES)
      Fail(win32::kSharingViolation, host + ": held by another program");
    else
      FailErrno(err, host);
    return nullptr;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the number; only the message of another program lacks it.
  }
  return std::make_unique<FilePosix>(fd);
}

std::string FilesPosix::CurrentHostDirectory() {
  std::lock_guard lock(mutex_);
  return shared_->current;
}

std::string FilesPosix::CurrentDirectory() {
  RefreshDrives();
  std::lock_guard lock(mutex_);
  std::string w = ToWindowsLocked(shared_->current);
  // A drive root keeps its backslash: "c:" alone would mean "the current folder on c".
  if (w.size() > 3 && w.back() == '\\') w.pop_back();
  return w;
}

bool FilesPosix::SetCurrentDirectory(std::string_view path) {
  std::string host;
  if (!ToHost(path, host)) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return FailErrno(errno, host);
  if (!S_ISDIR(st.st_mode)) return Fail(kDirectoryName, host);
  std::lock_guard lock(mutex_);
  shared_->current = NormalizeHost(host);
  return true;
}

std::string FilesPosix::ProgramPath() {
  std::string exe = ReadLink("/proc/self/exe");
  if (exe.empty()) return {};
  return ToWindows(exe);
}

// --- Free space ---

bool FilesPosix::MakePrivate(std::string_view folder) {
  std::string host;
  if (!ToHost(folder, host)) return false;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return FailErrno(errno, host);
  if (!S_ISDIR(st.st_mode)) return Fail(kDirectoryName, host);
  if ((st.st_mode & 077) == 0) return true;
  if (::chmod(host.c_str(), st.st_mode & 0700) != 0) return FailErrno(errno, host);
  return true;
}

bool FilesPosix::FreeSpace(std::string_view path, int64_t& bytes) {
  bytes = -1;
  std::string host;
  if (!ToHost(path, host)) return false;
  // A folder that does not exist yet will be made on the file system of its nearest parent.
  struct statvfs vfs;
  while (::statvfs(host.c_str(), &vfs) != 0) {
    const size_t slash = host.find_last_of('/');
    if (errno != ENOENT && errno != ENOTDIR) return FailErrno(errno, host);
    if (slash == std::string::npos || host == "/") return FailErrno(errno, host);
    host = slash == 0 ? "/" : host.substr(0, slash);
  }
  const unsigned long long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  const unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail);
  bytes = avail > static_cast<unsigned long long>(INT64_MAX) / (unit ? unit : 1)
              ? INT64_MAX
              : static_cast<int64_t>(avail * unit);
  return true;
}

}  // namespace zov
