/*
 * POSIX forms of the container driver's host-file operations, built on stat, open, mkstemp, fsync,
 * chmod and rename, with failures reduced to a Kind, a false result or a Windows error number.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_state.h"
#include "platform/posix/table/table_file.h"

namespace zov::table_file {

Kind Inspect(const std::string& host, int64_t& size) {
  struct stat st {};
  // Any stat failure other than EACCES, such as ENOTDIR or ENAMETOOLONG, is reported as Missing.
  if (::stat(host.c_str(), &st) != 0) return errno == EACCES ? Kind::Denied : Kind::Missing;
  if (!S_ISREG(st.st_mode)) return Kind::Other;
  size = static_cast<int64_t>(st.st_size);
  return Kind::Regular;
}

bool ReadHead(const std::string& host, void* buffer, size_t size) {
  // O_NONBLOCK keeps open and read from blocking on a FIFO; one read must deliver every byte asked
  // for, so a short read gives false.
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, buffer, size);
  ::close(fd);
  return n == static_cast<ssize_t>(size);
}

std::string UriPath(const std::string& host) {
  return host;
}

bool MakeTemporary(const std::string& host, std::string& temp, int& error) {
  std::string tmpl = host + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    error = errno == EACCES ? win32::kAccessDenied : win32::kPathNotFound;
    return false;
  }
  ::close(fd);
  temp = tmpl;
  return true;
}

bool Publish(const std::string& temp, const std::string& target) {
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ::chmod(temp.c_str(), 0644);
  return synced && ::rename(temp.c_str(), target.c_str()) == 0;
}

void Remove(const std::string& host) {
  ::unlink(host.c_str());
}

}  // namespace zov::table_file
