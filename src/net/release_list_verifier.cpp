/*
 * Checks a signed version list against an Ed25519 release key, then checks downloaded containers
 * against the SHA-256 digests that list carries. SetPublicKey resets all list state, and a blank
 * key turns checking off: CheckList and CheckContainer then return true and SignedLength returns
 * -1. CheckList verifies the signature over the whole list text before it reads the DEFAULT
 * section. It then demands the release name, an unexpired expiry, a version no older than the
 * recorded one, and a digest and a length for each of six containers. Failures return false and
 * leave their text in reason_.
 */
#include "net/release_list_verifier.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "util/std_date.h"
#include "util/text.h"

namespace zov {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Lower-case hex, high nibble first, two characters per byte; byte 0x3A gives "3a". This matches
// the lower-cased digests CheckList stores, so the comparison in CheckContainer is an exact string
// match.
std::string Hex(const Sha256Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A container length: decimal digits only, more than 0 and within 63 bits.
bool ParseLength(std::string_view text, int64_t& length) {
  // At most 18 digits keeps the value below 10^18, well under 2^63, so the accumulation cannot
  // overflow. "0" and "000" parse to 0 and are refused.
  if (text.empty() || text.size() > 18) return false;
  length = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    length = length * 10 + (c - '0');
  }
  return length > 0;
}

// The entries of section "DEFAULT" of a version list, keys in lower case; the first of a
// repeated key counts, as the profile reader takes it.
std::map<std::string, std::string> DefaultSection(std::string_view text) {
  std::map<std::string, std::string> entries;
  bool inDefault = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    // The CR of a CRLF line end survives the first trim, so it is cut here and the rest trimmed
    // again.
    if (!line.empty() && line.back() == '\r') line = Trim(line.substr(0, line.size() - 1));
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // Any section header changes inDefault. "[ default ]" matches because the name is trimmed
      // and case is ignored, and a header with no "]" ends the section.
      inDefault = close != std::string::npos && IEquals(Trim(line.substr(1, close - 1)), "DEFAULT");
      continue;
    }
    size_t eq = line.find('=');
    if (!inDefault || eq == std::string::npos) continue;
    entries.emplace(Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
  }
  return entries;
}

}  // namespace

// Copies the key, the enabled flag, the checked list and the reason. The crypto and clock members
// stay this object's own.
void ReleaseListVerifier::AdoptCheckedList(const ReleaseListVerifier& other) {
  enabled_ = other.enabled_;
  publicKey_ = other.publicKey_;
  release_ = other.release_;
  digests_ = other.digests_;
  lengths_ = other.lengths_;
  reason_ = other.reason_;
}

bool ReleaseListVerifier::SetPublicKey(std::string_view base64) {
  digests_.clear();
  lengths_.clear();
  release_.clear();
  publicKey_.clear();
  reason_.clear();
  std::string text = Trim(base64);
  // enabled_ is set before the key is decoded, so a refused key leaves checking on with an empty
  // publicKey_. CheckList then fails on every call until a good key is set.
  enabled_ = !text.empty();
  if (!enabled_) return true;
  std::string raw;
  if (!crypto_.Base64Decode(text, raw) || raw.size() != 32)
    return Fail("the release public key of the settings is not an Ed25519 key");
  publicKey_ = raw;
  return true;
}

bool ReleaseListVerifier::Fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

// Names are matched as CheckList stored them: " ZovSetup28a_3.QZO" becomes "zovsetup28a_3".
int64_t ReleaseListVerifier::SignedLength(std::string_view name) const {
  if (!enabled_) return -1;
  std::string key = Lower(Trim(name));
  if (IEndsWith(key, ".qzo")) key.resize(key.size() - 4);
  auto l = lengths_.find(key);
  return l == lengths_.end() ? -1 : l->second;
}

std::string ReleaseListVerifier::ExpiryText(int64_t unixSeconds) {
  const DateTime t = CivilFromUnix(unixSeconds);
  char text[32];
  // Writes the exact form ParseExpiry accepts, so ParseExpiry can check its result by a text round
  // trip.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

bool ReleaseListVerifier::ParseExpiry(std::string_view text, int64_t& unixSeconds) {
  // "YYYY-MM-DDTHH:MM:SSZ", nothing else.
  static constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  if (text.size() != kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    // A '0' in kForm means any digit; every other character must match exactly.
    if (kForm[i] == '0' ? !IsDigit(text[i]) : text[i] != kForm[i]) return false;
  }
  auto number = [&](size_t at, size_t digits) {
    int v = 0;
    for (size_t i = at; i < at + digits; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  unixSeconds = UnixFromCivil(year, month, day, hour, minute, second);
  // A day that the month does not have (30 February) comes back as another date.
  return ExpiryText(unixSeconds) == text;
}

bool ReleaseListVerifier::CheckList(std::string_view release, std::string_view list,
                                    std::string_view signature, std::string_view recordedVersion) {
  digests_.clear();
  lengths_.clear();
  release_.clear();
  reason_.clear();
  if (!enabled_) return true;
  if (publicKey_.empty())
    return Fail("the release public key of the settings is not an Ed25519 key");
  std::string sig;
  std::string sigText = Trim(signature);
  // Strips trailing CR and LF, trimming after each one, so a signature read together with its line
  // ending still decodes.
  while (!sigText.empty() && (sigText.back() == '\r' || sigText.back() == '\n'))
    sigText = Trim(sigText.substr(0, sigText.size() - 1));
  if (sigText.empty()) return Fail("the version list is not signed");
  // The signature covers the exact list bytes, line endings included; any change fails here before
  // any entry is read.
  if (!crypto_.Base64Decode(sigText, sig) || !crypto_.Ed25519Verify(publicKey_, list, sig))
    return Fail("the signature of the version list does not match the release key");
  // The signature holds; what the list says can now be believed.
  auto entries = DefaultSection(list);
  const std::string code = Lower(Trim(release));
  auto named = entries.find("zovrelease");
  if (named == entries.end() || !IEquals(named->second, code))
    return Fail("the signed version list is not the list of release " + Upper(code));
  // A list without an expiry could be replayed for ever.
  auto expires = entries.find("zovexpires");
  int64_t expiry = 0;
  if (expires == entries.end() || !ParseExpiry(expires->second, expiry))
    return Fail("the signed version list carries no expiry");
  // An expiry equal to the current time already counts as expired. The substr slices are safe
  // because ParseExpiry fixed the text's form.
  if (clock_.UnixNow() >= expiry)
    return Fail("the signed version list expired on " + expires->second.substr(0, 10) + " " +
                expires->second.substr(11, 8) + " UTC");
  auto v = entries.find("zovversion");
  // A missing zovversion key means "28A.00.00" and an empty one means "28A.00". The comparison
  // only runs when a version is recorded, and an equal version passes.
  std::string version = v == entries.end() ? "28A.00.00" : v->second;
  if (version.empty()) version = "28A.00";
  std::string recorded = Trim(recordedVersion);
  if (!recorded.empty() && CompareVersions(version, recorded) < 0)
    return Fail("the signed version list of toolkit version " + version +
                " is older than the installed " + recorded);
  // Nothing of the list is kept until all of it holds.
  std::map<std::string, std::string> digests;
  std::map<std::string, int64_t> lengths;
  // Keys are built from the lower-cased code: code "28a" with n = 1 looks up
  // "zovsetup28a_1.sha256" and "zovsetup28a_1.size". Every one of the six must be present.
  for (int n = 1; n <= 6; ++n) {
    const std::string key = "zovsetup" + code + "_" + std::to_string(n);
    auto d = entries.find(key + ".sha256");
    if (d == entries.end() || d->second.size() != 64)
      return Fail("the signed version list has no SHA-256 of " + key + ".qzo");
    auto size = entries.find(key + ".size");
    int64_t length = 0;
    if (size == entries.end() || !ParseLength(size->second, length))
      return Fail("the signed version list has no length of " + key + ".qzo");
    // Lower-cased so the stored digest compares equal to Hex output.
    digests[key] = Lower(d->second);
    lengths[key] = length;
  }
  digests_ = std::move(digests);
  lengths_ = std::move(lengths);
  release_ = code;
  return true;
}

bool ReleaseListVerifier::CheckContainer(std::string_view name, Files& files,
                                         std::string_view path) {
  reason_.clear();
  if (!enabled_) return true;
  std::string key = Lower(Trim(name));
  if (IEndsWith(key, ".qzo")) key.resize(key.size() - 4);
  auto d = digests_.find(key);
  if (d == digests_.end())
    return Fail("no signed version list names the container " + std::string(name));
  // The file is read in 256 KiB blocks. A negative count is a failure and zero ends the loop.
  auto file = files.Open(path, OpenMode::Read);
  auto hash = crypto_.NewSha256();
  if (!file || !hash) return Fail("the container " + std::string(name) + " cannot be read");
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    int64_t got = file->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (got < 0) return Fail("the container " + std::string(name) + " cannot be read");
    if (got == 0) break;
    if (!hash->Update(std::string_view(buffer.data(), static_cast<size_t>(got))))
      return Fail("the container " + std::string(name) + " cannot be hashed");
  }
  Sha256Digest digest{};
  if (!hash->Final(digest)) return Fail("the container " + std::string(name) + " cannot be hashed");
  if (Hex(digest) != d->second)
    return Fail("the container " + std::string(name) + " differs from the signed version list");
  return true;
}

// Returns -1, 0 or 1. Digit runs compare as numbers and other characters compare upper-cased, so
// "28a.010" against "28A.9" gives 1, because 10 beats 9. When one string is a prefix of the other,
// the shorter is smaller: "28A" against "28A.00" gives -1.
int ReleaseListVerifier::CompareVersions(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t si = i, sj = j;
      while (i < a.size() && IsDigit(a[i])) ++i;
      while (j < b.size() && IsDigit(b[j])) ++j;
      std::string_view x = a.substr(si, i - si), y = b.substr(sj, j - sj);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // With leading zeros stripped, a longer digit run is the larger number, so "007" against
      // "12" compares "7" with "12" and gives -1.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
      continue;
    }
    char x = static_cast<char>(std::toupper(static_cast<unsigned char>(a[i])));
    char y = static_cast<char>(std::toupper(static_cast<unsigned char>(b[j])));
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace zov
