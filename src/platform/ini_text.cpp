#include "platform/ini_text.h"

#include <cstddef>
#include <vector>

namespace zov::ini {

namespace {

struct Line {
  std::string text;
  std::string ending;  // "\r\n", "\n" or "" for a last line without one
};

enum class Kind { Blank, Section, Entry, Other };

struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;   // section name or key
  std::string_view value;  // entry value, trimmed
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b, const FoldEquals& fold) {
  if (!IsAscii(a) || !IsAscii(b)) return fold(a, b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

Parsed Parse(std::string_view text) {
  Parsed p;
  std::string_view t = Trim(text);
  if (t.empty()) {
    p.kind = Kind::Blank;
  } else if (t.front() == '[') {
    p.kind = Kind::Section;
    auto close = t.find(']');
    p.name =
        Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else if (t.front() != ';') {
    auto eq = t.find('=');
    if (eq != std::string_view::npos) {
      p.kind = Kind::Entry;
      p.name = Trim(t.substr(0, eq));
      p.value = Trim(t.substr(eq + 1));
    }
  }
  return p;
}

// The lines of a file with their own endings; a UTF-8 byte-order mark stays in `bom`.
std::vector<Line> SplitLines(std::string_view data, std::string& bom) {
  if (data.substr(0, 3) == "\xEF\xBB\xBF") {
    bom.assign(data.substr(0, 3));
    data.remove_prefix(3);
  }
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back({std::string(data.substr(pos)), ""});
      break;
    }
    size_t end = (nl > pos && data[nl - 1] == '\r') ? nl - 1 : nl;
    lines.push_back(
        {std::string(data.substr(pos, end - pos)), std::string(data.substr(end, nl + 1 - end))});
    pos = nl + 1;
  }
  return lines;
}

// Index of the first section of that name, or -1.
int FindSection(const std::vector<Line>& lines, std::string_view section, const FoldEquals& fold) {
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed p = Parse(lines[i].text);
    if (p.kind == Kind::Section && EqualsNoCase(p.name, section, fold)) return static_cast<int>(i);
  }
  return -1;
}

// One level of matching quotes around a value is not part of it.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

bool Lookup(std::string_view data, std::string_view section, std::string_view key,
            const FoldEquals& foldEquals, std::string& value, bool& sectionFound) {
  std::string_view rest(data);
  // One pass over the bytes as read, without a copy of any line: the first section of that
  // name is searched, and its end ends the search.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::string_view wantSection = Trim(section);
  const std::string_view wantKey = Trim(key);
  bool inSection = false;
  sectionFound = false;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    Parsed p = Parse(line);
    if (p.kind == Kind::Section) {
      if (inSection) break;
      inSection = EqualsNoCase(p.name, wantSection, foldEquals);
      sectionFound = sectionFound || inSection;
    } else if (inSection && p.kind == Kind::Entry && EqualsNoCase(p.name, wantKey, foldEquals)) {
      value.assign(Unquote(p.value));
      return true;
    }
  }
  return false;
}

bool Writable(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Names that would write lines reading back as something else: a line break anywhere, a "="
  // in a key, a key starting like a section header or a comment, a "]" ending a section early.
  auto breaks = [](std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
  };
  return !(section.empty() || key.empty() || breaks(section) || breaks(key) || breaks(value) ||
           key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
           section.find(']') != std::string_view::npos);
}

std::string WithEntry(std::string_view data, std::string_view section, std::string_view key,
                      std::string_view value, const FoldEquals& foldEquals) {
  section = Trim(section);
  key = Trim(key);
  std::string bom;
  std::vector<Line> lines = SplitLines(data, bom);
  std::string eol = "\r\n";
  for (const auto& l : lines) {
    if (!l.ending.empty()) {
      eol = l.ending;
      break;
    }
  }
  std::string entry = std::string(key) + "=" + std::string(value);

  int s = FindSection(lines, section, foldEquals);
  if (s < 0) {
    if (!lines.empty()) {
      if (lines.back().ending.empty()) lines.back().ending = eol;
      if (Parse(lines.back().text).kind != Kind::Blank) lines.push_back({"", eol});
    }
    lines.push_back({"[" + std::string(section) + "]", eol});
    lines.push_back({entry, eol});
  } else {
    size_t end = s + 1;
    bool replaced = false;
    for (; end < lines.size(); ++end) {
      Parsed p = Parse(lines[end].text);
      if (p.kind == Kind::Section) break;
      if (!replaced && p.kind == Kind::Entry && EqualsNoCase(p.name, key, foldEquals)) {
        // The key keeps its spelling in the file; only the value changes.
        lines[end].text = std::string(p.name) + "=" + std::string(value);
        replaced = true;
      }
    }
    if (!replaced) {
      size_t last = end - 1;  // after the last non-blank line of the section
      while (last > static_cast<size_t>(s) && Parse(lines[last].text).kind == Kind::Blank) --last;
      if (lines[last].ending.empty()) lines[last].ending = eol;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), Line{entry, eol});
    }
  }

  std::string text = bom;
  for (const auto& l : lines) text += l.text + l.ending;
  return text;
}

std::string TrimDefault(std::string_view value) {
  std::string out(value);
  while (!out.empty() && IsBlank(out.back())) out.pop_back();
  return out;
}

}  // namespace zov::ini
