// The .reg reader of zovreg: any file is either imported whole or refused, leaving the
// registry as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_env.h"
#include "platform/posix/registry/sqlite_registry.h"
#include "zovreg/reg_file.h"

namespace {

// Every key and value of a hive, as one text.
void Dump(zov::Registry& reg, zov::Hive hive, const std::string& key, std::string& out, int depth) {
  if (depth > 64) return;
  for (const auto& v : reg.Values(hive, key)) {
    out += key + "|" + v.name + "|" + std::to_string(static_cast<uint32_t>(v.value.type)) + "|" +
           v.value.data + "\n";
  }
  for (const auto& sub : reg.SubKeys(hive, key))
    Dump(reg, hive, key.empty() ? sub : key + "\\" + sub, out, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  auto& env = zov::fuzz::FuzzEnv::Get();
  const std::string dir = env.Root() + "/reg";
  std::error_code ec;
  fs::remove_all(dir, ec);
  zov::SqliteRegistry reg(dir, dir);
  // A little of everything already there, for deletes to find.
  reg.WriteString(zov::Hive::CurrentUser, "Software\\Zov", "v", "1");
  reg.WriteString(zov::Hive::LocalMachine, "SOFTWARE\\Classes\\.zov", "", "zovfile");
  std::string before;
  Dump(reg, zov::Hive::CurrentUser, "", before, 0);
  Dump(reg, zov::Hive::LocalMachine, "", before, 0);

  std::string error;
  bool ok =
      zov::reg::ImportText(reg, std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (ok) {
    // Whatever came in can be exported again.
    std::string text;
    zov::reg::ExportKey(reg, zov::reg::KeyName{zov::Hive::CurrentUser, ""}, text, error);
    return 0;
  }
  if (error.empty()) std::abort();
  std::string after;
  Dump(reg, zov::Hive::CurrentUser, "", after, 0);
  Dump(reg, zov::Hive::LocalMachine, "", after, 0);
  if (after != before) std::abort();
  return 0;
}
