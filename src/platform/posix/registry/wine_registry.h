#pragma once
// The registry of a Wine prefix, reached through our helper program zovwinereg.exe that runs
// inside the prefix under `wine` and calls the Win32 registry functions. The prefix's own server
// locks and saves the hives, so programs running in the prefix see every change at once.
//
// One helper process serves the object for its whole life: it is started on the first request
// (or by Start) and ends when the object goes. A request is one round trip over the helper's
// standard input and output (frames of wine_wire.h).
//
// Semantics are the prefix's own: names are case-insensitive, values keep their type, and
// HKEY_CLASSES_ROOT is what the prefix makes of it (Wine 8: the machine's Software\Classes).
// Keys are seen as a 32-bit Windows program sees them, like the IDE and the toolkit: on a 64-bit
// prefix HKEY_LOCAL_MACHINE\Software is the prefix's Software\Wow6432Node.
//
// Failures. When Wine is missing, the helper cannot be found or started, or it stops answering,
// every operation fails with error 109 (broken pipe) and one text that names the prefix and the
// fix; the helper is not started again.
#include <memory>
#include <string>

#include "platform/registry.h"

namespace zov {

struct RegistryOutcome;

struct WineRegistryOptions {
  std::string prefix;         // host folder of the Wine prefix
  std::string helper;         // host path of zovwinereg.exe
  std::string wine = "wine";  // the program loader, looked up on PATH unless it holds a '/'
  bool view64 = false;        // the 64-bit view instead of a 32-bit program's
  // Longest wait for the helper's first answer (a prefix update can take minutes) and for
  // every later one.
  int startSeconds = 300;
  int requestSeconds = 60;
  // Most a change group keeps for undoing; a change that would need more is refused unmade.
  size_t undoBytes = 64u << 20;
};

class WineRegistry : public Registry {
 public:
  static constexpr const char* kHelperName = "zovwinereg.exe";

  explicit WineRegistry(WineRegistryOptions options);
  ~WineRegistry() override;
  WineRegistry(const WineRegistry&) = delete;
  WineRegistry& operator=(const WineRegistry&) = delete;

  // Starts the helper unless it runs already. False, with the error, when it cannot.
  bool Start();
  const std::string& Prefix() const;

  bool Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) override;
  bool Write(Hive hive, std::string_view key, std::string_view name,
             const RegValue& value) override;
  bool CreateKey(Hive hive, std::string_view key) override;
  bool KeyExists(Hive hive, std::string_view key) override;
  bool DeleteValue(Hive hive, std::string_view key, std::string_view name) override;
  bool DeleteKey(Hive hive, std::string_view key) override;
  std::vector<std::string> SubKeys(Hive hive, std::string_view key) override;
  std::vector<RegNamedValue> Values(Hive hive, std::string_view key) override;
  // Wine keeps no transactions: while a group is open the adapter keeps what each change of the
  // hive replaces (values, created keys, deleted subtrees; at most undoBytes), and
  // EndChanges(hive, false) puts it back. Other programs see the changes as they are made.
  bool BeginChanges(Hive hive) override;
  bool EndChanges(Hive hive, bool keep) override;

 private:
  struct Impl;
  bool Report(const RegistryOutcome& o);
  std::unique_ptr<Impl> impl_;
};

// Registry data as Windows stores it, and back: REG_SZ and REG_EXPAND_SZ become UTF-16LE with a
// terminating zero, REG_MULTI_SZ UTF-16LE with its zeros, every other type stays as it is.
std::string WindowsValueData(const RegValue& value);
RegValue ValueFromWindows(uint32_t type, std::string_view data);

// The full path of a program: the name itself when it holds a '/' and can be run, else the first
// match on PATH; empty when there is none.
std::string FindProgramOnPath(const std::string& name);

}  // namespace zov
