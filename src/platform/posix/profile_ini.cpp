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

#include "platform/posix/registry/sqlite_registry.h"

namespace zov {

namespace {

struct Line {
  std::string text;
  std::string ending;  // "\r\n", "\n" or "" for a last line without one
};

enum class Kind { Blank, Section, Entry, Other };

struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;   // section name or key
  std::string_view value;  // entry value, trimmed
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (!IsAscii(a) || !IsAscii(b)) return RegistryFoldName(a) == RegistryFoldName(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

Parsed Parse(std::string_view text) {
  Parsed p;
  std::string_view t = Trim(text);
  if (t.empty()) {
    p.kind = Kind::Blank;
  } else if (t.front() == '[') {
    p.kind = Kind::Section;
    auto close = t.find(']');
    p.name =
        Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else if (t.front() != ';') {
    auto eq = t.find('=');
    if (eq != std::string_view::npos) {
      p.kind = Kind::Entry;
      p.name = Trim(t.substr(0, eq));
      p.value = Trim(t.substr(eq + 1));
    }
  }
  return p;
}

// The lines of a file with their own endings; a UTF-8 byte-order mark stays in `bom`.
std::vector<Line> SplitLines(std::string_view data, std::string& bom) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") {
    bom.assign(data.substr(0, 3));
    data.remove_prefix(3);
  }
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back({std::string(data.substr(pos)), ""});
      break;
    }
    size_t end = (nl > pos && data[nl - 1] == '\r') ? nl - 1 : nl;
    lines.push_back(
        {std::string(data.substr(pos, end - pos)), std::string(data.substr(end, nl + 1 - end))});
    pos = nl + 1;
  }
  return lines;
}

// Index of the first section of that name, or -1.
int FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed p = Parse(lines[i].text);
    if (p.kind == Kind::Section && EqualsNoCase(p.name, section)) return static_cast<int>(i);
  }
  return -1;
}

// One level of matching quotes around a value is not part of it.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

bool ReadHost(const std::string& host, std::string& data, int& err) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  data.clear();
  // One allocation of the file's size, not a doubling string: memory stays that of the file.
  struct stat st;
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

bool ProfileIni::FailErrno(int err, const std::string& host) {
  files_.FailErrno(err, host);
  SetError(files_.ErrorCode(), files_.ErrorText());
  return false;
}

std::string ProfileIni::Read(std::string_view section, std::string_view key,
                             std::string_view defaultValue, std::string_view file) {
  ClearError();
  std::string fallback(defaultValue);
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.pop_back();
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
  // One pass over the bytes as read, without a copy of any line: the first section of that
  // name is searched, and its end ends the search.
  std::string_view rest(data);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::string_view wantSection = Trim(section);
  const std::string_view wantKey = Trim(key);
  bool inSection = false;
  bool sectionFound = false;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    Parsed p = Parse(line);
    if (p.kind == Kind::Section) {
      if (inSection) break;
      inSection = EqualsNoCase(p.name, wantSection);
      sectionFound = sectionFound || inSection;
    } else if (inSection && p.kind == Kind::Entry && EqualsNoCase(p.name, wantKey)) {
      return std::string(Unquote(p.value));
    }
  }
  Fail(win32::kFileNotFound, sectionFound ? "no entry" : "no section");
  return fallback;
}

bool ProfileIni::Write(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view file) {
  ClearError();
  section = Trim(section);
  key = Trim(key);
  // Names that would write lines reading back as something else: a line break anywhere, a "="
  // in a key, a key starting like a section header or a comment, a "]" ending a section early.
  auto breaks = [](std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
  };
  if (section.empty() || key.empty() || breaks(section) || breaks(key) || breaks(value) ||
      key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
      section.find(']') != std::string_view::npos)
    return Fail(win32::kInvalidParameter, "section, key or value not writable");

  std::string host;
  if (!files_.ToHost(file, host)) {
    SetError(files_.ErrorCode(), files_.ErrorText());
    return false;
  }
  // Write through a symbolic link to the file it names.
  char real[PATH_MAX];
  if (::realpath(host.c_str(), real) != nullptr) host = real;

  std::string data;
  bool existed = true;
  unsigned mode = 0;
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(win32::kAccessDenied, host + ": a directory");
    if ((st.st_mode & S_IWUSR) == 0) return Fail(win32::kAccessDenied, host + ": read-only");
    mode = st.st_mode & 07777;
    int err = 0;
    if (!ReadHost(host, data, err)) return FailErrno(err, host);
  } else if (errno == ENOENT) {
    existed = false;
    mode = DefaultFileMode();
  } else {
    return FailErrno(errno, host);
  }

  std::string bom;
  std::vector<Line> lines = SplitLines(data, bom);
  std::string eol = "\r\n";
  for (const auto& l : lines) {
    if (!l.ending.empty()) {
      eol = l.ending;
      break;
    }
  }
  std::string entry = std::string(key) + "=" + std::string(value);

  int s = FindSection(lines, section);
  if (s < 0) {
    if (!lines.empty()) {
      if (lines.back().ending.empty()) lines.back().ending = eol;
      if (Parse(lines.back().text).kind != Kind::Blank) lines.push_back({"", eol});
    }
    lines.push_back({"[" + std::string(section) + "]", eol});
    lines.push_back({entry, eol});
  } else {
    size_t end = s + 1;
    bool replaced = false;
    for (; end < lines.size(); ++end) {
      Parsed p = Parse(lines[end].text);
      if (p.kind == Kind::Section) break;
      if (!replaced && p.kind == Kind::Entry && EqualsNoCase(p.name, key)) {
        // The key keeps its spelling in the file; only the value changes.
        lines[end].text = std::string(p.name) + "=" + std::string(value);
        replaced = true;
      }
    }
    if (!replaced) {
      size_t last = end - 1;  // after the last non-blank line of the section
      while (last > static_cast<size_t>(s) && Parse(lines[last].text).kind == Kind::Blank) --last;
      if (lines[last].ending.empty()) lines[last].ending = eol;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), Line{entry, eol});
    }
  }

  std::string text = bom;
  for (const auto& l : lines) text += l.text + l.ending;
  return ReplaceFile(host, text, existed, mode);
}

bool ProfileIni::ReplaceFile(const std::string& host, const std::string& text, bool existed,
                             unsigned mode) {
  auto slash = host.find_last_of('/');
  std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  // The temporary name is the one every temporary file of ours takes ("zov", six characters,
  // ".tmp"), held locked while in use, so the next program removes what a killed one left.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = host.substr(0, slash + 1) + "zovXXXXXX.tmp";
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
  while (done < text.size() && err == 0) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  if (err == 0 && existed) {
    struct stat st;
    // Keep the owner when somebody else's file is rewritten (only possible with the rights).
    if (::stat(host.c_str(), &st) == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
      (void)::fchown(fd, st.st_uid, st.st_gid);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && ::rename(temp.c_str(), host.c_str()) != 0) err = errno;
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
