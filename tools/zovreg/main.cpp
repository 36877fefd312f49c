// zovreg: the emulated registry from the command line, in the manner of reg.exe.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_platform.h"
#include "platform/version.h"
#include "reg_file.h"
#include "reg_text.h"

namespace {

using zov::Registry;
using zov::RegNamedValue;
using zov::RegType;
using zov::RegValue;
using zov::reg::KeyName;

// Success and cancel messages go to stdout; kNotFound goes to stderr when a key or value is
// missing.
constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kCanceled = "The operation was canceled by the user.";
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";

constexpr const char* kUsage =
    "ZOVREG Operation [Parameter List]\n"
    "\n"
    "  Operation  [ QUERY | ADD | DELETE | EXPORT | IMPORT ]\n"
    "\n"
    "  zovreg query KEY [/v NAME | /ve] [/s]\n"
    "  zovreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  zovreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  zovreg export KEY FILE [/y]\n"
    "  zovreg import FILE\n"
    "  zovreg /? | --version\n"
    "\n"
    "  KEY    ROOT\\SubKey, ROOT one of HKCU, HKLM, HKCR, HKEY_CURRENT_USER,\n"
    "         HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT\n"
    "  /v     the value NAME        /ve   the default value (Default)\n"
    "  /va    all values of KEY     /s    query: the whole subtree;\n"
    "                                     add: the REG_MULTI_SZ separator (default \\0)\n"
    "  /t     REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_MULTI_SZ, REG_BINARY, REG_NONE\n"
    "  /d     the data: numbers in decimal or 0x hex, binary as hex digits\n"
    "  /f     no question before overwriting or deleting\n"
    "  /y     export: overwrite FILE without asking\n"
    "  FILE   a .reg file (\"Windows Registry Editor Version 5.00\")\n";

// The prefix shown comes from the same ChoosePrefix(false) call that main uses to open the
// registry.
void PrintUsage(std::ostream& out) {
  out << kUsage << zov::RegistryHelp()
      << "\n  Prefix in use: " << zov::ChoosePrefix(false).Describe() << "\n";
}

// Switches of one command: name -> takes an argument.
using SwitchSet = std::map<std::string, bool>;

// The positionals field is the exact count of non-switch arguments the command needs. Each entry
// in switches maps a lower-case switch name, without its slash or dash, to whether that switch
// consumes the next argument.
struct Command {
  const char* name;
  size_t positionals;
  SwitchSet switches;
};

// The table is built once, on first use. The same letter can mean different things per command: /s
// is a flag for query but takes a separator for add.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"query", 1, {{"v", true}, {"ve", false}, {"s", false}}},
      {"add", 1, {{"v", true}, {"ve", false}, {"t", true}, {"s", true}, {"d", true}, {"f", false}}},
      {"delete", 1, {{"v", true}, {"ve", false}, {"va", false}, {"f", false}}},
      {"export", 2, {{"y", false}}},
      {"import", 1, {}},
  };
  return commands;
}

// Flags are stored with an empty string, so Get returns "" both for an absent switch and for a
// flag; use Has to tell the two apart. The view64 field is set by /reg:64 under any command.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> switches;  // present switches; value for those with one
  bool view64 = false;
  bool Has(const std::string& s) const { return switches.count(s) > 0; }
  std::string Get(const std::string& s) const {
    auto it = switches.find(s);
    return it == switches.end() ? std::string() : it->second;
  }
};

// Fail returns exit code 1 so callers can write `return Fail(...)` directly.
int Fail(const std::string& text) {
  std::cerr << "ERROR: " << text << "\n";
  return 1;
}

// SyntaxError always exits with 1, and its text points the user at the per-command usage.
int SyntaxError(const std::string& command, const std::string& why) {
  std::cerr << "ERROR: Invalid syntax: " << why << ". Type \"zovreg " << command
            << " /?\" for usage.\n";
  return 1;
}

// Parses the arguments after the command. Returns an exit code when parsing ends the run.
std::optional<int> ParseArgs(const Command& cmd, int argc, char** argv, Args& args) {
  // Parsing starts at 2 because argv[1] is the operation that main has already matched. A /? ends
  // the run with exit code 0 before later arguments or the positional count are checked.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "/?" || arg == "-?") {
      PrintUsage(std::cout);
      return 0;
    }
    std::string sw;
    // Only text beginning with '/' or '-' and longer than one character is a switch candidate,
    // lower-cased so "/V" and "-v" both become "v".
    if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-'))
      sw = zov::reg::AsciiLower(arg.substr(1));
    // The view of a Wine prefix's registry; our own hives have one view only.
    if (sw == "reg:32" || sw == "reg:64") {
      args.view64 = sw == "reg:64";
      continue;
    }
    // Text that is not a switch of this command becomes a positional. For example, "/home/u/a.reg"
    // lowers to "home/u/a.reg", which is not in the table, so it is taken as a file name. Once
    // every positional slot is filled, any further unknown text is a syntax error.
    auto it = sw.empty() ? cmd.switches.end() : cmd.switches.find(sw);
    if (it == cmd.switches.end()) {
      // Not a switch of this command: a key or file name (host paths begin with '/').
      if (args.positional.size() >= cmd.positionals)
        return SyntaxError(cmd.name, "unexpected \"" + arg + "\"");
      args.positional.push_back(arg);
      continue;
    }
    // A repeated switch is rejected, but /reg:32 and /reg:64 skip this check, so the last of them
    // wins.
    if (args.Has(sw)) return SyntaxError(cmd.name, "/" + sw + " is given twice");
    if (it->second) {
      // A switch that takes a value consumes the next argument whatever it looks like, so "/d /f"
      // stores "/f" as the data.
      if (i + 1 >= argc) return SyntaxError(cmd.name, "/" + sw + " needs a value");
      args.switches[sw] = argv[++i];
    } else {
      args.switches[sw] = "";
    }
  }
  // The count is checked only after every argument is seen. The message depends on the command:
  // export needs two positionals, import a file, and the rest a key.
  if (args.positional.size() != cmd.positionals)
    return SyntaxError(cmd.name, cmd.positionals == 2 ? "a key and a file name are needed"
                                 : std::string(cmd.name) == "import" ? "a file name is needed"
                                                                     : "a key name is needed");
  return std::nullopt;
}

// ParseKey prints its own message, so callers only return 1 when it fails.
bool ParseKey(const std::string& text, KeyName& key) {
  if (zov::reg::ParseKeyName(text, key)) return true;
  std::cerr << "ERROR: Invalid key name \"" << text
            << "\": it must begin with HKCU, HKLM, HKCR, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE "
               "or HKEY_CLASSES_ROOT.\n";
  return false;
}

// End of input counts as No, and a newline is printed so the prompt line is ended. Trailing
// carriage returns and spaces are dropped so "Yes\r" passes, but leading spaces are kept, so " y"
// is No.
bool AskYes(const std::string& question) {
  std::cout << question << " " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  answer = zov::reg::AsciiLower(answer);
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  return answer == "y" || answer == "yes";
}

// An empty value name is the default value.
std::string DisplayName(const std::string& name) {
  return name.empty() ? "(Default)" : name;
}

void PrintValue(const RegNamedValue& v) {
  std::cout << "    " << DisplayName(v.name) << "    " << zov::reg::TypeName(v.value.type) << "    "
            << zov::reg::FormatData(v.value) << "\n";
}

// A key that cannot be found gives the usual message; any other failure its own text.
int RegistryFailure(Registry& registry) {
  // RegistryFailure relies on the registry still holding the error of the call that just failed,
  // so callers invoke it right after that call.
  if (registry.ErrorCode() == zov::win32::kFileNotFound) {
    std::cerr << kNotFound << "\n";
    return 1;
  }
  return Fail(registry.ErrorText());
}

// The exitCode argument is written only when the key is absent or the check fails.
bool KeyPresent(Registry& registry, const KeyName& key, int& exitCode) {
  if (registry.KeyExists(key.hive, key.path)) return true;
  exitCode = RegistryFailure(registry);
  return false;
}

// /s: every key of the subtree with its values (only the value /v or /ve when given).
bool QueryTree(Registry& registry, const KeyName& key, const std::optional<std::string>& only,
               int& matches) {
  // Values and SubKeys give no status of their own, so ErrorCode is checked after each call. The
  // walk is depth-first, parent before children, and the first failure stops it.
  auto values = registry.Values(key.hive, key.path);
  if (registry.ErrorCode() != 0) return false;
  std::vector<RegNamedValue> shown;
  for (auto& v : values)
    if (!only || zov::RegistryFoldName(v.name) == zov::RegistryFoldName(*only)) shown.push_back(v);
  // Without a filter, every key counts as one match plus its values: a key with 3 values adds 4.
  // With /v or /ve, keys lacking that value are not printed, and only the matching values count.
  if (!only || !shown.empty()) {
    std::cout << "\n" << key.Full() << "\n";
    for (const auto& v : shown) PrintValue(v);
    matches += static_cast<int>(shown.size()) + (only ? 0 : 1);
  }
  auto subKeys = registry.SubKeys(key.hive, key.path);
  if (registry.ErrorCode() != 0) return false;
  for (const auto& sub : subKeys)
    if (!QueryTree(registry, key.Child(sub), only, matches)) return false;
  return true;
}

int Query(Registry& registry, const Args& args) {
  KeyName key;
  if (!ParseKey(args.positional[0], key)) return 1;
  // An empty string in only means the default value, which differs from nullopt, meaning no
  // filter.
  if (args.Has("v") && args.Has("ve")) return SyntaxError("query", "/v and /ve exclude each other");
  std::optional<std::string> only;
  if (args.Has("v")) only = args.Get("v");
  if (args.Has("ve")) only = std::string();
  int code = 0;
  // The key is checked first so that a missing key gives kNotFound before the /s or single-value
  // paths run.
  if (!KeyPresent(registry, key, code)) return code;

  if (args.Has("s")) {
    int matches = 0;
    if (!QueryTree(registry, key, only, matches)) return RegistryFailure(registry);
    std::cout << "\nEnd of search: " << matches << " match(es) found.\n";
    return 0;
  }
  if (only) {
    RegValue value;
    if (!registry.Read(key.hive, key.path, *only, value)) return RegistryFailure(registry);
    // The stored spelling of the name, as a listing shows it.
    std::string name = *only;
    for (const auto& v : registry.Values(key.hive, key.path))
      if (zov::RegistryFoldName(v.name) == zov::RegistryFoldName(*only)) name = v.name;
    std::cout << "\n" << key.Full() << "\n";
    PrintValue({name, value});
    std::cout << "\n";
    return 0;
  }
  // Without /s, the listing holds the key's values followed by the full names of its direct
  // subkeys, one level only.
  auto values = registry.Values(key.hive, key.path);
  if (registry.ErrorCode() != 0) return RegistryFailure(registry);
  auto subKeys = registry.SubKeys(key.hive, key.path);
  if (registry.ErrorCode() != 0) return RegistryFailure(registry);
  std::cout << "\n" << key.Full() << "\n";
  for (const auto& v : values) PrintValue(v);
  std::cout << "\n";
  for (const auto& sub : subKeys) std::cout << key.Child(sub).Full() << "\n";
  return 0;
}

int Add(Registry& registry, const Args& args) {
  KeyName key;
  if (!ParseKey(args.positional[0], key)) return 1;
  if (args.Has("v") && args.Has("ve")) return SyntaxError("add", "/v and /ve exclude each other");
  RegType type = RegType::Sz;
  if (args.Has("t") && !zov::reg::ParseTypeName(args.Get("t"), type))
    return Fail("Invalid type \"" + args.Get("t") +
                "\": use REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_MULTI_SZ, REG_BINARY "
                "or REG_NONE.");
  // Because the type defaults to REG_SZ, giving /s without /t REG_MULTI_SZ is rejected.
  if (args.Has("s") && type != RegType::MultiSz)
    return SyntaxError("add", "/s applies to REG_MULTI_SZ only");
  if (args.Has("s") && args.Get("s").empty())
    return SyntaxError("add", "the /s separator is empty");

  bool hasName = args.Has("v") || args.Has("ve");
  // With no /v, /ve, /t or /d, the command only creates the key; /f alone still lands here.
  if (!hasName && !args.Has("t") && !args.Has("d")) {
    if (!registry.CreateKey(key.hive, key.path)) return Fail(registry.ErrorText());
    std::cout << kDone << "\n";
    return 0;
  }
  // Data or a type without a name sets the default value.
  std::string name = args.Has("v") ? args.Get("v") : std::string();
  RegValue value;
  std::string error;
  // When /d is absent, ParseData receives empty data. When /s is absent, it receives an empty
  // separator; the usage text names \0 as the default.
  if (!zov::reg::ParseData(type, args.Get("d"), args.Get("s"), value, error)) return Fail(error);

  RegValue existing;
  // A successful Read is what marks the value as existing. When Read fails for any reason, the
  // value is written without a prompt. A No answer exits with 1.
  if (!args.Has("f") && registry.Read(key.hive, key.path, name, existing)) {
    if (!AskYes("Value " + DisplayName(name) + " exists, overwrite(Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
  }
  if (!registry.Write(key.hive, key.path, name, value)) return Fail(registry.ErrorText());
  std::cout << kDone << "\n";
  return 0;
}

int Delete(Registry& registry, const Args& args) {
  KeyName key;
  if (!ParseKey(args.positional[0], key)) return 1;
  // The bools are summed to count how many of the three switches were given.
  int picked = args.Has("v") + args.Has("ve") + args.Has("va");
  if (picked > 1) return SyntaxError("delete", "/v, /ve and /va exclude each other");
  bool force = args.Has("f");
  int code = 0;
  if (!KeyPresent(registry, key, code)) return code;

  if (args.Has("va")) {
    // The list of values is read before the prompt and deleted one by one. The first failure stops
    // the loop, and values deleted before it stay deleted. Subkeys are not touched.
    auto values = registry.Values(key.hive, key.path);
    if (registry.ErrorCode() != 0) return RegistryFailure(registry);
    if (!force &&
        !AskYes("Delete all values under the registry key " + key.Full() + " (Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    for (const auto& v : values)
      if (!registry.DeleteValue(key.hive, key.path, v.name)) return Fail(registry.ErrorText());
  } else if (picked == 1) {
    std::string name = args.Has("v") ? args.Get("v") : std::string();
    RegValue existing;
    // Reading first means a missing value gives kNotFound before the user is asked anything.
    if (!registry.Read(key.hive, key.path, name, existing)) return RegistryFailure(registry);
    if (!force && !AskYes("Delete the registry value " + DisplayName(name) + " (Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    if (!registry.DeleteValue(key.hive, key.path, name)) return Fail(registry.ErrorText());
  } else {
    // A bare hive such as HKCU has an empty path and is refused.
    if (key.path.empty()) return Fail("The root key " + key.Full() + " cannot be deleted.");
    if (!force && !AskYes("Permanently delete the registry key " + key.Full() + " (Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    if (!registry.DeleteKey(key.hive, key.path)) return Fail(registry.ErrorText());
  }
  std::cout << kDone << "\n";
  return 0;
}

int Export(Registry& registry, const Args& args) {
  KeyName key;
  if (!ParseKey(args.positional[0], key)) return 1;
  const std::string& file = args.positional[1];
  int code = 0;
  if (!KeyPresent(registry, key, code)) return code;
  std::string text, error;
  // The export text is built before the file is touched, so a failed export leaves an existing
  // file as it was.
  if (!zov::reg::ExportKey(registry, key, text, error)) return Fail(error);

  std::error_code ec;
  // If the existence check itself fails, ec absorbs the error and the file is treated as absent,
  // so no prompt is shown.
  if (std::filesystem::exists(file, ec) && !args.Has("y") &&
      !AskYes("File " + file + " already exists, overwrite(Yes/No)?")) {
    std::cout << kCanceled << "\n";
    return 1;
  }
  // Binary mode writes the text byte for byte. Checking the stream after close catches failures
  // from opening, writing or the final flush.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return Fail("The file " + file + " could not be written.");
  std::cout << kDone << "\n";
  return 0;
}

int Import(Registry& registry, const Args& args) {
  const std::string& file = args.positional[0];
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("The file " + file + " could not be opened.");
  std::ostringstream data;
  // The whole file is read into memory as raw bytes for ImportText.
  data << in.rdbuf();
  // Only bad() counts as a read error, so an empty file still reaches ImportText.
  if (in.bad()) return Fail("The file " + file + " could not be read.");
  std::string error;
  if (!zov::reg::ImportText(registry, data.str(), error)) return Fail(error);
  std::cout << kDone << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The conversion runs before argv is read, so every comparison and key name below sees the
  // converted arguments.
  zov::UseUtf8Arguments(argc, argv);
  // With no operation, usage goes to stderr with exit code 1, unlike /?, which goes to stdout with
  // 0.
  if (argc < 2) {
    PrintUsage(std::cerr);
    return 1;
  }
  std::string op = zov::reg::AsciiLower(argv[1]);
  if (op == "--version") {
    // ZOV_VERSION is joined to the literals at compile time, so it must expand to a string
    // literal.
    std::cout << "zovreg " ZOV_VERSION "\n";
    return 0;
  }
  if (op == "/?" || op == "-?" || op == "/help" || op == "--help") {
    PrintUsage(std::cout);
    return 0;
  }
  const Command* cmd = nullptr;
  for (const auto& c : Commands())
    if (op == c.name) cmd = &c;
  if (!cmd) {
    std::cerr << "ERROR: Invalid operation \"" << argv[1] << "\". Type \"zovreg /?\" for usage.\n";
    return 1;
  }
  Args args;
  // ParseArgs gives an exit code only when parsing ends the run; nullopt means continue.
  if (auto code = ParseArgs(*cmd, argc, argv, args)) return *code;

  // The registry of the prefix in use; one that cannot be used is one clear error, never the
  // other prefix's registry.
  const zov::PrefixChoice prefix = zov::ChoosePrefix(false);
  std::unique_ptr<Registry> opened = zov::OpenPrefixRegistry(prefix, args.view64);
  std::string error;
  // No command runs unless CheckPrefixRegistry accepts the opened registry; otherwise its error
  // text ends the run with 1.
  if (!zov::CheckPrefixRegistry(prefix, *opened, error)) return Fail(error);
  Registry& registry = *opened;
  if (op == "query") return Query(registry, args);
  if (op == "add") return Add(registry, args);
  if (op == "delete") return Delete(registry, args);
  if (op == "export") return Export(registry, args);
  // Import is the only command left, since cmd was found in the table.
  return Import(registry, args);
}
