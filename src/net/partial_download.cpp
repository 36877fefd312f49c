/*
 * Keeps the note that sits beside a stopped download's bytes, and reads the "Content-Range" value
 * of a resumed reply. Format writes a header line and four key=value lines, and Parse accepts only
 * that shape with each key exactly once. ReadNote bounds the note's size before it reads and
 * parses it. WriteNote writes the note under a temporary name and renames it into place.
 * ResumePoint joins the parsed note with the size of the ".part" file to decide where a fetch may
 * go on, and Forget removes both files.
 */
#include "net/partial_download.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "util/qnl_disk.h"

namespace zov {

namespace {

constexpr std::string_view kHeader = "ZOV partial download 1";

// Refuses control characters (below 0x20, and DEL), so a value can never carry a stray CR or other
// control byte.
bool Printable(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

template <class T>
bool Number(std::string_view s, T& out) {
  if (s.empty()) return false;
  // from_chars must use up every character. So "12x", " 12" and "+12" fail, and so does a value
  // out of range for T.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string PartialDownload::Format(const PartNote& note) {
  return std::string(kHeader) + "\nversion=" + note.version +
         "\nchecksum=" + std::to_string(note.checksum) + "\nlength=" + std::to_string(note.length) +
         "\nmodified=" + note.modified + "\n";
}

bool PartialDownload::Parse(std::string_view text, PartNote& note) {
  // Cleared first, so every false return leaves `note` empty. Fields go into `read` and are copied
  // out only once the whole text has passed.
  note = PartNote{};
  if (text.size() > kNoteLimit) return false;
  PartNote read;
  int seen = 0;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Every line, the last included, must end in a newline. Text with no final newline is taken as
    // cut short.
    if (end == std::string_view::npos) return false;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || !Printable(line)) return false;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // Each key owns one bit of `seen`. A repeated key finds its bit already set and fails. For
    // example, version, checksum and length alone give 1|2|4 = 7, which is refused at the end.
    int bit = 0;
    bool ok = true;
    if (key == "version") {
      bit = 1;
      read.version.assign(value);
    } else if (key == "checksum") {
      bit = 2;
      ok = Number(value, read.checksum);
    } else if (key == "length") {
      bit = 4;
      // The length must be positive; otherwise no kept byte count could be below it.
      ok = Number(value, read.length) && read.length > 0;
    } else if (key == "modified") {
      bit = 8;
      read.modified.assign(value);
    } else {
      return false;
    }
    if (!ok || (seen & bit) != 0) return false;
    seen |= bit;
  }
  // `first` still set means the text was empty and had no header line.
  if (first || seen != 15) return false;
  note = read;
  return true;
}

bool PartialDownload::ReadNote(Files& files, std::string_view target, PartNote& note) {
  note = PartNote{};
  const std::string name = NoteName(target);
  int64_t size = 0;
  // The size is checked before reading, so a file larger than a note is never read into memory.
  if (!files.GetSize(name, size) || size < 0 || size > static_cast<int64_t>(kNoteLimit))
    return false;
  std::string text;
  return files.ReadAll(name, text) && Parse(text, note);
}

bool PartialDownload::WriteNote(Files& files, std::string_view target, const PartNote& note) {
  const std::string name = NoteName(target);
  // A temporary name of the common kind: what a killed run left is swept like any other.
  std::string temporary;
  // The temporary goes in the note's own folder, so the rename only changes the name within that
  // folder.
  auto file = files.CreateTemporary(QNLUTIL::DirectoryPart(name), temporary);
  const std::string text = Format(note);
  const bool written =
      file && file->Write(text.data(), static_cast<int64_t>(text.size())) && file->Close();
  file.reset();
  if (!written) {
    // An empty `temporary` means no file was created, so there is nothing to delete.
    if (!temporary.empty()) files.Delete(temporary);
    return false;
  }
  // If the rename fails, the temporary is removed and any earlier note stays as it was.
  if (!files.Rename(temporary, name)) {
    files.Delete(temporary);
    return false;
  }
  return true;
}

void PartialDownload::Forget(Files& files, std::string_view target) {
  const std::string part = PartName(target), note = NoteName(target);
  if (files.Exists(part)) files.Delete(part);
  if (files.Exists(note)) files.Delete(note);
}

int64_t PartialDownload::ResumePoint(Files& files, std::string_view target, const PartNote& wanted,
                                     PartNote& note) {
  // Any failed condition means a fresh start. For example, a note with length 1000 and 1000 bytes
  // kept is refused (nothing is left to ask for), while 400 bytes kept gives 400.
  int64_t kept = 0;
  if (!ReadNote(files, target, note) || note.version != wanted.version ||
      note.checksum != wanted.checksum || note.modified.empty() ||
      !files.GetSize(PartName(target), kept) || kept <= 0 || kept >= note.length) {
    note = PartNote{};
    return 0;
  }
  return kept;
}

std::string PartialDownload::ResumedText(int64_t offset) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(offset);
  int unit = 0;
  // Divides by 1024 until the value is below it or TiB is reached. For example, 125829120 becomes
  // 122880 and then 120, printed as "resumed at 120.0 MiB"; plain bytes print with no decimals.
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[48];
  std::snprintf(text, sizeof text, unit == 0 ? "resumed at %.0f %s" : "resumed at %.1f %s", value,
                kUnits[unit]);
  return text;
}

bool PartialDownload::ParseContentRange(std::string_view value, int64_t& first, int64_t& last,
                                        int64_t& total) {
  first = last = total = -1;
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  // The prefix must be exactly lower-case "bytes " once the outer spaces are gone.
  if (value.substr(0, 6) != "bytes ") return false;
  value.remove_prefix(6);
  const size_t dash = value.find('-'), slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return false;
  if (!Number(value.substr(0, dash), first) ||
      !Number(value.substr(dash + 1, slash - dash - 1), last) ||
      !Number(value.substr(slash + 1), total))
    return false;
  return first >= 0 && last >= first && total > last;
}

}  // namespace zov
