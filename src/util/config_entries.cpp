/*
 * Describes each editable setting of section Config: its help text, its kind and its limits. It
 * also checks and writes the values a user enters. FindConfigEntry finds an entry by name, and
 * EffectiveConfigValue shows what Config would return for it, defaults included. ConfigEditor::Set
 * checks a value by kind through Check and then stores the trimmed text; Unset deletes it so the
 * default applies again. The number limits here match those in Config's readers, so a number Set
 * accepts is used as stored and not replaced by a default.
 */
#include "util/config_entries.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/crypto.h"
#include "platform/files.h"
#include "util/text.h"

namespace zov {

namespace {

// A CA bundle of the system is a few hundred kilobytes; a bigger file is not what is meant.
constexpr int64_t kCaFileLimit = int64_t{16} << 20;

// ConfigEntries returns the entries in this order. Number entries carry their low and high bounds.
// The 13 on ClientConstant makes Check demand exactly 13 characters, while ContainerPasskey gives
// no length, so any non-blank value passes.
const std::vector<ConfigEntry> kEntries = {
    {"ServerUrl", "Install server: the https address the version lists and containers come from.",
     ConfigKind::HttpsUrl},
    {"WebSiteUrl", "Web site: the https address of the home page (default: the install server).",
     ConfigKind::HttpsUrl},
    {"InstallerPageUrl", "Installer page: the https address of the page with the latest installer.",
     ConfigKind::HttpsUrl},
    {"ExtraCaFile",
     "Extra CA file: a PEM file of certificates trusted besides the system's, for a server with a "
     "CA of its own.",
     ConfigKind::CaFile},
    {"ReleasePublicKey",
     "Release public key: Base64 of the publisher's Ed25519 key; version lists must then be "
     "signed by it.",
     ConfigKind::ReleaseKey},
    {"ContainerLimit", "Largest container, in bytes, that a download may bring.",
     ConfigKind::Number, 1, INT64_MAX},
    {"SideFileLimit",
     "Largest side file (to-do document, certificate archive), in bytes, that a download may "
     "bring.",
     ConfigKind::Number, 1, INT64_MAX},
    {"TransferRateFloor",
     "Slowest transfer, in bytes per second, before a download counts as timed out (0: off).",
     ConfigKind::Number, 0, int64_t{1} << 40},
    {"TransferRatePeriod", "Seconds over which the slowest transfer is measured.",
     ConfigKind::Number, 1, 86400},
    {"TransferTick", "Pace of the download window, in hundredths of a second per chunk.",
     ConfigKind::Number, 0, Config::kTickMax},
    {"ExtractionTick", "Pace of the unpacking window, in hundredths of a second per file.",
     ConfigKind::Number, 0, Config::kTickMax},
    {"ServerIds", "Names the install server gives itself in its Server header, separated by \"|\".",
     ConfigKind::ServerIds},
    {"Mask", "One-byte mask the request headers are scrambled with (1 to 255).", ConfigKind::Number,
     1, 255},
    {"ClientConstant", "Client constant shared with the install server (13 characters).",
     ConfigKind::Text, 0, 0, true, 13},
    {"ContainerPasskey", "Passkey the containers are encrypted with.", ConfigKind::Text, 0, 0,
     true},
};

// Stricter than strtoll alone. The first character must be a digit or '-', so leading blanks and
// '+' are refused, and the whole text must be used. Overflow is refused too: "-5" gives -5, while
// " 5", "+5" and "12a" fail.
bool WholeNumber(std::string_view text, int64_t& value) {
  const std::string t(text);
  if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-')) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != '\0' || errno == ERANGE) return false;
  value = static_cast<int64_t>(v);
  return true;
}

}  // namespace

const std::vector<ConfigEntry>& ConfigEntries() {
  return kEntries;
}

const ConfigEntry* FindConfigEntry(std::string_view name) {
  for (const ConfigEntry& e : kEntries)
    if (IEquals(e.name, Trim(name))) return &e;
  return nullptr;
}

std::string EffectiveConfigValue(Config& config, const ConfigEntry& entry) {
  // Each entry of the table has a branch below; any other name yields an empty string.
  const std::string_view n = entry.name;
  if (n == "ServerUrl") return config.ServerUrl();
  if (n == "WebSiteUrl") return config.WebSiteUrl();
  if (n == "InstallerPageUrl") return config.InstallerPageUrl();
  if (n == "ExtraCaFile") return config.ExtraCaFile();
  if (n == "ReleasePublicKey") return config.ReleasePublicKey();
  if (n == "ContainerLimit") return std::to_string(config.ContainerLimit());
  if (n == "SideFileLimit") return std::to_string(config.SideFileLimit());
  if (n == "TransferRateFloor") return std::to_string(config.TransferRateFloor());
  if (n == "TransferRatePeriod") return std::to_string(config.TransferRatePeriod());
  if (n == "TransferTick") return std::to_string(config.TransferTick());
  if (n == "ExtractionTick") return std::to_string(config.ExtractionTick());
  if (n == "Mask") return std::to_string(config.Mask());
  if (n == "ServerIds") {
    std::string joined;
    // Joined back with "|" from the parsed list, so blank fields that were stored do not appear.
    for (const std::string& id : config.ServerIds()) joined += (joined.empty() ? "" : "|") + id;
    return joined;
  }
  if (n == "ClientConstant") return config.ClientConstant();
  if (n == "ContainerPasskey") return config.ContainerPasskey();
  return {};
}

// Returns the first problem found as a sentence, or an empty string when the address passes.
std::string HttpsUrlProblem(std::string_view url) {
  const std::string u = Trim(url);
  if (u.empty()) return "the address is blank";
  // Refuses any byte at or below space, which covers controls and the blank, and DEL; bytes above
  // 0x7f pass.
  for (char c : u)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      return "the address holds a blank or a control character";
  if (Lower(u).rfind("https://", 0) != 0) return "the address must start with https://";
  std::string_view rest = std::string_view(u).substr(8);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos)
    return "the address must not carry a user name or password";
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host keeps its brackets, and only a ":port" may follow the ']': "[::1]:8443" gives
  // host "[::1]" and port "8443", while "[::1]x" is refused.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return "the address has an unclosed [";
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return "the address has text after its host";
    if (!port.empty()) port.remove_prefix(1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() || host == "[]") return "the address names no host";
  // Any colon demands a valid port, so "h:" fails; "h:0" and "h:65536" fail the range check, and
  // "h:443" passes.
  if (authority.find(':') != std::string_view::npos || !port.empty()) {
    int64_t p = 0;
    if (!WholeNumber(port, p) || p < 1 || p > 65535)
      return "the port must be a number from 1 to 65535";
  }
  return {};
}

// Stops at the first failing check and leaves its text in reason. The path must map to a host
// path, which the messages use, and must name an existing file, not a folder. Its size must be
// readable and at most 16 MiB, it must be readable, and it must hold at least one PEM certificate.
bool ConfigEditor::CheckCaFile(std::string_view path, std::string& reason) {
  const std::string p = Trim(path);
  std::string host;
  if (!files_.ToHost(p, host)) {
    reason = "the path " + p + " cannot be reached from here";
    return false;
  }
  int64_t size = 0;
  if (!files_.Exists(p) || files_.IsDirectory(p)) {
    reason = "no file " + host;
    return false;
  }
  if (!files_.GetSize(p, size) || size > kCaFileLimit) {
    reason = host + " is larger than a CA file can be";
    return false;
  }
  std::string pem;
  if (!files_.ReadAll(p, pem)) {
    reason = host + " cannot be read";
    return false;
  }
  if (crypto_.CountPemCertificates(pem) <= 0) {
    reason = host + " is not a PEM file of certificates";
    return false;
  }
  return true;
}

bool ConfigEditor::Check(const ConfigEntry& entry, std::string_view value, std::string& reason) {
  // Cleared first because the result is reason.empty(), and each case below writes reason only
  // when it fails.
  reason.clear();
  const std::string v = Trim(value);
  switch (entry.kind) {
    case ConfigKind::HttpsUrl:
      reason = HttpsUrlProblem(v);
      break;
    case ConfigKind::CaFile:
      if (v.empty()) {
        reason = "the file name is blank";
        break;
      }
      // Only this case returns directly, since CheckCaFile sets reason and gives the result
      // itself.
      return CheckCaFile(v, reason);
    case ConfigKind::ReleaseKey: {
      std::string raw;
      // The Base64 text must decode to exactly 32 bytes, the size of an Ed25519 public key.
      if (v.empty() || !crypto_.Base64Decode(v, raw) || raw.size() != 32)
        reason = "not a release key: Base64 of the 32 bytes of an Ed25519 public key is expected";
      break;
    }
    case ConfigKind::Number: {
      int64_t n = 0;
      // Bounds come from the entry: a Mask of "0" gives "must be from 1 to 255".
      if (!WholeNumber(v, n))
        reason = "not a whole number";
      else if (n < entry.low || n > entry.high)
        reason = "must be from " + std::to_string(entry.low) + " to " + std::to_string(entry.high);
      break;
    }
    case ConfigKind::Text:
      if (v.empty())
        reason = "the value is blank";
      else if (entry.length != 0 && v.size() != entry.length)
        reason = "must be " + std::to_string(entry.length) + " characters long";
      break;
    case ConfigKind::ServerIds: {
      int count = 0;
      size_t pos = 0;
      // Counts non-blank fields in the same way Config::ServerIds splits them: "a||b" counts 2,
      // "|" counts 0, and five names are too many.
      while (pos <= v.size()) {
        size_t bar = v.find('|', pos);
        if (bar == std::string::npos) bar = v.size();
        if (!Trim(std::string_view(v).substr(pos, bar - pos)).empty()) ++count;
        pos = bar + 1;
      }
      if (count == 0)
        reason = "at least one name is needed";
      else if (count > 4)
        reason = "at most four names, separated by \"|\"";
      break;
    }
  }
  return reason.empty();
}

bool ConfigEditor::Set(const ConfigEntry& entry, std::string_view value, std::string& reason) {
  if (!Check(entry, value, reason)) return false;
  // Stores the trimmed text, the same form Check accepted; a failed write sets its own reason.
  if (!store_.PutSetting(Config::kSection, entry.name, Trim(value))) {
    reason = "the setting cannot be written to the registry";
    return false;
  }
  return true;
}

bool ConfigEditor::Unset(const ConfigEntry& entry) {
  // Once the value is deleted, Config's readers fall back on their built-in defaults.
  return store_.DeleteSetting(Config::kSection, entry.name);
}

bool ConfigEditor::IsSet(const ConfigEntry& entry) {
  // A stored value made only of blanks counts as not set.
  return !Stored(entry).empty();
}

std::string ConfigEditor::Stored(const ConfigEntry& entry) {
  return Trim(store_.GetSetting(Config::kSection, entry.name, ""));
}

}  // namespace zov
