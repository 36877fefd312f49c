#pragma once
// A container download that stopped keeps its bytes under a side name ("NAME.part") with a note
// of what they were fetched for: the version list's toolkit version and checksum of the
// container, the length the server announced and its "Last-Modified". The next fetch for the
// same list asks only for the rest ("Range" with "If-Range"), and the container on disk is
// replaced only once the whole new copy is checked.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace zov {

struct PartNote {
  std::string version;   // toolkit version of the version list
  int32_t checksum = 0;  // the list's checksum of the container
  int64_t length = 0;    // the whole file's length, as the server announced it
  std::string modified;  // the server's "Last-Modified" of the file

  bool operator==(const PartNote&) const = default;
};

class PartialDownload {
 public:
  // The note is a few lines; anything longer is no note of ours.
  static constexpr size_t kNoteLimit = 1024;

  static std::string PartName(std::string_view target) { return std::string(target) + ".part"; }
  static std::string NoteName(std::string_view target) {
    return std::string(target) + ".part.note";
  }

  static std::string Format(const PartNote& note);
  // False for anything but a complete, well-formed note (the file may have been cut short or
  // written by someone else).
  static bool Parse(std::string_view text, PartNote& note);

  static bool ReadNote(Files& files, std::string_view target, PartNote& note);
  // Written whole under a temporary name and renamed, so a kill leaves the old note or the new.
  static bool WriteNote(Files& files, std::string_view target, const PartNote& note);
  // Removes the bytes and the note.
  static void Forget(Files& files, std::string_view target);

  // Where a new fetch of `target` for `wanted` (version and checksum of the list) may go on:
  // the bytes already kept, when the note is for the same list, names a length and a date, and
  // fewer bytes are kept than that length; otherwise 0 (start again) and `note` is cleared.
  static int64_t ResumePoint(Files& files, std::string_view target, const PartNote& wanted,
                             PartNote& note);

  // "resumed at 120.0 MiB".
  static std::string ResumedText(int64_t offset);

  // "bytes FIRST-LAST/TOTAL" of a "Content-Range" value; false when it is not exactly that.
  static bool ParseContentRange(std::string_view value, int64_t& first, int64_t& last,
                                int64_t& total);
};

}  // namespace zov
