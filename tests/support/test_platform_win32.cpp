// The Windows test platform: the real Windows adapters, a registry of the test's own (keys
// below HKEY_CURRENT_USER that the registry adapter takes for the user's and the machine's)
// and the drives c: and d: in the test's temporary folder.
#include "support/test_platform.h"

// clang-format off
#include <windows.h>
// clang-format on
#undef CreateDirectory
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SearchPath

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "platform/win32/win32_platform.h"
#include "support/drive_map_files.h"

namespace zov::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTestKey = "Software\\ZovTestPlatform";

// A key of this platform's, unique in the process and among the programs side by side.
std::string NewKeyName() {
  static std::atomic<int> count{0};
  return std::string(kTestKey) + "\\" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++count);
}

std::wstring Wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());  // the key names are ASCII
}

void MakeKey(const std::string& path) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("TestPlatform: cannot make the registry key " + path);
  ::RegCloseKey(key);
}

Win32Options Options(const std::string& keys) {
  // Every Windows has these keys; a change group checks that Software may be written.
  ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(keys).c_str());
  MakeKey(keys + "\\User\\Software");
  MakeKey(keys + "\\Machine\\Software\\Classes");
  Win32Options o;
  o.registryUserKey = keys + "\\User";
  o.registryMachineKey = keys + "\\Machine";
  return o;
}

}  // namespace

struct TestPlatform::Impl {
  Impl(const std::string& root, const std::string& keyName)
      : keys(keyName),
        win(Options(keys)),
        map(std::make_shared<DriveMap>(root, "cd")),
        files(win->GetFiles(), map),
        profile(win->GetProfile(), files),
        shell(win->GetShell(), files) {}
  ~Impl() {
    // The registry adapter has let go of its keys once the platform is gone.
    win.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(keys).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, Wide(keys).c_str());
  }

  std::string keys;
  struct Owned {
    explicit Owned(const Win32Options& o) : p(std::make_unique<Win32Platform>(o)) {}
    Win32Platform* operator->() { return p.get(); }
    void reset() { p.reset(); }
    std::unique_ptr<Win32Platform> p;
  };
  Owned win;
  std::shared_ptr<DriveMap> map;
  DriveMapFiles files;
  DriveMapProfile profile;
  DriveMapShell shell;
};

TestPlatform::TestPlatform() {
  const std::string& root = temp_.Path();
  fs::create_directories(root + "/c");
  fs::create_directories(root + "/d");
  impl_ = std::make_unique<Impl>(fs::absolute(fs::path(root)).string(), NewKeyName());
  if (!impl_->files.SetCurrentDirectory("c:\\"))
    throw std::runtime_error("TestPlatform: cannot enter c:\\");
  platform_ = std::make_unique<Platform>(
      Platform{impl_->win->GetRegistry(), impl_->profile, impl_->files, impl_->shell, clock_});
}

TestPlatform::~TestPlatform() {
  platform_.reset();
  impl_.reset();
}

std::string TestPlatform::Host(std::string_view windowsPath) {
  std::string host;
  if (!impl_->files.ToHost(windowsPath, host)) return {};
  return host;
}

void TestPlatform::LockMachineHive() {
  // Windows refuses a user without administrator rights through the keys' security, which a
  // test cannot take from itself; the tests that need it run on Linux.
  throw std::runtime_error("TestPlatform: the machine's keys cannot be locked on Windows");
}

}  // namespace zov::test
