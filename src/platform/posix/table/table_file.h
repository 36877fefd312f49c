#pragma once
// The few file operations of the SQLite container driver that differ between the systems; the
// driver itself (sqlite_container_table.cpp) is the same on Linux and Windows. Paths are the
// system's own (host paths).
#include <cstddef>
#include <cstdint>
#include <string>

namespace zov::table_file {

enum class Kind { Regular, Missing, Denied, Other };

// What the path holds, and a regular file's size.
Kind Inspect(const std::string& host, int64_t& size);
// Reads the first `size` bytes; false when the file is shorter or cannot be read. Never waits
// on a pipe.
bool ReadHead(const std::string& host, void* buffer, size_t size);
// The path as an SQLite URI takes it, before escaping ("/" separators, a leading "/").
std::string UriPath(const std::string& host);
// A new, empty file beside `host` with a unique name, put in `temp`; false with a Windows error
// number in `error`.
bool MakeTemporary(const std::string& host, std::string& temp, int& error);
// Flushes the finished file to its disk, gives it the mode of a published file and renames it
// over `target`.
bool Publish(const std::string& temp, const std::string& target);
void Remove(const std::string& host);

}  // namespace zov::table_file
