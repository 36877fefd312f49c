#pragma once
// The .reg text format ("Windows Registry Editor Version 5.00"): export of a key with its
// subtree, and import. We write UTF-16LE with its byte-order mark and CR LF, as other registry
// editors expect of this header; we read that, UTF-8 with or without a mark, unmarked ANSI
// (Windows-1252) text, "REGEDIT4" files, CR LF or LF.
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "reg_text.h"

namespace zov::reg {

// The text of the key, its values and all its subkeys. False with error when the registry
// could not be read.
bool ExportKey(Registry& registry, const KeyName& key, std::string& text, std::string& error);

// Checks the whole text first and changes nothing when a line is wrong (error names the line;
// a NUL character in a key or value name is wrong); then opens every hive it changes for
// writing and applies it section by section, each hive's changes in one transaction, so that a
// failure leaves the registry as it was. Deleting what is not there is not an error.
bool ImportText(Registry& registry, std::string_view bytes, std::string& error);

}  // namespace zov::reg
