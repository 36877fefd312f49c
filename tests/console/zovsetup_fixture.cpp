/*
 * Launches the real zovsetup binary as a child process inside a test platform's private registry,
 * drive map and home folder, captures its merged output and exit status, and can kill it at a
 * chosen moment. A suite-wide PublishedToolkit writes a small toolkit on the host. It then has
 * zovserve make a certificate, publish that toolkit for c11 and serve it. SetUpTestSuite creates
 * it once and TearDownTestSuite deletes it, so every test in the suite shares one server and one
 * published tree. A test that needs the server calls UseServer first, which writes the server
 * address, the CA file and the IDE root into its own platform's registry.
 */
#include "zovsetup_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

// Spawn reads the parent's environment only to copy a few variables over; the child otherwise gets
// an environment built from scratch.
extern char** environ;

namespace zov::test {

namespace fs = std::filesystem;

// Non-null only between SetUpTestSuite and TearDownTestSuite.
PublishedToolkit* ZovsetupTest::published_ = nullptr;

// The steps must run in this order: the files exist before publishing, and the certificate and the
// tree exist before serving. Any failing step throws, so the suite gets no toolkit.
PublishedToolkit::PublishedToolkit() {
  // Three folders and a file of the toolkit folder itself: publish splits them into six.
  const std::string t = dir_ / "toolkit";
  WriteHostFile(t + "/readme.txt", "ZOV test toolkit\r\n");
  for (int i = 1; i <= 4; ++i) {
    // Sizes differ per file: for i = 3 the template body is its header line plus 9000 't' bytes,
    // and qnl3.clw gets 6000 'c' bytes.
    WriteHostFile(t + "/template/win/zov" + std::to_string(i) + ".tpw",
                  "#TEMPLATE(Zov" + std::to_string(i) + ")\r\n" + std::string(3000 * i, 't'));
    WriteHostFile(t + "/libsrc/win/qnl" + std::to_string(i) + ".clw",
                  "  MEMBER()\r\n" + std::string(2000 * i, 'c'));
  }
  WriteHostFile(t + "/accessory/bin/notes.txt", "notes\r\n");
  WriteHostFile(t + "/accessory/qnl/html/index.html", "<p>index</p>\r\n");
  WriteHostFile(t + "/data/options/clarion-tools.xml",
                "<Tools><Tool Command=\"c:\\c11\\accessory\\bin\\qnlcmp.exe\"/></Tools>\r\n");
  // A 22-byte file: four signature bytes and 18 zero bytes.
  WriteHostFile(dir_ / "updates/zovcert.zip", "PK\x05\x06" + std::string(18, '\0'));
  WriteHostFile(dir_ / "updates/zovtodo.txt", "pending: nothing\r\n");
  if (RunZovserve({"cert", "--out", dir_ / "cert"}) != 0) throw std::runtime_error("zovserve cert");
  if (!Publish()) throw std::runtime_error("zovserve publish");
  // Listening on port 0 lets the system pick a free port; tests read the real address back through
  // Server().BaseUrl().
  if (!server_.Start({"--root", Tree(), "--cert", dir_ / "cert", "--listen", "127.0.0.1:0"}))
    throw std::runtime_error("zovserve serve");
}

// Runs before either member is destroyed, so the server stops while its tree and certificate still
// exist.
PublishedToolkit::~PublishedToolkit() {
  server_.Stop();
}

// Change relies on publishing over the same tree again; any nonzero zovserve exit gives false.
bool PublishedToolkit::Publish() {
  return RunZovserve({"publish", "--release", "c11", "--from", Toolkit(), "--out", Tree(),
                      "--version", "28A.01.02", "--updates", dir_ / "updates"}) == 0;
}

// Writes into the toolkit source, not the published tree, so clients see the new content only
// after the republish succeeds.
void PublishedToolkit::Change(const std::string& relative, const std::string& data) {
  WriteHostFile(Toolkit() + "/" + relative, data);
  if (!Publish()) throw std::runtime_error("zovserve publish");
}

// Paths are relative to the toolkit folder and use '/' on every host, e.g.
// "template/win/zov1.tpw". The directory iterator's order is unspecified, so callers must not rely
// on it.
std::vector<std::pair<std::string, std::string>> PublishedToolkit::Files() const {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path root = Toolkit();
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.emplace_back(e.path().lexically_relative(root).generic_string(),
                       ReadHostFile(e.path().string()));
  return out;
}

void ZovsetupTest::SetUpTestSuite() {
  // Made once per suite, so certificate generation, publishing and server start are paid only
  // once.
  published_ = new PublishedToolkit;
}

void ZovsetupTest::TearDownTestSuite() {
  delete published_;
  published_ = nullptr;
}

// gtest builds a new fixture for each test, so each test starts with a fresh platform_ and store_.
ZovsetupTest::ZovsetupTest() {
  // An IDE root as the IDE installs it: the toolkit's template INI goes into accessory\\bin.
  fs::create_directories(platform_.Root() + "/d/clarion11/accessory/bin");
}

// All three writes go to this test's own platform registry. Only the server and CA file are shared
// across tests.
void ZovsetupTest::UseServer() {
  store_.PutSetting("Config", "ServerUrl", published_->Server().BaseUrl());
  store_.PutSetting("Config", "ExtraCaFile", published_->Ca());
  platform_.GetRegistry().WriteString(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11",
                                      "root", "d:\\clarion11\\");
}

RunResult ZovsetupTest::Run(const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv) {
  return Spawn(args, extraEnv, nullptr);
}

RunResult ZovsetupTest::RunKilled(const std::vector<std::string>& args, const KillAt& at) {
  return Spawn(args, {}, &at);
}

// Starts zovsetup with stdin on /dev/null, stdout and stderr sharing one pipe, and the working
// folder root/c. It then reads the pipe until end of file, kills the child at the KillAt deadline
// if one is given, and finally reaps it.
RunResult ZovsetupTest::Spawn(const std::vector<std::string>& args,
                              const std::vector<std::string>& extraEnv, const KillAt* kill) {
  RunResult result;
  int fds[2];
  // O_CLOEXEC keeps the pipe ends out of the child except through the dup2 actions, so the read
  // end reaches end of file once the child's copies close. On failure exitCode stays -1.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const std::string root = platform_.Root();
  std::vector<std::string> env = {"ZOV_REGISTRY_DIR=" + root + "/registry",
                                  "ZOV_DOSDEVICES=" + root + "/dosdevices", "HOME=" + root + "/c",
                                  "XDG_CONFIG_HOME=" + root + "/c/.config",
                                  "XDG_DATA_HOME=" + root + "/c/.local/share",
                                  // No Windows runner or desktop opener: what the steps
                                  // start fails at once, and says so.
                                  "PATH=" + root + "/c/nobin"};
  // Copies only sanitizer options and TMPDIR, so sanitizer builds keep their settings and nothing
  // else from the parent leaks in.
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("UBSAN_OPTIONS=", 0) == 0 ||
        v.rfind("LSAN_OPTIONS=", 0) == 0 || v.rfind("TMPDIR=", 0) == 0)
      env.push_back(v);
  }
  // Appended without checking names, so an extra entry whose name is already set appears twice in
  // envp.
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> all{ZOVSETUP_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of all and env, so neither vector may change before
  // posix_spawn returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // addchdir_np is a non-POSIX extension of the C library.
  posix_spawn_file_actions_addchdir_np(&actions, (root + "/c").c_str());
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, ZOVSETUP_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end is what lets read return 0 after the child exits; with it open,
  // the loop would never end.
  close(fds[1]);
  // A failed spawn returns with exitCode -1 and no output.
  if (spawned != 0) {
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  using Clock = std::chrono::steady_clock;
  // Without a marker the delay counts from the start.
  std::optional<Clock::time_point> deadline;
  // With a marker, the deadline stays empty until the marker shows up in the output.
  if (kill && kill->marker.empty()) deadline = Clock::now() + kill->delay;
  bool killed = false;
  const Clock::time_point started = Clock::now();
  for (;;) {
    // -1 makes poll wait without limit when no deadline is pending or the child is already killed.
    int timeout = -1;
    if (deadline && !killed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
      // After the kill the loop keeps reading until the pipe closes, so output written before the
      // kill is still captured.
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        killed = true;
        continue;
      }
      // Rounded up so poll never wakes before the deadline: 2500 µs left gives a 3 ms timeout.
      timeout = static_cast<int>((left.count() + 999) / 1000);
      // Short waits are spun out in small steps rather than rounded to a millisecond.
      if (left.count() < 2000) {
        // For example, 1500 µs left is slept exactly; the next pass finds left <= 0 and kills.
        std::this_thread::sleep_for(left);
        continue;
      }
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout);
    // An interrupted poll is retried. Any other poll error falls through to read, whose failure
    // ends the loop.
    if (ready < 0 && errno == EINTR) continue;
    // A timeout only means the deadline may have come; the top of the loop checks it again.
    if (ready == 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    // End of file, once all writers have closed, or a read error ends the loop.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
    // The search covers all output so far, so a marker split across two reads is still found. Only
    // the first match sets the deadline.
    if (kill && !deadline && result.output.find(kill->marker) != std::string::npos)
      deadline = Clock::now() + kill->delay;
    // Each watched text is timed once, at the read that first completes it. This is when the text
    // arrived, which can be later than when it was written.
    if (kill)
      for (const std::string& w : kill->watch)
        if (!result.seen.count(w) && result.output.find(w) != std::string::npos)
          result.seen[w] =
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  }
  close(fds[0]);
  int status = 0;
  // Signal deaths follow the shell convention: SIGKILL gives 128 + 9 = 137. If waitpid fails,
  // exitCode stays -1.
  if (waitpid(pid, &status, 0) == pid)
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace zov::test
