/*
 * Builds and writes Desktop Entry launcher files. DesktopEntryText joins the quoted exec arguments
 * and escapes each value, LauncherFileName gives the name, and the Xdg functions pick the folder
 * from the environment or the user-dirs file. WriteLauncherFile then makes the folder, sweeps our
 * leftover temporaries, and renames a fully written temporary over the target, so a reader sees
 * either the old file or the whole new one.
 */
#include "platform/posix/desktop_entry.h"

#include "platform/posix/files_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zov {

namespace {

// A value of type string: the escapes of the format for backslash and control characters.
std::string Escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// One argument of Exec: quoted, with ", `, $ and \ escaped inside the quotes and % doubled,
// so a path with spaces or such characters stays one argument and is never expanded.
std::string ExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out + "\"";
}

std::string Home() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string EnvFolder(const char* name, const std::string& fallback) {
  if (const char* v = std::getenv(name); v && *v == '/') return v;
  return fallback;
}

bool MakeFolders(const std::string& path) {
  // Each prefix that ends before a '/' is made, then the whole path; starting at 1 skips the root.
  // For "/a/b": "/a", then "/a/b". EEXIST counts as success.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string DesktopEntryText(const DesktopEntry& e) {
  std::string exec;
  for (const std::string& arg : e.exec) exec += (exec.empty() ? "" : " ") + ExecArgument(arg);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + Escaped(e.name) + "\n";
  if (!e.comment.empty()) text += "Comment=" + Escaped(e.comment) + "\n";
  // The quoted Exec line is escaped once more, so a backslash added by ExecArgument is doubled in
  // the file: the argument a"b becomes "a\"b", written as Exec="a\\"b".
  text += "Exec=" + Escaped(exec) + "\n";
  if (!e.path.empty()) text += "Path=" + Escaped(e.path) + "\n";
  if (!e.icon.empty()) text += "Icon=" + Escaped(e.icon) + "\n";
  text += "Terminal=false\n";
  return text;
}

std::string LauncherFileName(std::string_view name) {
  std::string out = "zovsetup";
  // Starting with dash set gives the first kept character its "-"; a trailing separator adds
  // nothing. "My App 2" gives "zovsetup-my-app-2.desktop".
  bool dash = true;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash) out.push_back('-');
      out.push_back(static_cast<char>(c));
      dash = false;
    } else if (c >= 'A' && c <= 'Z') {
      if (dash) out.push_back('-');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      dash = false;
    } else {
      dash = true;
    }
  }
  return out + ".desktop";
}

std::string XdgDesktopFolder() {
  const std::string home = Home();
  const std::string config = EnvFolder("XDG_CONFIG_HOME", home + "/.config");
  // The user's choice, in the form the user-dirs tool writes: XDG_DESKTOP_DIR="$HOME/Desktop".
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    // Only a line that starts with the key and ends with a quote counts. "$HOME/Schreibtisch"
    // becomes home + "/Schreibtisch". A value that is not absolute or contains ".." is passed
    // over.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/' && value.find("..") == std::string::npos) return value;
  }
  return home + "/Desktop";
}

std::string XdgApplicationsFolder() {
  return EnvFolder("XDG_DATA_HOME", Home() + "/.local/share") + "/applications";
}

bool WriteLauncherFile(const std::string& folder, const std::string& fileName,
                       const std::string& text, bool executable, std::string& error) {
  if (!MakeFolders(folder)) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string target = folder + "/" + fileName;
  // The temporary name every program of ours uses: what a killed run left here is swept now,
  // and by the removal of a launcher.
  RemoveHostTemporaries(folder);
  std::string temp;
  const int fd = OpenHostTemporary(folder, temp);
  if (fd < 0) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  // mkostemps makes the file readable only by its owner, so the mode is set here: 0755 when the
  // launcher must be executable, else 0644.
  bool ok = ::fchmod(fd, executable ? 0755 : 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried without counting; a zero-byte write ends the loop as a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The descriptor is closed whatever happened, and an error that close reports also fails the
  // write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  // On any failure the temporary name is removed, so only the old target or nothing remains.
  if (!ok) {
    error = target + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace zov
