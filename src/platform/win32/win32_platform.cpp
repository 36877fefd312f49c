/*
 * Reads the arguments as UTF-8, answers the prefix questions that on Windows have nothing to
 * choose or check, and builds Win32Platform. Win32Platform owns one of each Windows adapter in
 * Impl and hands them out through a Platform built from Impl's members. Impl declares registry and
 * files before profile and shell, so those two are built after the members they are handed.
 */
#include "platform/win32/win32_platform.h"

#include "platform/win32/clock_win32.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/profile_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/shell_win32.h"
#include "platform/win32/win_text.h"

#include <vector>

// The C runtime's own parse of the command line (what wmain receives). Taking it here keeps the
// shell's library out of every program's start.
struct _startupinfo;
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand,
                                      _startupinfo* info);

namespace zov {

// The strings and pointers are static so that argv outlives this call; a second call rebuilds
// them, so only the latest argv stays usable.
void UseUtf8Arguments(int& argc, char**& argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int newMode = 0;
  // Wildcards are not expanded (expand is 0). On failure or a null list, argc and argv stay as
  // main got them, but the console is still set to UTF-8.
  if (__wgetmainargs(&count, &wide, &environment, 0, reinterpret_cast<_startupinfo*>(&newMode)) >=
          0 &&
      wide) {
    texts.clear();
    for (int i = 0; i < count; ++i) texts.push_back(win::Narrow(wide[i]));
    pointers.clear();
    for (auto& t : texts) pointers.push_back(t.data());
    // The list ends in a null pointer, as main's argv[argc] does.
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
  }
  ::SetConsoleOutputCP(CP_UTF8);
}

std::string PrefixChoice::Describe() const {
  return "this Windows (the system's registry and drives)";
}

// The flag is ignored; the empty error means the running system can always be used.
PrefixChoice ChoosePrefix(bool) {
  return {};
}

std::string PrefixHelp() {
  return "Paths are this Windows's own; the registry is its own too, as a 32-bit program such as\n"
         "the IDE sees it (HKLM\\SOFTWARE\\WOW6432Node on 64-bit Windows). The settings are kept\n"
         "in HKCU\\Software\\zov\\zovhttpssetup\\Config.\n";
}

std::string RegistryHelp() {
  return "  /reg:32, /reg:64  the 32-bit (default) or 64-bit view of the registry\n"
         "\n"
         "  The registry is this Windows's own; without /reg:64 it is seen as a 32-bit program\n"
         "  such as the IDE sees it.\n";
}

// The choice is ignored and userKey and machineKey stay empty, so this registry is the system's
// own keys in the view asked for.
std::unique_ptr<Registry> OpenPrefixRegistry(const PrefixChoice&, bool view64) {
  Win32RegistryOptions options;
  options.view64 = view64;
  return std::make_unique<Win32Registry>(options);
}

bool CheckPrefixRegistry(const PrefixChoice&, Registry&, std::string& error) {
  error.clear();
  return true;
}

struct Win32Platform::Impl {
  explicit Impl(const Win32Options& options)
      : registry(RegistryOptions(options)), profile(files), shell(registry, files) {}
  static Win32RegistryOptions RegistryOptions(const Win32Options& options) {
    Win32RegistryOptions r;
    r.view64 = options.view64;
    r.userKey = options.registryUserKey;
    r.machineKey = options.registryMachineKey;
    return r;
  }
  PrefixChoice prefix;
  Win32Registry registry;
  FilesWin32 files;
  ProfileWin32 profile;
  ShellWin32 shell;
  ClockWin32 clock;
};

// impl_ is declared before platform_, so the adapters exist when platform_ is built from them.
Win32Platform::Win32Platform(const Win32Options& options)
    : impl_(std::make_unique<Impl>(options)),
      platform_(std::make_unique<Platform>(
          Platform{impl_->registry, impl_->profile, impl_->files, impl_->shell, impl_->clock})) {}

Win32Platform::~Win32Platform() = default;

const PrefixChoice& Win32Platform::Prefix() const {
  return impl_->prefix;
}

// The running system needs no check, so this always succeeds.
bool Win32Platform::CheckPrefix(std::string& error) {
  error.clear();
  return true;
}

}  // namespace zov
