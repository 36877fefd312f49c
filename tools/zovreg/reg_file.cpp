/*
 * Converts between registry keys and .reg text. Export walks a key depth-first through ExportTree,
 * which formats each value with AppendValue, and ExportKey converts the UTF-8 result to UTF-16LE
 * behind a byte-order mark. Import first decodes the bytes to UTF-8 in ImportText. Parser then
 * turns every line into an Op without touching the registry. Apply opens each hive the ops need
 * and ApplyAll performs them in file order, so a parse error stops the import before any hive is
 * opened.
 */
#include "reg_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/utf8.h"

namespace zov::reg {

namespace {

// Windows-1252, the ANSI code page of western systems: 0x80 to 0x9F differ from Latin-1.
std::string AnsiToUtf8(std::string_view bytes) {
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // Only a lower bound: every byte from 0x80 up grows to two or three UTF-8 bytes.
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      AppendUtf8(out, c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

// Export writes only kHeader; Parser::Run accepts both, and kHeader4 turns off UTF-16 decoding of
// string hex data.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kEol = "\r\n";
// Hex data lines are wrapped like the registry editor wraps them, near 80 columns.
constexpr size_t kWrapColumn = 76;

// Spaces and tabs go from both ends, carriage returns only from the end; other whitespace is kept.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Key and value names holding either character are refused on export, because the reader splits
// the text into lines on LF.
bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Escapes only backslash and double quote, the two escapes ParseQuoted undoes: a"b is written as
// "a\"b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// head counts toward the first line's width. With head "@=hex:" (6 columns), each byte adds 2 and
// its comma 1, so the first line holds 24 bytes (column 78 > 76) and each continuation line,
// starting at column 2, holds 25 (column 77).
void AppendHex(std::string& out, std::string head, std::string_view bytes) {
  size_t column = head.size();
  out += head;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
    column += 2;
    if (i + 1 < bytes.size()) {
      out.push_back(',');
      ++column;
      // A wrap comes only after a comma, so the last byte never ends with a backslash and the
      // reader's continuation loop always has a next line.
      if (column > kWrapColumn) {
        out += "\\";
        out += kEol;
        out += "  ";
        column = 2;
      }
    }
  }
  out += kEol;
}

void AppendValue(std::string& out, const RegNamedValue& v) {
  // An empty name is the key's default value, written as @.
  std::string head = v.name.empty() ? std::string("@=") : Quote(v.name) + "=";
  const std::string& data = v.value.data;
  // Two zero bytes make one UTF-16 NUL unit, the terminator that the hex string forms carry.
  const std::string nul16("\0\0", 2);
  switch (v.value.type) {
    case RegType::Sz:
      // Only valid UTF-8 on one line without NUL is written in quotes; anything else goes out as
      // hex(1) UTF-16LE plus terminator, which HexValue turns back into the same string.
      if (IsPlainUtf8(data) && !HasLineBreak(data) && data.find('\0') == std::string::npos) {
        out += head + Quote(data);
        out += kEol;
      } else {
        AppendHex(out, head + "hex(1):", Utf8ToUtf16Le(data) + nul16);
      }
      return;
    case RegType::ExpandSz:
      AppendHex(out, head + "hex(2):", Utf8ToUtf16Le(data) + nul16);
      return;
    case RegType::MultiSz:
      // The stored form already ends with its terminators.
      AppendHex(out, head + "hex(7):", Utf8ToUtf16Le(data));
      return;
    case RegType::Dword:
      // A DWORD of any other length cannot be shown as dword:, so it breaks out to the generic
      // hex(n) form below. Example: 255 gives dword:000000ff.
      if (data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.value.AsDword()));
        out += head + buf;
        out += kEol;
        return;
      }
      break;
    case RegType::Binary:
      AppendHex(out, head + "hex:", data);
      return;
    default:
      break;
  }
  // Types without their own case, and DWORDs of the wrong size, are written as raw bytes under
  // hex(n), with the type number in lower-case hex.
  char tag[24];
  std::snprintf(tag, sizeof tag, "hex(%x):", static_cast<unsigned>(v.value.type));
  AppendHex(out, head + tag, data);
}

// Appends the key's section and then each subkey's section, depth-first, so every parent comes
// before its children in the file.
bool ExportTree(Registry& registry, const KeyName& key, std::string& out, std::string& error) {
  if (HasLineBreak(key.path)) {
    error = "The key name " + key.Full() + " contains a line break and cannot be exported.";
    return false;
  }
  auto values = registry.Values(key.hive, key.path);
  // Values and SubKeys report failure through ErrorCode, not a return value, so each one is
  // checked right after its call.
  if (registry.ErrorCode() != 0) {
    error = registry.ErrorText();
    return false;
  }
  auto subKeys = registry.SubKeys(key.hive, key.path);
  if (registry.ErrorCode() != 0) {
    error = registry.ErrorText();
    return false;
  }
  out += "[" + key.Full() + "]";
  out += kEol;
  for (const auto& v : values) {
    if (HasLineBreak(v.name)) {
      error = "The value name \"" + v.name + "\" of " + key.Full() +
              " contains a line break and cannot be exported.";
      return false;
    }
    AppendValue(out, v);
  }
  // The blank line ends the section; the reader skips it.
  out += kEol;
  for (const auto& sub : subKeys) {
    // The first failure anywhere in the subtree stops the walk. out keeps a partial text, but
    // ExportKey then returns without using it.
    if (!ExportTree(registry, key.Child(sub), out, error)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Import

struct Op {
  // One pending change. key is the section's key; name is used only by SetValue and DeleteValue,
  // and value only by SetValue.
  enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
  KeyName key;
  std::string name;
  RegValue value;
};

// Returns -1 for anything that is not a hex digit; every caller refuses the input on a negative
// result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Case-insensitive, so HEX: and DWORD: are read like hex: and dword:.
bool StartsWithI(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted string at s[pos] == '"' with the escapes \\ and \"; pos ends after the quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
  ++pos;
  while (pos < s.size()) {
    char c = s[pos];
    // A backslash before any other character stays a literal backslash, so "C:\dir" reads back
    // unchanged.
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
      out.push_back(s[pos + 1]);
      pos += 2;
    } else if (c == '"') {
      ++pos;
      return true;
    } else {
      out.push_back(c);
      ++pos;
    }
  }
  // Reached only when the line ends before a closing quote.
  return false;
}

// Splits on commas and reads each trimmed item as one or two hex digits: "01, 2,ff" gives bytes 01
// 02 ff. An empty list or a trailing comma adds nothing, while an empty item between two commas
// fails.
bool ParseBytes(std::string_view list, std::string& out) {
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = Trim(list.substr(pos, end - pos));
    if (item.empty()) {
      if (end != list.size()) return false;  // ",," in the middle
    } else {
      // Three or more digits would not fit in one byte.
      if (item.size() > 2) return false;
      int v = 0;
      for (char c : item) {
        int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + d;
      }
      out.push_back(static_cast<char>(v));
    }
    pos = end + 1;
  }
  return true;
}

// Keeps the file as line views into the text it was given, so that text must outlive the parser.
// Run reads them once and appends an Op to ops_ for each key line and each value line that is
// kept.
class Parser {
 public:
  Parser(std::string_view text, std::vector<Op>& ops) : ops_(ops) {
    size_t pos = 0;
    // The <= keeps the piece after the last LF even when it is empty; Run skips that empty line.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      pos = end + 1;
    }
  }

  bool Run(std::string& error) {
    size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i]).empty()) ++i;
    std::string_view header = i < lines_.size() ? Trim(lines_[i]) : std::string_view();
    if (header == kHeader) {
      unicode_ = true;
    } else if (header == kHeader4) {
      unicode_ = false;
    } else {
      error = "The file is not a registry file: its first line must be \"" + std::string(kHeader) +
              "\".";
      return false;
    }
    for (++i; i < lines_.size(); ++i) {
      // line_ is 1-based for messages. It stays on a value's first line while Value takes up
      // continuation lines through the index it shares with this loop.
      line_ = i + 1;
      std::string_view line = Trim(lines_[i]);
      if (line.empty() || line.front() == ';') continue;
      // The first character decides: '[' starts a key line, '@' or '"' starts a value line, and
      // anything else is an error.
      bool ok = line.front() == '[' ? Section(line, error)
                : (line.front() == '@' || line.front() == '"')
                    ? Value(line, i, error)
                    : Fail("this is not a key, value or comment line", error);
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool Fail(const std::string& what, std::string& error) {
    error = "Line " + std::to_string(line_) + ": " + what + ".";
    return false;
  }

  bool Section(std::string_view line, std::string& error) {
    // rfind takes the last ']', so a key name may itself contain ']'; only a ';' comment may
    // follow it.
    size_t close = line.rfind(']');
    if (close == std::string_view::npos) return Fail("the key name has no closing ']'", error);
    std::string_view after = Trim(line.substr(close + 1));
    if (!after.empty() && after.front() != ';')
      return Fail("unexpected text after the key name", error);
    std::string_view inner = line.substr(1, close - 1);
    // A leading '-', as in [-HKCU\Software\x], turns the section into a key deletion.
    bool remove = !inner.empty() && inner.front() == '-';
    if (remove) inner.remove_prefix(1);
    if (inner.find('\0') != std::string_view::npos)
      return Fail("the key name contains a NUL character", error);
    KeyName key;
    if (!ParseKeyName(inner, key))
      return Fail("\"" + std::string(inner) +
                      "\" is not a key of HKEY_CURRENT_USER, "
                      "HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT",
                  error);
    // Every key line queues an op, even when no values follow it.
    ops_.push_back({remove ? Op::Kind::DeleteKey : Op::Kind::CreateKey, key, {}, {}});
    inSection_ = true;
    skipping_ = remove;  // values under a deleted key are not written
    key_ = key;
    return true;
  }

  bool Value(std::string_view line, size_t& index, std::string& error) {
    // Values need a current key_, set by an earlier Section call.
    if (!inSection_) return Fail("a value comes before the first [key] line", error);
    std::string name;
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, pos, name)) {
      return Fail("the value name has no closing quote", error);
    }
    if (name.find('\0') != std::string::npos)
      return Fail("the value name contains a NUL character", error);
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest.front() != '=')
      return Fail("'=' is missing after the value name", error);
    std::string data(Trim(rest.substr(1)));
    // Hex data may go on over lines that end with a backslash.
    if (StartsWithI(data, "hex")) {
      // Joins continuation lines: "hex:01,02,\" followed by "  03" becomes "hex:01,02,03".
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        if (++index >= lines_.size()) return Fail("the hex data ends with a backslash", error);
        data += Trim(lines_[index]);
      }
    }
    Op op{Op::Kind::SetValue, key_, name, {}};
    // "-" on its own deletes the value.
    if (data == "-") {
      op.kind = Op::Kind::DeleteValue;
    } else if (!data.empty() && data.front() == '"') {
      size_t p = 0;
      std::string text;
      if (!ParseQuoted(data, p, text)) return Fail("the string has no closing quote", error);
      if (!Trim(std::string_view(data).substr(p)).empty())
        return Fail("unexpected text after the string", error);
      op.value = RegValue::String(text);
    } else if (StartsWithI(data, "dword:")) {
      // Counts the digits after the six-character prefix. dword:ff gives 255; a ninth digit is
      // refused, since it could not fit in 32 bits.
      std::string_view digits = std::string_view(data).substr(6);
      if (digits.empty() || digits.size() > 8) return Fail("dword: needs 1 to 8 hex digits", error);
      uint32_t v = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return Fail("dword: needs 1 to 8 hex digits", error);
        v = v * 16 + static_cast<uint32_t>(d);
      }
      op.value = RegValue::Dword(v);
    } else if (StartsWithI(data, "hex")) {
      if (!HexValue(std::string_view(data).substr(3), op.value, error)) return false;
    } else {
      return Fail("the value data is not a string, dword:, hex: or hex(n):", error);
    }
    // Values under a [-key] section are still fully parsed, so their syntax errors still stop the
    // import.
    if (!skipping_) ops_.push_back(std::move(op));
    return true;
  }

  // Reads the part after "hex". close is the index of ')', so close == 1 means "()" and close > 9
  // means more than 8 digits. "(7):" gives type 7, and a bare ":" keeps Binary.
  bool HexValue(std::string_view spec, RegValue& out, std::string& error) {
    uint32_t type = static_cast<uint32_t>(RegType::Binary);
    if (!spec.empty() && spec.front() == '(') {
      size_t close = spec.find(')');
      if (close == std::string_view::npos || close == 1 || close > 9)
        return Fail("hex(n) needs a hex type number", error);
      type = 0;
      for (char c : spec.substr(1, close - 1)) {
        int d = HexDigit(c);
        if (d < 0) return Fail("hex(n) needs a hex type number", error);
        type = type * 16 + static_cast<uint32_t>(d);
      }
      spec.remove_prefix(close + 1);
    }
    if (spec.empty() || spec.front() != ':') return Fail("':' is missing after hex", error);
    std::string bytes;
    if (!ParseBytes(spec.substr(1), bytes))
      return Fail("the hex data must be two-digit hex bytes separated by commas", error);
    RegType t = static_cast<RegType>(type);
    if (t == RegType::Sz || t == RegType::ExpandSz || t == RegType::MultiSz) {
      // Only files with the version-5 header hold UTF-16LE here; REGEDIT4 string bytes are stored
      // as they appear.
      if (unicode_) {
        if (bytes.size() % 2 != 0) return Fail("UTF-16 string data has an odd byte count", error);
        bytes = Utf16LeToUtf8(bytes);
      }
      // Strings carry their terminator in the file, not in the value.
      if (t != RegType::MultiSz && !bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    }
    out = RegValue::Binary(bytes, t);
    return true;
  }

  std::vector<std::string_view> lines_;
  std::vector<Op>& ops_;
  size_t line_ = 0;
  // Set from the header by Run before any value is parsed.
  bool unicode_ = true;
  bool inSection_ = false;
  // True while in a [-key] section, whose values are parsed but not queued.
  bool skipping_ = false;
  // The key of the latest key line; every value op copies it.
  KeyName key_;
};

// Performs the ops in file order. The first failure stops the loop with the registry's error text;
// changes made before it stay until Apply ends the open hives without keeping them.
bool ApplyAll(Registry& registry, const std::vector<Op>& ops, std::string& error) {
  for (const auto& op : ops) {
    bool ok = true;
    switch (op.kind) {
      case Op::Kind::CreateKey:
        ok = registry.CreateKey(op.key.hive, op.key.path);
        break;
      case Op::Kind::DeleteKey:
        // Deleting a key or value that is not there counts as success.
        ok = registry.DeleteKey(op.key.hive, op.key.path) ||
             registry.ErrorCode() == win32::kFileNotFound;
        break;
      case Op::Kind::SetValue:
        ok = registry.Write(op.key.hive, op.key.path, op.name, op.value);
        break;
      case Op::Kind::DeleteValue:
        ok = registry.DeleteValue(op.key.hive, op.key.path, op.name) ||
             registry.ErrorCode() == win32::kFileNotFound;
        break;
    }
    if (!ok) {
      error = registry.ErrorText();
      return false;
    }
  }
  return true;
}

// All or nothing: every hive the file changes is opened for writing before the first change,
// and each hive's changes are one transaction.
bool Apply(Registry& registry, const std::vector<Op>& ops, std::string& error) {
  bool user = false, machine = false, classesDelete = false;
  for (const auto& op : ops) {
    if (op.key.hive == Hive::LocalMachine) machine = true;
    // Every op outside HKEY_LOCAL_MACHINE, including those under HKEY_CLASSES_ROOT, needs the
    // user's hive.
    if (op.key.hive != Hive::LocalMachine) user = true;
    // A delete under HKEY_CLASSES_ROOT removes the machine's entry when the user has none.
    if (op.key.hive == Hive::ClassesRoot &&
        (op.kind == Op::Kind::DeleteKey || op.kind == Op::Kind::DeleteValue))
      classesDelete = true;
  }
  std::vector<Hive> open;
  // When needed is false, a failure to open is ignored and the hive is left out of open; only the
  // machine hive for HKEY_CLASSES_ROOT deletes is tried this way.
  auto begin = [&](Hive hive, bool needed) {
    if (registry.BeginChanges(hive)) {
      open.push_back(hive);
      return true;
    }
    if (needed) error = registry.ErrorText();
    return !needed;
  };
  // Ends every opened hive. Once one fails to end with keep, the remaining ones are ended without
  // keeping; error holds only the first such failure. The result is true only when keep was asked
  // for and all ended.
  auto end = [&](bool keep) {
    bool kept = true;
    for (Hive hive : open) {
      if (!registry.EndChanges(hive, keep && kept)) {
        if (kept) error = registry.ErrorText();
        kept = false;
      }
    }
    return keep && kept;
  };
  // The user's hive first, always in that order, so that two imports never wait for each other.
  if ((user && !begin(Hive::CurrentUser, true)) ||
      ((machine || classesDelete) && !begin(Hive::LocalMachine, machine))) {
    end(false);
    return false;
  }
  if (!ApplyAll(registry, ops, error)) {
    end(false);
    return false;
  }
  return end(true);
}

}  // namespace

bool ExportKey(Registry& registry, const KeyName& key, std::string& text, std::string& error) {
  // The header, one blank line, then the sections, all in UTF-8 until the final conversion.
  std::string utf8 = std::string(kHeader) + std::string(kEol) + std::string(kEol);
  if (!ExportTree(registry, key, utf8, error)) return false;
  // Files with this header are UTF-16LE with a byte-order mark; other readers take an unmarked
  // file for ANSI and cut hex(2) and hex(7) data at their first zero byte.
  text = "\xFF\xFE" + Utf8ToUtf16Le(utf8);
  return true;
}

bool ImportText(Registry& registry, std::string_view bytes, std::string& error) {
  std::string text;
  // Checked in this order: UTF-16LE mark, UTF-8 mark, unmarked valid UTF-8, and the ANSI fallback
  // last.
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    text = Utf16LeToUtf8(bytes.substr(2));
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = bytes.substr(3);
  } else if (IsPlainUtf8(bytes)) {
    text = bytes;
  } else {
    text = AnsiToUtf8(bytes);  // an unmarked file that is not UTF-8 is in the ANSI code page
  }
  std::vector<Op> ops;
  // Run fills ops; Apply is reached only when every line has parsed.
  Parser parser(text, ops);
  if (!parser.Run(error)) return false;
  return Apply(registry, ops, error);
}

}  // namespace zov::reg
