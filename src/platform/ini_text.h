#pragma once
// The text of private-profile (INI) files as Windows reads and writes them, for the adapters of
// the profile port: sections and keys case-insensitive, values trimmed (one pair of enclosing
// quotes removed); an edit keeps every other line, comment and line ending (CR LF for a new
// file) and a UTF-8 byte-order mark.
#include <functional>
#include <string>
#include <string_view>

namespace zov::ini {

// Compares two names that are not both ASCII, ignoring letter case as the system does.
using FoldEquals = std::function<bool(std::string_view, std::string_view)>;

// The value of `key` in the first section named `section`; false when there is none, with
// `sectionFound` telling whether the section was there.
bool Lookup(std::string_view data, std::string_view section, std::string_view key,
            const FoldEquals& foldEquals, std::string& value, bool& sectionFound);

// Whether the names and the value can be written as lines that read back as the same entry.
bool Writable(std::string_view section, std::string_view key, std::string_view value);

// The file's text with the entry set (section and entry added when missing).
std::string WithEntry(std::string_view data, std::string_view section, std::string_view key,
                      std::string_view value, const FoldEquals& foldEquals);

// Trailing blanks of a default value do not count, as with the system's reader.
std::string TrimDefault(std::string_view value);

}  // namespace zov::ini
