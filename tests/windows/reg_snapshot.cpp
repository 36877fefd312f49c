// The suite's view of some registry subtrees, through the Windows registry adapter (the 32-bit
// view the programs use), in one process:
//   zov_reg_snapshot dump KEY...       every key and value below each KEY, one line each, in
//                                      name order (a text to compare)
//   zov_reg_snapshot restore FILE      each KEY of a dump made anew as the dump shows it
// KEY is HKCU\... or HKLM\...; a missing KEY dumps as "missing" and is restored as missing.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/registry_win32.h"
#include "platform/win32/win32_platform.h"

namespace {

using zov::Hive;

bool ParseKey(const std::string& text, Hive& hive, std::string& key) {
  const auto slash = text.find('\\');
  const std::string root = text.substr(0, slash);
  key = slash == std::string::npos ? std::string() : text.substr(slash + 1);
  if (root == "HKCU") {
    hive = Hive::CurrentUser;
  } else if (root == "HKLM") {
    hive = Hive::LocalMachine;
  } else {
    return false;
  }
  return !key.empty();
}

std::string Hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// "key PATH", then "value PATH|NAME|TYPE|HEX" for each value, subkeys after their parent.
void Dump(zov::Registry& reg, Hive hive, const std::string& root, const std::string& path,
          std::ostream& out) {
  const std::string key = path.empty() ? root : root + "\\" + path;
  out << "key " << path << "\n";
  for (const auto& v : reg.Values(hive, key))
    out << "value " << path << "|" << Hex(v.name) << "|" << static_cast<unsigned>(v.value.type)
        << "|" << Hex(v.value.data) << "\n";
  for (const auto& sub : reg.SubKeys(hive, key))
    Dump(reg, hive, root, path.empty() ? sub : path + "\\" + sub, out);
}

}  // namespace

int main(int argc, char** argv) {
  zov::UseUtf8Arguments(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  zov::Win32Registry reg;
  if (args.size() >= 2 && args[0] == "dump") {
    for (size_t i = 1; i < args.size(); ++i) {
      Hive hive;
      std::string key;
      if (!ParseKey(args[i], hive, key)) return 2;
      std::cout << "root " << args[i] << "\n";
      if (!reg.KeyExists(hive, key))
        std::cout << "missing\n";
      else
        Dump(reg, hive, key, "", std::cout);
    }
    return 0;
  }
  if (args.size() == 2 && args[0] == "restore") {
    std::ifstream in(args[1]);
    if (!in) return 1;
    Hive hive = Hive::CurrentUser;
    std::string root, line;
    bool ok = true;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("root ", 0) == 0) {
        if (!ParseKey(line.substr(5), hive, root)) return 2;
        if (reg.KeyExists(hive, root)) ok = reg.DeleteKey(hive, root) && ok;
      } else if (line.rfind("key ", 0) == 0) {
        const std::string path = line.substr(4);
        ok = reg.CreateKey(hive, path.empty() ? root : root + "\\" + path) && ok;
      } else if (line.rfind("value ", 0) == 0) {
        std::stringstream fields(line.substr(6));
        std::string path, name, type, data;
        std::getline(fields, path, '|');
        std::getline(fields, name, '|');
        std::getline(fields, type, '|');
        std::getline(fields, data);
        zov::RegValue value;
        value.type = static_cast<zov::RegType>(std::stoul(type));
        value.data = Unhex(data);
        ok = reg.Write(hive, path.empty() ? root : root + "\\" + path, Unhex(name), value) && ok;
      }
    }
    if (!ok) std::cerr << "zov_reg_snapshot: " << reg.ErrorText() << "\n";
    return ok ? 0 : 1;
  }
  std::fputs("usage: zov_reg_snapshot dump KEY... | restore FILE\n", stderr);
  return 2;
}
