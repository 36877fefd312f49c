/*
 * Reads and writes entries of private-profile files on the host. The Windows path is mapped
 * through the drive map of FilesPosix, and the text is parsed with the shared INI helpers. Read
 * loads the whole file and looks up the entry. When the path, file, section or key is missing, it
 * sets an error yet still returns the trimmed default. Write loads the current text, or none for a
 * new file, and edits it in memory. ReplaceFile then writes a locked temporary file beside the
 * target, syncs it and renames it over the target.
 */
#include "platform/posix/profile_ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ini_text.h"
#include "platform/posix/registry/sqlite_registry.h"

namespace zov {

namespace {

// Names that are not ASCII are compared as the registry compares them.
ini::FoldEquals FoldEquals() {
  return [](std::string_view a, std::string_view b) {
    return RegistryFoldName(a) == RegistryFoldName(b);
  };
}

// On failure err holds the errno of the failing open or read. On success data holds exactly the
// file's bytes, and interrupted reads are retried.
bool ReadHost(const std::string& host, std::string& data, int& err) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  data.clear();
  // One allocation of the file's size, not a doubling string: memory stays that of the file.
  struct stat st;
  // The size is only a hint: a file that grows while being read still appends beyond it, and
  // special files get no reservation.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool ProfileIni::Fail(int code, const std::string& detail) {
  SetError(code, Win32ErrorText(code) + (detail.empty() ? "" : " [" + detail + "]"));
  return false;
}

// FilesPosix turns the errno into text, so the message matches those of file operations; it is
// then copied into this object's error.
bool ProfileIni::FailErrno(int err, const std::string& host) {
  files_.FailErrno(err, host);
  SetError(files_.ErrorCode(), files_.ErrorText());
  return false;
}

std::string ProfileIni::Read(std::string_view section, std::string_view key,
                             std::string_view defaultValue, std::string_view file) {
  ClearError();
  // The default is trimmed as a value would be, and returned on every failure below.
  std::string fallback = ini::TrimDefault(defaultValue);
  std::string host, data;
  if (!files_.ToHost(file, host)) {
    SetError(files_.ErrorCode(), files_.ErrorText());
    return fallback;
  }
  int err = 0;
  if (!ReadHost(host, data, err)) {
    FailErrno(err, host);
    return fallback;
  }
  std::string value;
  bool sectionFound = false;
  // An empty value found in the file is returned as found, not replaced by the default.
  if (ini::Lookup(data, section, key, FoldEquals(), value, sectionFound)) return value;
  Fail(win32::kFileNotFound, sectionFound ? "no entry" : "no section");
  return fallback;
}

bool ProfileIni::Write(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view file) {
  ClearError();
  // Checked before the path is mapped, so an unwritable section, key or value never touches the
  // disk.
  if (!ini::Writable(section, key, value))
    return Fail(win32::kInvalidParameter, "section, key or value not writable");

  std::string host;
  if (!files_.ToHost(file, host)) {
    SetError(files_.ErrorCode(), files_.ErrorText());
    return false;
  }
  // Write through a symbolic link to the file it names.
  char real[PATH_MAX];
  // A path that does not resolve, such as a file not yet created, is kept as mapped.
  if (::realpath(host.c_str(), real) != nullptr) host = real;

  std::string data;
  bool existed = true;
  unsigned mode = 0;
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(win32::kAccessDenied, host + ": a directory");
    if ((st.st_mode & S_IWUSR) == 0) return Fail(win32::kAccessDenied, host + ": read-only");
    // Setuid, setgid and sticky bits are kept along with the rwx bits, since the replacement file
    // receives this mode.
    mode = st.st_mode & 07777;
    int err = 0;
    if (!ReadHost(host, data, err)) return FailErrno(err, host);
  } else if (errno == ENOENT) {
    existed = false;
    mode = DefaultFileMode();
  } else {
    return FailErrno(errno, host);
  }

  const std::string text = ini::WithEntry(data, section, key, value, FoldEquals());
  return ReplaceFile(host, text, existed, mode);
}

bool ProfileIni::ReplaceFile(const std::string& host, const std::string& text, bool existed,
                             unsigned mode) {
  // Example: host "/a.ini" gives dir "/" and temp "/zovXXXXXX.tmp"; host "/d/a.ini" gives dir
  // "/d".
  auto slash = host.find_last_of('/');
  std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  // The temporary name is the one every temporary file of ours takes ("zov", six characters,
  // ".tmp"), held locked while in use, so the next program removes what a killed one left.
  std::string temp;
  int fd = -1;
  // Each try makes a fresh name. The file is kept only if it locks at once and still has a link,
  // since another program may remove an unlocked temporary before it is locked. After 100 failed
  // tries the write gives up with EAGAIN.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = host.substr(0, slash + 1) + "zovXXXXXX.tmp";
    // The 4 tells mkostemps that ".tmp" follows the six X's.
    fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0) return FailErrno(errno, temp);
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return FailErrno(EAGAIN, host);

  int err = 0;
  size_t done = 0;
  // Partial writes continue where they stopped; an interrupted write is retried.
  while (done < text.size() && err == 0) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  // fchmod sets the mode exactly, which the 0600 file made by mkostemps would not have.
  if (err == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  if (err == 0 && existed) {
    struct stat st;
    // Keep the owner when somebody else's file is rewritten (only possible with the rights).
    if (::stat(host.c_str(), &st) == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
      (void)::fchown(fd, st.st_uid, st.st_gid);
  }
  // The data reaches the disk before the rename, so the name never points to unwritten contents.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  // rename replaces the target in one step, so readers see either the old file or the whole new
  // one.
  if (err == 0 && ::rename(temp.c_str(), host.c_str()) != 0) err = errno;
  // Any failure removes the temporary file and leaves the original untouched.
  if (err != 0) {
    ::unlink(temp.c_str());
    return FailErrno(err, host);
  }
  // The new name must survive a crash too.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace zov
