// zovwinereg.exe: the registry of a Wine prefix, served to the Wine registry adapter.
//
// Built for Windows with the MinGW-w64 cross compiler and started by the adapter through
// `wine`, so every request goes through the prefix's own registry functions: the prefix's
// server locks and saves, and types, case, HKEY_CLASSES_ROOT and access rights behave as in
// Windows. Requests arrive as frames on standard input and replies leave on standard output
// (see wine_wire.h); the end of the input ends the program.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/registry/wine_wire.h"

namespace {

using zov::winereg::FrameReader;
using zov::winereg::FrameWriter;
using zov::winereg::kMaxFrame;
using zov::winereg::kProtocol;
using zov::winereg::Op;

// Registry limits of Windows: key names up to 255 characters, value names up to 16383, a key
// path of at most 512 levels.
constexpr DWORD kMaxKeyName = 256;
constexpr DWORD kMaxValueName = 16384;
constexpr int kMaxDepth = 512;
// Room in a reply frame for everything but the value data.
constexpr DWORD kMaxData = kMaxFrame - 4096;

REGSAM g_view = KEY_WOW64_32KEY;

class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* Out() { return &h_; }
  HKEY Get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

bool ReadExact(HANDLE in, char* p, DWORD n) {
  while (n > 0) {
    DWORD got = 0;
    if (!ReadFile(in, p, n, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool WriteExact(HANDLE out, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    DWORD put = 0;
    DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    if (!WriteFile(out, p, chunk, &put, nullptr) || put == 0) return false;
    p += put;
    left -= put;
  }
  return true;
}

enum class Input { Frame, End, Broken };

// The payload of the next frame; memory grows with the bytes that really arrive.
Input ReadFrame(HANDLE in, std::string& payload) {
  char head[4];
  DWORD got = 0;
  // The end of the input between frames is the normal end.
  if (!ReadFile(in, head, 1, &got, nullptr) || got == 0) return Input::End;
  if (!ReadExact(in, head + 1, 3)) return Input::Broken;
  uint32_t n = zov::winereg::LoadU32(reinterpret_cast<unsigned char*>(head));
  if (n > kMaxFrame) return Input::Broken;
  payload.clear();
  constexpr DWORD kChunk = 64 * 1024;
  while (payload.size() < n) {
    size_t start = payload.size();
    DWORD want = n - start < kChunk ? static_cast<DWORD>(n - start) : kChunk;
    payload.resize(start + want);
    if (!ReadExact(in, payload.data() + start, want)) return Input::Broken;
  }
  return Input::Frame;
}

HKEY RootKey(uint8_t root) {
  switch (root) {
    case 0:
      return HKEY_CURRENT_USER;
    case 1:
      return HKEY_LOCAL_MACHINE;
    case 2:
      return HKEY_CLASSES_ROOT;
    default:
      return nullptr;
  }
}

// UTF-16LE bytes to a zero-terminated wide string; false for an odd length or an embedded zero,
// which the registry functions could not take.
bool Wide(std::string_view bytes, std::wstring& out) {
  if (bytes.size() % 2 != 0) return false;
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                  static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    if (out[i] == 0) return false;
  }
  return true;
}

std::string Bytes(const wchar_t* s, size_t n) {
  std::string out(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<char>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>((s[i] >> 8) & 0xFF);
  }
  return out;
}

std::string Status(LONG rc) {
  return FrameWriter().U32(static_cast<uint32_t>(rc)).Take();
}

// A reply that cannot fit in a frame is replaced by "more data".
std::string Finish(FrameWriter& w) {
  std::string frame = w.Take();
  return frame.empty() ? Status(ERROR_MORE_DATA) : frame;
}

LONG Open(HKEY root, const std::wstring& key, REGSAM access, Key& k) {
  return RegOpenKeyExW(root, key.c_str(), 0, access | g_view, k.Out());
}

std::string ReadValue(HKEY root, const std::wstring& key, const std::wstring& name) {
  Key k;
  if (LONG rc = Open(root, key, KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS) return Status(rc);
  std::string data;
  DWORD type = 0;
  // The value may grow between asking its size and reading it; a few tries settle it.
  for (int tries = 0; tries < 8; ++tries) {
    DWORD size = 0;
    LONG rc = RegQueryValueExW(k.Get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return Status(rc);
    if (size > kMaxData) return Status(ERROR_MORE_DATA);
    data.assign(size, '\0');
    DWORD got = size;
    rc = RegQueryValueExW(k.Get(), name.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &got);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return Status(rc);
    data.resize(got < size ? got : size);
    FrameWriter w;
    w.U32(ERROR_SUCCESS).U32(type).Bytes(data);
    return Finish(w);
  }
  return Status(ERROR_MORE_DATA);
}

std::string WriteValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type,
                       std::string_view data) {
  Key k;
  LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | g_view, nullptr, k.Out(), nullptr);
  if (rc != ERROR_SUCCESS) return Status(rc);
  rc = RegSetValueExW(k.Get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                      static_cast<DWORD>(data.size()));
  return Status(rc);
}

// Names of the direct subkeys, as the registry enumerates them.
LONG SubKeyNames(HKEY key, std::vector<std::wstring>& names) {
  std::vector<wchar_t> buf(kMaxKeyName + 1);
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(buf.size());
    LONG rc = RegEnumKeyExW(key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc == ERROR_MORE_DATA && buf.size() < kMaxValueName) {
      buf.resize(kMaxValueName);  // longer than Windows allows, but be ready for it
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    names.emplace_back(buf.data(), len);
    // Each name takes at least 5 bytes of a reply: a listing past that size cannot be sent.
    if (names.size() > kMaxFrame / 5) return ERROR_MORE_DATA;
  }
}

std::string SubKeys(HKEY root, const std::wstring& key) {
  Key k;
  if (LONG rc = Open(root, key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS)
    return Status(rc);
  std::vector<std::wstring> names;
  if (LONG rc = SubKeyNames(k.Get(), names); rc != ERROR_SUCCESS) return Status(rc);
  FrameWriter w;
  w.U32(ERROR_SUCCESS).U32(static_cast<uint32_t>(names.size()));
  for (const auto& n : names) {
    w.Bytes(Bytes(n.data(), n.size()));
    if (w.PayloadSize() > kMaxFrame) return Status(ERROR_MORE_DATA);
  }
  return Finish(w);
}

std::string Values(HKEY root, const std::wstring& key) {
  Key k;
  if (LONG rc = Open(root, key, KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS) return Status(rc);
  DWORD maxName = 0, maxData = 0;
  if (LONG rc = RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &maxName, &maxData, nullptr, nullptr);
      rc != ERROR_SUCCESS)
    return Status(rc);
  std::vector<wchar_t> name(maxName + 1 < kMaxValueName ? maxName + 1 : kMaxValueName);
  std::string data(maxData < kMaxData ? maxData : kMaxData, '\0');
  struct Item {
    std::string name;
    DWORD type;
    std::string data;
  };
  std::vector<Item> items;
  size_t total = 8;
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size());
    DWORD dataLen = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG rc = RegEnumValueW(k.Get(), i, name.data(), &nameLen, nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &dataLen);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {
      // A value changed while we listed: make room and read the same entry again.
      if (name.size() >= kMaxValueName && data.size() >= kMaxData) return Status(rc);
      name.resize(kMaxValueName);
      data.resize(dataLen > data.size() && dataLen <= kMaxData ? dataLen : kMaxData);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return Status(rc);
    if (dataLen > data.size()) dataLen = static_cast<DWORD>(data.size());
    items.push_back({Bytes(name.data(), nameLen), type, data.substr(0, dataLen)});
    total += 12 + items.back().name.size() + dataLen;
    if (total > kMaxFrame) return Status(ERROR_MORE_DATA);
  }
  FrameWriter w;
  w.U32(ERROR_SUCCESS).U32(static_cast<uint32_t>(items.size()));
  for (const auto& item : items) w.Bytes(item.name).U32(item.type).Bytes(item.data);
  return Finish(w);
}

// Deletes a key with everything below it, deepest first.
LONG DeleteTree(HKEY root, const std::wstring& key, int depth) {
  if (depth > kMaxDepth) return ERROR_INVALID_DATA;
  std::vector<std::wstring> children;
  {
    Key k;
    if (LONG rc = Open(root, key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS)
      return rc;
    if (LONG rc = SubKeyNames(k.Get(), children); rc != ERROR_SUCCESS) return rc;
  }
  for (const auto& child : children)
    if (LONG rc = DeleteTree(root, key + L"\\" + child, depth + 1); rc != ERROR_SUCCESS) return rc;
  return RegDeleteKeyExW(root, key.c_str(), g_view, 0);
}

std::string Serve(std::string_view payload) {
  FrameReader r(payload);
  uint8_t op = 0;
  if (!r.U8(op)) return Status(ERROR_INVALID_DATA);
  if (op == static_cast<uint8_t>(Op::Hello)) {
    uint32_t protocol = 0;
    uint8_t view = 0;
    if (!r.U32(protocol) || !r.U8(view) || !r.AtEnd() || view > 1)
      return Status(ERROR_INVALID_DATA);
    if (protocol != kProtocol) return FrameWriter().U32(ERROR_NOT_SUPPORTED).U32(kProtocol).Take();
    g_view = view == 0 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    return FrameWriter().U32(ERROR_SUCCESS).U32(kProtocol).Take();
  }

  uint8_t rootCode = 0;
  std::string_view keyBytes;
  if (!r.U8(rootCode) || !r.Bytes(keyBytes)) return Status(ERROR_INVALID_DATA);
  HKEY root = RootKey(rootCode);
  std::wstring key;
  if (!root || !Wide(keyBytes, key)) return Status(ERROR_INVALID_PARAMETER);

  std::wstring name;
  auto takeName = [&]() {
    std::string_view nameBytes;
    return r.Bytes(nameBytes) && Wide(nameBytes, name);
  };
  switch (static_cast<Op>(op)) {
    case Op::Read:
      if (!takeName() || !r.AtEnd()) return Status(ERROR_INVALID_PARAMETER);
      return ReadValue(root, key, name);
    case Op::Write: {
      uint32_t type = 0;
      std::string_view data;
      if (!takeName() || !r.U32(type) || !r.Bytes(data) || !r.AtEnd())
        return Status(ERROR_INVALID_PARAMETER);
      return WriteValue(root, key, name, type, data);
    }
    case Op::CreateKey: {
      if (!r.AtEnd()) return Status(ERROR_INVALID_DATA);
      Key k;
      return Status(RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_QUERY_VALUE | g_view, nullptr, k.Out(), nullptr));
    }
    case Op::KeyExists: {
      if (!r.AtEnd()) return Status(ERROR_INVALID_DATA);
      Key k;
      return Status(Open(root, key, KEY_QUERY_VALUE, k));
    }
    case Op::CheckWrite: {
      if (!r.AtEnd()) return Status(ERROR_INVALID_DATA);
      Key k;
      return Status(Open(root, key, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, k));
    }
    case Op::DeleteValue: {
      if (!takeName() || !r.AtEnd()) return Status(ERROR_INVALID_PARAMETER);
      Key k;
      if (LONG rc = Open(root, key, KEY_SET_VALUE, k); rc != ERROR_SUCCESS) return Status(rc);
      return Status(RegDeleteValueW(k.Get(), name.c_str()));
    }
    case Op::DeleteKey:
      if (!r.AtEnd()) return Status(ERROR_INVALID_DATA);
      // A root key cannot be deleted.
      if (key.empty()) return Status(ERROR_ACCESS_DENIED);
      return Status(DeleteTree(root, key, 0));
    case Op::SubKeys:
      if (!r.AtEnd()) return Status(ERROR_INVALID_DATA);
      return SubKeys(root, key);
    case Op::Values:
      if (!r.AtEnd()) return Status(ERROR_INVALID_DATA);
      return Values(root, key);
    default:
      return Status(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace

int main() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string payload;
  for (;;) {
    switch (ReadFrame(in, payload)) {
      case Input::End:
        return 0;
      case Input::Broken:
        // A frame too long or cut short leaves the stream out of step: stop.
        return 3;
      case Input::Frame:
        if (!WriteExact(out, Serve(payload))) return 2;
    }
  }
}
