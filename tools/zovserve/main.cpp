// zovserve: the reference install server of the ZOV setup.
//   zovserve cert --out DIR
//   zovserve serve --root TREE [--listen HOST:PORT] --cert DIR [--registry DIR]
//                  [--server-id TEXT] [--header "Name: value"]... [--threads N]
//                  [--fault no-server|no-length|short-body]
//   zovserve publish --release CODE --from TOOLKITDIR --out TREE [--encrypt]
//                    [--getsetup FILE] [--news FILE] [--updates DIR] [--registry DIR]
//   zovserve nginx-config --root TREE --cert DIR [--listen HOST:PORT] [--out FILE]
//   zovserve keygen --out DIR
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cert_maker.h"
#include "install_server.h"
#include "nginx_config.h"
#include "platform/version.h"
#include "release_signer.h"
#ifdef ZOVSERVE_PUBLISH
#include "publisher.h"
#endif

namespace {

constexpr const char* kUsageText =
    "usage: zovserve cert --out DIR\n"
    "       zovserve serve --root TREE --cert DIR [--listen HOST:PORT] [--registry DIR]\n"
    "                      [--server-id TEXT] [--header \"Name: value\"]... [--threads N]\n"
    "                      [--fault no-server|no-length|short-body]\n"
    "       zovserve publish --release CODE --from TOOLKITDIR --out TREE [--encrypt]\n"
    "                        [--version TEXT] [--getsetup FILE] [--news FILE]\n"
    "                        [--news-month MONTHYEAR] [--updates DIR] [--registry DIR]\n"
    "                        [--sign KEYFILE [--expires DAYS]]\n"
    "       zovserve nginx-config --root TREE --cert DIR [--listen HOST:PORT] [--out FILE]\n"
    "                             [--registry DIR] [--server-id TEXT] [--header \"N: v\"]...\n"
    "                             [--module FILE]\n"
    "       zovserve keygen --out DIR\n"
    "       zovserve --help | --version\n";

// Usage errors print to stderr and exit with 2; --help prints the same text to stdout and exits
// with 0.
int Usage() {
  std::fputs(kUsageText, stderr);
  return 2;
}

// Options of the form "--name value" and flags of the form "--name".
struct Args {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> flags;
  // Starts at argv[2] because argv[1] is the command. Every argument must begin with "--". Names
  // in flagNames stand alone; any other name takes the next argument as its value, even if that
  // value begins with "--". For example, "--root T --encrypt" gives the value pair (--root, T) and
  // the flag --encrypt. A name with nothing after it fails.
  bool Parse(int argc, char** argv, const std::vector<std::string>& flagNames) {
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      if (a.rfind("--", 0) != 0) return false;
      bool isFlag = false;
      for (const auto& f : flagNames) isFlag = isFlag || f == a;
      if (isFlag) {
        flags.push_back(a);
        continue;
      }
      if (i + 1 >= argc) return false;
      values.emplace_back(a, argv[++i]);
    }
    return true;
  }
  // The last occurrence wins, so "--threads 4 --threads 8" gives "8". A name that never appears
  // gives the fallback.
  std::string Get(const std::string& name, const std::string& fallback = {}) const {
    std::string v = fallback;
    for (const auto& [n, value] : values)
      if (n == name) v = value;
    return v;
  }
  // Every occurrence, in command-line order, for options that may repeat.
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, value] : values)
      if (n == name) out.push_back(value);
    return out;
  }
  bool Has(const std::string& flag) const {
    for (const auto& f : flags)
      if (f == flag) return true;
    return false;
  }
  // Only named values are checked against the list; flags are not looked at here.
  bool OnlyKnown(const std::vector<std::string>& names) const {
    for (const auto& [n, value] : values) {
      bool known = false;
      for (const auto& k : names) known = known || k == n;
      if (!known) {
        std::fprintf(stderr, "zovserve: unknown option %s\n", n.c_str());
        return false;
      }
    }
    return true;
  }
};

int Cert(const Args& args) {
  std::string out = args.Get("--out");
  // A missing --out is a usage error, just like an unknown option.
  if (out.empty() || !args.OnlyKnown({"--out"})) return Usage();
  std::string error;
  if (!zovserve::MakeCertificates(out, error)) {
    std::fprintf(stderr, "zovserve: %s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s/ca.pem, %s/server.pem, %s/server.key\n", out.c_str(), out.c_str(),
              out.c_str());
  return 0;
}

int Serve(const Args& args) {
  if (!args.OnlyKnown({"--root", "--cert", "--listen", "--registry", "--server-id", "--header",
                       "--threads", "--fault"}))
    return Usage();
  zovserve::ServeOptions o;
  o.root = args.Get("--root");
  o.certDir = args.Get("--cert");
  o.listen = args.Get("--listen", o.listen);
  o.registryDir = args.Get("--registry");
  o.serverId = args.Get("--server-id");
  // atoi gives 0 for a non-number, and the server raises any count below 1 to 1.
  o.threads = std::atoi(args.Get("--threads", "128").c_str());
  if (o.root.empty() || o.certDir.empty()) return Usage();
  for (const auto& h : args.All("--header")) {
    // Splits at the first colon and drops only the spaces right after it. For example, "X-Tag:
    // a:b" gives the name "X-Tag" and the value "a:b". A missing colon or an empty name is a usage
    // error.
    size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0) return Usage();
    size_t start = h.find_first_not_of(' ', colon + 1);
    o.extraHeaders.emplace_back(h.substr(0, colon),
                                start == std::string::npos ? std::string() : h.substr(start));
  }
  // Several --fault options combine, and an unknown fault name is a usage error.
  for (const auto& f : args.All("--fault")) {
    if (f == "no-server")
      o.noServerHeader = true;
    else if (f == "no-length")
      o.noLength = true;
    else if (f == "short-body")
      o.shortBody = true;
    else
      return Usage();
  }
  return zovserve::Serve(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  // --version and --help are honoured only as the sole argument.
  if (argc == 2 && command == "--version") {
    std::puts("zovserve " ZOV_VERSION);
    return 0;
  }
  if (argc == 2 && (command == "--help" || command == "-h" || command == "help")) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  Args args;
  // --encrypt is the only flag for every command; any other "--name" needs a value.
  if (!args.Parse(argc, argv, {"--encrypt"})) return Usage();
  if (command == "cert") return Cert(args);
  if (command == "serve") return Serve(args);
  // nginx-config and keygen check their own options from the raw list of pairs.
  if (command == "nginx-config") return zovserve::NginxConfigCommand(args.values);
  if (command == "keygen") return zovserve::KeygenCommand(args.values);
#ifdef ZOVSERVE_PUBLISH
  if (command == "publish") return zovserve::PublishCommand(args.values, args.Has("--encrypt"));
#else
  if (command == "publish") {
    std::fputs("zovserve: publish is not built in this configuration\n", stderr);
    return 1;
  }
#endif
  return Usage();
}
