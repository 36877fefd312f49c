/*
 * Reads and writes the registry of a Wine prefix through a helper program that runs under wine and
 * talks with us over its standard input and output in length-prefixed frames. Each public
 * WineRegistry method takes the mutex, clears the last error, and for changes first lets
 * RegistryUndo record what will be replaced. It then sends one request through Impl::Call and
 * turns the helper's Windows status into an error code and message with KeyOutcome or
 * ValueOutcome. The helper starts on the first call, after a Hello exchange that must agree on the
 * protocol number. Once the helper fails, the registry stays failed: every later call returns
 * kBrokenPipe with the same stored text. Key and value names travel as UTF-16 little-endian bytes.
 */
#include "platform/posix/registry/wine_registry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/registry/sqlite_registry.h"
#include "platform/posix/registry/wine_wire.h"
#include "platform/registry_undo.h"
#include "platform/utf8.h"

// The process environment, copied for the helper in Spawn.
extern char** environ;

namespace zov {

namespace {

using Clock = std::chrono::steady_clock;
using winereg::FrameReader;
using winereg::FrameWriter;
using winereg::kMaxFrame;
using winereg::Op;

constexpr int kBrokenPipe = win32::kBrokenPipe;

// The empty name is a key's default value, shown as (Default); any other name is quoted, e.g. Path
// becomes "Path".
std::string ValueLabel(std::string_view name) {
  return name.empty() ? std::string("(Default)") : "\"" + std::string(name) + "\"";
}

// Names keep bytes that are not UTF-8 (as lone surrogates), so they come back as they went.
std::string NameBytes(std::string_view utf8) {
  std::u16string w = Utf8ToUtf16(utf8, true);
  // Each UTF-16 unit becomes two bytes, low byte first, so u'A' (0x0041) becomes 0x41 0x00.
  std::string out(2 * w.size(), '\0');
  for (size_t i = 0; i < w.size(); ++i) {
    out[2 * i] = static_cast<char>(w[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(w[i] >> 8);
  }
  return out;
}

// The reverse of the byte layout above: each pair of bytes is one unit, low byte first; an odd
// last byte is dropped because the size is halved and rounded down, e.g. 5 bytes give 2 units.
std::u16string Utf16FromBytes(std::string_view bytes) {
  std::u16string w(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return w;
}

// Uses the same flag as NameBytes, so a name read back from the helper matches the one that was
// written.
std::string NameFromBytes(std::string_view bytes) {
  return Utf16ToUtf8(Utf16FromBytes(bytes), true);
}

}  // namespace

// A name containing a slash is only checked for execute permission. Otherwise each PATH entry is
// tried in order and the first regular, executable file wins; an empty entry means the current
// folder. Without PATH a fixed default list is searched. Returns an empty string when nothing is
// found.
std::string FindProgramOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  // The <= also visits an empty entry after a final colon: for "/a:" this tries "/a/name" and then
  // "./name".
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(pos, end - pos));
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
    pos = end + 1;
  }
  return {};
}

namespace {

// Short English text for a Windows status, used inside messages; unknown codes are shown by
// number.
std::string Win32Text(int code) {
  switch (code) {
    case win32::kFileNotFound:
      return "not found";
    case win32::kAccessDenied:
      return "access is denied";
    case win32::kInvalidData:
      return "the data is invalid";
    case win32::kInvalidParameter:
      return "the parameter is incorrect";
    case win32::kMoreData:
      return "the data is too large to pass";
    default:
      return "Windows error " + std::to_string(code);
  }
}

}  // namespace

// Converts a value to the bytes Windows stores. Sz and ExpandSz become UTF-16LE plus one zero
// unit, so "ab" gives 61 00 62 00 00 00 (6 bytes). MultiSz is converted unchanged because its data
// already holds its zeros. Every other type passes through as raw bytes.
std::string WindowsValueData(const RegValue& value) {
  std::u16string w;
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      w = Utf8ToUtf16(value.data);
      w.push_back(u'\0');
      break;
    case RegType::MultiSz:
      w = Utf8ToUtf16(value.data);  // its zeros are the separators and the end
      break;
    default:
      return value.data;
  }
  std::string out(2 * w.size(), '\0');
  for (size_t i = 0; i < w.size(); ++i) {
    out[2 * i] = static_cast<char>(w[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(w[i] >> 8);
  }
  return out;
}

// The reverse of WindowsValueData. Strings lose every trailing zero unit, so "ab\0\0" reads back
// as "ab". MultiSz keeps its zeros, and other types keep their bytes unchanged.
RegValue ValueFromWindows(uint32_t type, std::string_view data) {
  RegValue v{static_cast<RegType>(type), {}};
  switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz: {
      std::u16string w = Utf16FromBytes(data);
      while (!w.empty() && w.back() == u'\0') w.pop_back();
      v.data = Utf16ToUtf8(w);
      break;
    }
    case RegType::MultiSz:
      v.data = Utf16ToUtf8(Utf16FromBytes(data));
      break;
    default:
      v.data.assign(data);
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// The helper process

class HelperProcess {
 public:
  // Destruction runs Stop, so the helper is asked to end and is killed if it has not ended within
  // five seconds.
  ~HelperProcess() { Stop(); }

  // Starts `wine helper` with the prefix; `why` says what failed.
  bool Spawn(const WineRegistryOptions& o, std::string& why, std::string& fix) {
    const std::string wine = FindProgramOnPath(o.wine);
    if (wine.empty()) {
      why = "Wine is not installed (no \"" + o.wine + "\" on PATH)";
      fix =
          "Install Wine (Debian: apt-get install wine wine64), or set ZOV_PREFIX=own to use "
          "our own prefix.";
      return false;
    }
    struct stat st;
    // The helper must exist as a regular file before wine is run, so a missing helper gets its own
    // message instead of a vague wine failure.
    if (::stat(o.helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      why = "the registry helper " + o.helper + " is missing";
      fix =
          "Build the programs with the MinGW-w64 cross compiler installed (Debian: "
          "g++-mingw-w64-x86-64), which makes the helper next to them, or set ZOV_PREFIX=own.";
      return false;
    }
    // From here on, this advice goes with every failure: pipes, spawning, and the Hello exchange
    // in EnsureStarted.
    fix = "Check that Wine runs programs in this prefix (WINEPREFIX=" + o.prefix +
          " wine cmd /c ver), or set ZOV_PREFIX=own to use our own prefix.";

    // toHelper carries requests to the helper's standard input and fromHelper carries replies back
    // from its standard output. O_CLOEXEC keeps the raw pipe ends out of the child; the dup2
    // copies at 0 and 1 do not inherit that flag.
    int toHelper[2], fromHelper[2];
    if (::pipe2(toHelper, O_CLOEXEC) != 0) return SysFail("pipe", why);
    if (::pipe2(fromHelper, O_CLOEXEC) != 0) {
      ::close(toHelper[0]);
      ::close(toHelper[1]);
      return SysFail("pipe", why);
    }
    // An unnamed temporary file collects wine's error output for WineSaid; when none can be made,
    // error output goes to /dev/null.
    errFd_ = OpenTempFile();

    // The environment of the helper: ours with the prefix named, and Wine's debug output off
    // unless asked for.
    std::vector<std::string> env;
    bool debugSet = false;
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      // Any inherited WINEPREFIX is dropped so the option's prefix is the only one. A WINEDEBUG
      // the user set is kept; otherwise -all is added.
      if (entry.rfind("WINEPREFIX=", 0) == 0) continue;
      if (entry.rfind("WINEDEBUG=", 0) == 0) debugSet = true;
      env.emplace_back(entry);
    }
    env.push_back("WINEPREFIX=" + o.prefix);
    if (!debugSet) env.emplace_back("WINEDEBUG=-all");
    std::vector<char*> envp;
    // envp points into the strings of env, so env must stay alive until posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = wine, arg1 = o.helper;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toHelper[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromHelper[1], 1);
    if (errFd_ >= 0)
      posix_spawn_file_actions_adddup2(&actions, errFd_, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, wine.c_str(), &actions, nullptr, argv, envp.data());
    // Our copies of the child's pipe ends are closed whether or not the spawn worked, so
    // end-of-file is seen on out_ once the helper exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    if (rc != 0) {
      // With pid_ at -1, Stop and Exited treat the process as already gone.
      pid_ = -1;
      ::close(toHelper[1]);
      ::close(fromHelper[0]);
      // posix_spawn returns its error number instead of setting errno, so rc is what gets
      // translated.
      why = "\"" + wine + "\" could not be started: " + std::strerror(rc);
      return false;
    }
    // Both of our ends become non-blocking, so Send and Receive can poll against a deadline
    // instead of blocking forever on a silent helper.
    in_ = toHelper[1];
    out_ = fromHelper[0];
    ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // Sends one frame and reads the reply's payload before the deadline.
  bool Exchange(const std::string& frame, std::string& reply, Clock::time_point deadline,
                std::string& why) {
    if (!Send(frame, deadline, why)) return false;
    char head[4];
    // A reply is a 4-byte length read with LoadU32, followed by that many payload bytes; a length
    // above kMaxFrame ends the exchange.
    if (!Receive(head, 4, deadline, why)) return false;
    uint32_t n = winereg::LoadU32(reinterpret_cast<unsigned char*>(head));
    if (n > kMaxFrame) {
      why = "the helper sent a reply of " + std::to_string(n) + " bytes, more than a frame holds";
      return false;
    }
    // Memory follows the bytes that arrive, not the length announced.
    reply.clear();
    // The buffer grows 64 KiB at a time, so a helper that announces 10 MB but sends 100 bytes
    // before dying costs at most one chunk.
    constexpr size_t kChunk = 64 * 1024;
    while (reply.size() < n) {
      size_t start = reply.size();
      size_t want = std::min<size_t>(kChunk, n - start);
      reply.resize(start + want);
      if (!Receive(reply.data() + start, want, deadline, why)) return false;
    }
    return true;
  }

  // What Wine wrote on its error output, last lines first cut to a readable length.
  std::string WineSaid() const {
    // Only the last 600 bytes are read, e.g. bytes 400 to 999 of a 1000-byte file. pread does not
    // depend on the file offset, and line breaks and tabs become spaces so the text fits in one
    // message.
    if (errFd_ < 0) return {};
    off_t size = ::lseek(errFd_, 0, SEEK_END);
    if (size <= 0) return {};
    off_t from = size > 600 ? size - 600 : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    ssize_t got = ::pread(errFd_, text.data(), text.size(), from);
    if (got <= 0) return {};
    text.resize(static_cast<size_t>(got));
    for (char& c : text)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // Ends the helper: the end of its input asks it to stop; one that does not is killed.
  void Stop() {
    // Closing in_ gives the helper end-of-file on its input. Exited is then polled every 5 ms for
    // up to five seconds and reaps the helper when it ends; a helper still running is killed and
    // reaped with a blocking waitpid. out_ and errFd_ are closed last, so WineSaid returns nothing
    // after Stop.
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
      auto until = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < until && !Exited())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!Exited()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
      }
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (errFd_ >= 0) ::close(errFd_);
    errFd_ = -1;
  }

  // Kills the helper at once (it stopped answering).
  void Kill() {
    // The SIGKILL comes first, so Stop's wait finds the process ended at once instead of waiting
    // out five seconds.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Stop();
  }

 private:
  // Reads errno, so it must be called directly after the call that failed.
  static bool SysFail(const char* what, std::string& why) {
    why = std::string(what) + ": " + std::strerror(errno);
    return false;
  }

  // O_TMPFILE gives a file with no name. Where that flag is refused, mkostemp followed by unlink
  // gives the same result. Returns -1 when both fail.
  static int OpenTempFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/zovwinereg-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
  }

  // True once the helper has ended (and is collected); records how.
  bool Exited() {
    // Collects the child without blocking. A waitpid error also counts as ended, but exitStatus_
    // is recorded only when the child itself was collected. After the first true result, pid_ is
    // -1 and every later call returns true.
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return false;
    if (r == pid_) exitStatus_ = status;
    pid_ = -1;
    return true;
  }

  // A pipe closes just before its process ends: give it a moment to be collected, so the
  // message can say how it ended.
  std::string EndReason(const char* otherwise) {
    // Waits up to two seconds for the helper to be collected. If it is still running, the caller's
    // own text is used instead.
    auto until = Clock::now() + std::chrono::seconds(2);
    while (!Exited() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pid_ > 0 ? otherwise : EndedText();
  }

  std::string EndedText() const {
    if (WIFEXITED(exitStatus_))
      return "the helper ended with exit status " + std::to_string(WEXITSTATUS(exitStatus_));
    if (WIFSIGNALED(exitStatus_))
      return "the helper was ended by signal " + std::to_string(WTERMSIG(exitStatus_));
    return "the helper ended";
  }

  // Waits up to a slice for the descriptor; checks the helper and the deadline between slices.
  bool Wait(int fd, short events, Clock::time_point deadline, std::string& why) {
    // Polls for at most 100 ms. True means "try the read or write again": either the descriptor is
    // ready, or the slice passed while the helper is alive and the deadline has not come. EINTR
    // counts as a passed slice.
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, 100);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return SysFail("poll", why);
    if (Exited()) {
      // A reply written just before the end may still be waiting in the pipe.
      p.revents = 0;
      // Only the event asked for counts; a POLLHUP alone is reported as the helper's end.
      if (::poll(&p, 1, 0) > 0 && (p.revents & events)) return true;
      why = EndedText();
      return false;
    }
    if (Clock::now() >= deadline) {
      why = "the helper did not answer in time";
      return false;
    }
    return true;
  }

  bool Send(const std::string& frame, Clock::time_point deadline, std::string& why) {
    if (in_ < 0) {
      why = "the helper is not running";
      return false;
    }
    // A helper that has gone makes a write fail with EPIPE; that must not end our program.
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // SIGPIPE is blocked for this thread during the writes. Whether one was already pending is
    // noted, so that afterwards only a SIGPIPE caused by our own write is consumed.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    bool ok = true, broken = false;
    size_t off = 0;
    // Partial writes move off forward. EAGAIN and EINTR wait for the pipe and retry until Wait
    // reports the end or the deadline.
    while (ok && off < frame.size()) {
      ssize_t n = ::write(in_, frame.data() + off, frame.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        ok = Wait(in_, POLLOUT, deadline, why);
      } else if (errno == EPIPE) {
        broken = true;
        ok = false;
        why = EndReason("the helper closed its input");
      } else {
        ok = SysFail("writing to the helper", why);
      }
    }
    // The pending SIGPIPE is taken with a zero timeout before the old mask is restored; otherwise
    // unblocking would deliver it.
    if (broken && !wasPending) {
      timespec zero{};
      while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
  }

  // Reads exactly n bytes; a read of 0 is end-of-file, meaning the helper closed its output or
  // ended.
  bool Receive(char* buf, size_t n, Clock::time_point deadline, std::string& why) {
    while (n > 0) {
      ssize_t got = ::read(out_, buf, n);
      if (got > 0) {
        buf += got;
        n -= static_cast<size_t>(got);
      } else if (got == 0) {
        why = EndReason("the helper closed its output");
        return false;
      } else if (errno == EAGAIN || errno == EINTR) {
        if (!Wait(out_, POLLIN, deadline, why)) return false;
      } else {
        return SysFail("reading from the helper", why);
      }
    }
    return true;
  }

  // pid_ is -1 when there is no child or it has been collected. in_ writes to the helper's input,
  // out_ reads its output, errFd_ holds its error output, and exitStatus_ is the waitpid status of
  // the collected child.
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, errFd_ = -1;
  int exitStatus_ = 0;
};

// ---------------------------------------------------------------------------------------------

// The error of a call that the helper answered with a status (or could not answer).
using Outcome = RegistryOutcome;

// A reply whose fields do not add up; reported as kInvalidData with its own text.
constexpr uint32_t kDamagedReply = 0xFFFF0001u;

// Supplies the raw operations RegistryUndo works through, each returning a Windows status. The
// public methods turn those statuses into errors.
struct WineRegistry::Impl : RawRegistry {
  // undo is given *this so it can read and restore through these same raw operations. options is
  // declared before undo, so options.undoBytes is set before undo is built.
  explicit Impl(WineRegistryOptions o) : options(std::move(o)), undo(*this, options.undoBytes) {}

  WineRegistryOptions options;
  std::mutex mutex;
  HelperProcess helper;
  // NotStarted lasts until the first call or Start. Failed is final: there is no restart, and
  // every call reports `failure`.
  enum class State { NotStarted, Running, Failed } state = State::NotStarted;
  std::string failure;  // the one text every call reports once the helper has failed
  // Wine keeps no transactions: the change groups keep what each change replaces.
  RegistryUndo undo;

  // WineSaid must be read before Kill, because Stop closes the error file. The message joins the
  // reason, Wine's last output and the advice.
  void Fail(std::string_view why, std::string_view fix) {
    failure = "The registry of the Wine prefix " + options.prefix +
              " cannot be reached: " + std::string(why) + ".";
    if (std::string said = helper.WineSaid(); !said.empty()) failure += " Wine said: " + said;
    if (!fix.empty()) failure += " " + std::string(fix);
    helper.Kill();
    state = State::Failed;
  }

  // state becomes Running before the Hello, so a failed Hello passes through Fail and ends as
  // Failed. A nonzero status, a short reply or a different protocol number all fail the start.
  bool EnsureStarted() {
    if (state == State::Running) return true;
    if (state == State::Failed) return false;
    std::string why, fix;
    if (!helper.Spawn(options, why, fix)) {
      Fail(why, fix);
      return false;
    }
    state = State::Running;
    std::string reply;
    FrameWriter hello;
    hello.U8(static_cast<uint8_t>(Op::Hello))
        .U32(winereg::kProtocol)
        .U8(static_cast<uint8_t>(options.view64 ? winereg::View::Bits64 : winereg::View::Bits32));
    auto deadline = Clock::now() + std::chrono::seconds(options.startSeconds);
    if (!helper.Exchange(hello.Take(), reply, deadline, why)) {
      Fail("the helper did not start (" + why + ")", fix);
      return false;
    }
    FrameReader r(reply);
    uint32_t status = 0, protocol = 0;
    if (!r.U32(status) || !r.U32(protocol) || status != 0 || protocol != winereg::kProtocol) {
      Fail("the helper speaks protocol " + std::to_string(protocol) + ", not " +
               std::to_string(winereg::kProtocol),
           "Rebuild the programs so that the helper next to them matches, or set ZOV_PREFIX=own.");
      return false;
    }
    return true;
  }

  // One request; the reply's payload after a successful status is left in `reply`. Returns the
  // Windows status, or kBrokenPipe when the helper cannot be reached.
  uint32_t Call(FrameWriter& request, std::string& reply) {
    if (!EnsureStarted()) return kBrokenPipe;
    std::string frame = request.Take();
    // An empty frame from Take is reported as kMoreData (too large to pass), and nothing is sent
    // to the helper.
    if (frame.empty()) return win32::kMoreData;
    std::string why;
    auto deadline = Clock::now() + std::chrono::seconds(options.requestSeconds);
    if (!helper.Exchange(frame, reply, deadline, why)) {
      Fail(why, "Check that Wine runs programs in this prefix, or set ZOV_PREFIX=own.");
      return kBrokenPipe;
    }
    // The first 4 payload bytes are the status; the callers read the rest from offset 4.
    if (reply.size() < 4) {
      Fail("the helper sent a reply without a status", "");
      return kBrokenPipe;
    }
    return winereg::LoadU32(reinterpret_cast<const unsigned char*>(reply.data()));
  }

  static FrameWriter Request(Op op, Hive hive, std::string_view key) {
    FrameWriter w;
    // The root byte is 0 for HKCU, 1 for HKLM and 2 for any other hive. The key goes through
    // SplitKey and JoinKey before it is sent as UTF-16LE.
    uint8_t root = hive == Hive::CurrentUser ? 0 : hive == Hive::LocalMachine ? 1 : 2;
    w.U8(static_cast<uint8_t>(op)).U8(root).Bytes(NameBytes(JoinKey(SplitKey(key))));
    return w;
  }

  // ---- the requests, each giving the helper's status ----

  uint32_t Simple(Op op, Hive hive, std::string_view key) {
    FrameWriter w = Request(op, hive, key);
    std::string reply;
    return Call(w, reply);
  }

  // After a zero status the payload must hold exactly a type and a data block; a short or overlong
  // payload gives kDamagedReply. out is set only on success.
  uint32_t ReadValue(Hive hive, std::string_view key, std::string_view name,
                     RegValue& out) override {
    FrameWriter w = Request(Op::Read, hive, key);
    w.Bytes(NameBytes(name));
    std::string reply;
    if (uint32_t status = Call(w, reply); status != 0) return status;
    FrameReader r(std::string_view(reply).substr(4));
    uint32_t type = 0;
    std::string_view data;
    if (!r.U32(type) || !r.Bytes(data) || !r.AtEnd()) return kDamagedReply;
    out = ValueFromWindows(type, data);
    return 0;
  }

  uint32_t WriteValue(Hive hive, std::string_view key, std::string_view name,
                      const RegValue& value) override {
    FrameWriter w = Request(Op::Write, hive, key);
    w.Bytes(NameBytes(name)).U32(static_cast<uint32_t>(value.type)).Bytes(WindowsValueData(value));
    std::string reply;
    return Call(w, reply);
  }

  uint32_t RemoveValue(Hive hive, std::string_view key, std::string_view name) override {
    FrameWriter w = Request(Op::DeleteValue, hive, key);
    w.Bytes(NameBytes(name));
    std::string reply;
    return Call(w, reply);
  }

  // The payload is a count followed by that many names. A name that fails to parse stops the loop
  // through Ok(), and AtEnd then catches both missing and extra bytes. Names are sorted by
  // RegistryFoldName; the stable sort keeps the helper's order for names that fold alike.
  uint32_t ListSubKeys(Hive hive, std::string_view key, std::vector<std::string>& names) override {
    names.clear();
    FrameWriter w = Request(Op::SubKeys, hive, key);
    std::string reply;
    if (uint32_t status = Call(w, reply); status != 0) return status;
    FrameReader r(std::string_view(reply).substr(4));
    uint32_t count = 0;
    // A missing count is read as 0, and AtEnd then judges the payload.
    if (!r.U32(count)) count = 0;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
      std::string_view name;
      if (r.Bytes(name)) names.push_back(NameFromBytes(name));
    }
    if (!r.AtEnd()) {
      names.clear();
      return kDamagedReply;
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return RegistryFoldName(a) < RegistryFoldName(b);
    });
    return 0;
  }

  // Same layout and checks as ListSubKeys, with a name, a type and data for each entry.
  uint32_t ListValues(Hive hive, std::string_view key,
                      std::vector<RegNamedValue>& values) override {
    values.clear();
    FrameWriter w = Request(Op::Values, hive, key);
    std::string reply;
    if (uint32_t status = Call(w, reply); status != 0) return status;
    FrameReader r(std::string_view(reply).substr(4));
    uint32_t count = 0;
    if (!r.U32(count)) count = 0;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
      std::string_view name, data;
      uint32_t type = 0;
      if (r.Bytes(name) && r.U32(type) && r.Bytes(data))
        values.push_back({NameFromBytes(name), ValueFromWindows(type, data)});
    }
    if (!r.AtEnd()) {
      values.clear();
      return kDamagedReply;
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const RegNamedValue& a, const RegNamedValue& b) {
                       return RegistryFoldName(a.name) < RegistryFoldName(b.name);
                     });
    return 0;
  }

  uint32_t FindKey(Hive hive, std::string_view key) override {
    return Simple(Op::KeyExists, hive, key);
  }
  uint32_t MakeKey(Hive hive, std::string_view key) override {
    return Simple(Op::CreateKey, hive, key);
  }
  uint32_t RemoveKey(Hive hive, std::string_view key) override {
    return Simple(Op::DeleteKey, hive, key);
  }

  // Status 0 is success, and kBrokenPipe carries the stored failure text. A damaged reply becomes
  // kInvalidData, and not-found names the missing key. Any other status becomes, e.g., "Writing to
  // <key> failed: access is denied." for 5.
  Outcome KeyOutcome(uint32_t status, Hive hive, std::string_view key,
                     std::string_view action) override {
    if (status == 0) return {};
    if (status == kBrokenPipe) return {kBrokenPipe, failure};
    if (status == kDamagedReply)
      return {win32::kInvalidData, "The registry helper sent a damaged reply."};
    if (status == win32::kFileNotFound)
      return {win32::kFileNotFound, "The registry key " + KeyText(hive, key) + " does not exist."};
    return {static_cast<int>(status), std::string(action) + " " + KeyText(hive, key) +
                                          " failed: " + Win32Text(static_cast<int>(status)) + "."};
  }

  // A missing value of an existing key is told apart from a missing key, as the message should.
  Outcome ValueOutcome(uint32_t status, Hive hive, std::string_view key, std::string_view name,
                       std::string_view action) {
    // Only a not-found status costs a second KeyExists request. If the key exists, the value is
    // missing; otherwise the missing key is reported.
    if (status == win32::kFileNotFound && Simple(Op::KeyExists, hive, key) == 0)
      return {win32::kFileNotFound, "The registry value " + ValueLabel(name) + " of " +
                                        KeyText(hive, key) + " does not exist."};
    return KeyOutcome(status, hive, key, action);
  }
};

// The helper is not started here; the first call or Start does that.
WineRegistry::WineRegistry(WineRegistryOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

WineRegistry::~WineRegistry() = default;

const std::string& WineRegistry::Prefix() const {
  return impl_->options.prefix;
}

// Starts the helper early so the caller learns of a failure before any registry call.
bool WineRegistry::Start() {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  if (impl_->EnsureStarted()) return true;
  SetError(kBrokenPipe, impl_->failure);
  return false;
}

// Sets the error only on failure. Every public method clears it first, so it always describes the
// latest call.
bool WineRegistry::Report(const RegistryOutcome& o) {
  if (!o.ok()) SetError(o.code, o.text);
  return o.ok();
}

bool WineRegistry::Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  return Report(impl_->ValueOutcome(impl_->ReadValue(hive, key, name, out), hive, key, name,
                                    "Reading a value of"));
}

bool WineRegistry::Write(Hive hive, std::string_view key, std::string_view name,
                         const RegValue& value) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  // The undo record gets the first say; if it fails, the write is never sent.
  if (!Report(impl_->undo.BeforeWrite(hive, key, name))) return false;
  return Report(
      impl_->KeyOutcome(impl_->WriteValue(hive, key, name, value), hive, key, "Writing to"));
}

bool WineRegistry::CreateKey(Hive hive, std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  if (!Report(impl_->undo.BeforeCreateKey(hive, key))) return false;
  return Report(impl_->KeyOutcome(impl_->Simple(Op::CreateKey, hive, key), hive, key, "Creating"));
}

// Returns false for any failure, not only a missing key; the error code tells which.
bool WineRegistry::KeyExists(Hive hive, std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  return Report(impl_->KeyOutcome(impl_->Simple(Op::KeyExists, hive, key), hive, key, "Opening"));
}

bool WineRegistry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  if (!Report(impl_->undo.BeforeDeleteValue(hive, key, name))) return false;
  return Report(impl_->ValueOutcome(impl_->RemoveValue(hive, key, name), hive, key, name,
                                    "Deleting a value of"));
}

bool WineRegistry::DeleteKey(Hive hive, std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  // A key that splits into nothing is the root. It is refused here with access denied, before the
  // undo record or the helper is involved.
  if (SplitKey(key).empty()) {
    SetError(win32::kAccessDenied,
             std::string("The root key ") + HiveName(hive) + " cannot be deleted.");
    return false;
  }
  if (!Report(impl_->undo.BeforeDeleteKey(hive, key))) return false;
  return Report(impl_->KeyOutcome(impl_->Simple(Op::DeleteKey, hive, key), hive, key, "Deleting"));
}

// An empty result also means failure, so callers tell an empty key from an error by the error
// state.
std::vector<std::string> WineRegistry::SubKeys(Hive hive, std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  std::vector<std::string> names;
  if (!Report(impl_->KeyOutcome(impl_->ListSubKeys(hive, key, names), hive, key, "Listing")))
    return {};
  return names;
}

std::vector<RegNamedValue> WineRegistry::Values(Hive hive, std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  std::vector<RegNamedValue> values;
  if (!Report(impl_->KeyOutcome(impl_->ListValues(hive, key, values), hive, key, "Listing")))
    return {};
  return values;
}

bool WineRegistry::BeginChanges(Hive hive) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  // HKLM has its own change group; every other hive shares HKCU's group, and each group can be
  // open only once.
  const Hive owner = hive == Hive::LocalMachine ? Hive::LocalMachine : Hive::CurrentUser;
  if (impl_->undo.IsOpen(owner)) {
    SetError(win32::kInvalidParameter, std::string("The registry hive ") + HiveName(owner) +
                                           " already has changes in progress.");
    return false;
  }
  // CheckWrite with an empty key asks the helper whether the hive can be written. Any status other
  // than broken pipe becomes access denied with that status's text. The group opens only after the
  // check passes.
  uint32_t status = impl_->Simple(Op::CheckWrite, hive, "");
  if (status == kBrokenPipe) return Report({kBrokenPipe, impl_->failure});
  if (status != 0) {
    SetError(win32::kAccessDenied,
             std::string("The registry hive ") + HiveName(hive) + " of the Wine prefix " +
                 impl_->options.prefix +
                 " cannot be written: " + Win32Text(static_cast<int>(status)) + ".");
    return false;
  }
  impl_->undo.Open(owner);
  return true;
}

bool WineRegistry::EndChanges(Hive hive, bool keep) {
  std::lock_guard lock(impl_->mutex);
  ClearError();
  // No request goes to the helper here; the group is ended by undo.Close, and its outcome is
  // reported like any other.
  return Report(impl_->undo.Close(hive, keep));
}

}  // namespace zov
