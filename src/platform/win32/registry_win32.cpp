/*
 * Puts the port's registry onto the Win32 registry calls, turning UTF-8 names and data into the
 * system's UTF-16 form and back. Impl does the raw work as a RawRegistry and reports each failure
 * as a code and a sentence, and it can aim a hive at a key of the caller's choosing instead of the
 * system's. Each public change first asks the undo record (RegistryUndo, which holds Impl) to note
 * the change, then makes the change. Writes and deletes under the environment keys are broadcast
 * to running programs. BeginChanges and EndChanges open and close one change group per hive, with
 * HKEY_CLASSES_ROOT counted as HKEY_CURRENT_USER.
 */
#include "platform/win32/registry_win32.h"

#include <algorithm>

#include "platform/registry_undo.h"
#include "platform/utf8.h"
#include "platform/win32/win_text.h"

namespace zov {

namespace {

std::string ValueLabel(std::string_view name) {
  // The unnamed value is shown as "(Default)"; a named one is quoted, e.g. "Path".
  return name.empty() ? std::string("(Default)") : "\"" + std::string(name) + "\"";
}

// Names and texts keep bytes that are not UTF-8 (as lone surrogates), so they come back as
// they went.
std::wstring W(std::string_view utf8) {
  std::u16string w = Utf8ToUtf16(utf8, true);
  return std::wstring(w.begin(), w.end());
}

std::string U(const wchar_t* text, size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length), true);
}

HKEY RootOf(Hive hive) {
  switch (hive) {
    case Hive::CurrentUser:
      return HKEY_CURRENT_USER;
    case Hive::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case Hive::ClassesRoot:
      return HKEY_CLASSES_ROOT;
  }
  return HKEY_CURRENT_USER;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  // Ordinal and case-insensitive, so listings sort "alpha" before "Beta" whatever the locale.
  return ::CompareStringOrdinal(W(a).c_str(), -1, W(b).c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) ::RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* Out() { return &h_; }
  HKEY Get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

using Outcome = RegistryOutcome;

// Registry data to the port's form and back. Strings are UTF-16 on the system and UTF-8 here;
// REG_MULTI_SZ is each string with its zero and one final zero in both forms.
RegValue FromSystem(DWORD type, const std::vector<BYTE>& data) {
  RegValue v;
  v.type = static_cast<RegType>(type);
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // A trailing odd byte does not make a whole UTF-16 unit and is dropped.
    size_t n = data.size() / sizeof(wchar_t);
    const auto* w = reinterpret_cast<const wchar_t*>(data.data());
    if (type == REG_MULTI_SZ) {
      std::vector<std::string> items;
      size_t start = 0;
      // For "a\0bc\0\0" the zeros at 1 and 4 give "a" and "bc", and the zero at 5 ends the list;
      // an empty item ends it too, so "a\0\0b\0\0" gives only "a".
      for (size_t i = 0; i < n; ++i) {
        if (w[i] != L'\0') continue;
        if (i == start) break;  // the final zero
        items.push_back(U(w + start, i - start));
        start = i + 1;
      }
      // Data that lacks its last zero still keeps its last string: "a\0b" gives "a" and "b".
      if (start < n && w[n - 1] != L'\0') items.push_back(U(w + start, n - start));
      return RegValue::Multi(items);
    }
    while (n > 0 && w[n - 1] == L'\0') --n;
    // Text past an embedded zero is no part of the string, as the system's readers see it.
    size_t z = 0;
    while (z < n && w[z] != L'\0') ++z;
    v.data = U(w, z);
    return v;
  }
  // Every other type keeps its bytes unchanged, one char per byte.
  v.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
  return v;
}

std::vector<BYTE> ToSystem(const RegValue& v) {
  std::vector<BYTE> out;
  auto put = [&](const std::wstring& w) {
    const auto* p = reinterpret_cast<const BYTE*>(w.c_str());
    // Each string goes out with its own terminating zero, which the system expects in the byte
    // count.
    out.insert(out.end(), p, p + (w.size() + 1) * sizeof(wchar_t));
  };
  if (v.type == RegType::Sz || v.type == RegType::ExpandSz) {
    put(W(v.data));
  } else if (v.type == RegType::MultiSz) {
    for (const auto& item : v.AsMulti()) put(W(item));
    // The empty string adds the one zero that closes a multi-string list.
    put(L"");
  } else {
    out.assign(v.data.begin(), v.data.end());
  }
  return out;
}

// Programs that keep their environment (Explorer above all) read the search path and the
// other environment values again when told; Windows installers tell them this way.
void AnnounceEnvironment(Hive hive, std::string_view key) {
  // The path is normalised first so that separators written differently still match the two
  // environment keys.
  const std::string path = JoinKey(SplitKey(key));
  const bool machine =
      hive == Hive::LocalMachine &&
      ::CompareStringOrdinal(W(path).c_str(), -1,
                             L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                             -1, TRUE) == CSTR_EQUAL;
  const bool user =
      hive == Hive::CurrentUser &&
      ::CompareStringOrdinal(W(path).c_str(), -1, L"Environment", -1, TRUE) == CSTR_EQUAL;
  if (!machine && !user) return;
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 5000, &result);
}

}  // namespace

struct Win32Registry::Impl : RawRegistry {
  explicit Impl(Win32RegistryOptions o) : options(o), undo(*this, o.undoBytes) {
    if (!options.userKey.empty()) user = Base(options.userKey);
    if (!options.machineKey.empty()) {
      machine = Base(options.machineKey);
      classes = Base(options.machineKey + "\\Software\\Classes");
    }
  }
  ~Impl() override {
    for (HKEY k : {user, machine, classes})
      if (k) ::RegCloseKey(k);
  }
  Win32RegistryOptions options;
  RegistryUndo undo;
  // The keys that stand for the hives, when they are not the system's.
  HKEY user = nullptr, machine = nullptr, classes = nullptr;

  static HKEY Base(const std::string& key) {
    HKEY k = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, W(JoinKey(SplitKey(key))).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                          nullptr) != ERROR_SUCCESS)
      return nullptr;
    return k;
  }

  HKEY RootOf(Hive hive) const {
    switch (hive) {
      // A stand-in that could not be opened stays null, so calls fail instead of reaching
      // the system's keys.
      case Hive::CurrentUser:
        return options.userKey.empty() ? zov::RootOf(hive) : user;
      case Hive::LocalMachine:
        return options.machineKey.empty() ? zov::RootOf(hive) : machine;
      case Hive::ClassesRoot:
        return options.machineKey.empty() ? zov::RootOf(hive) : classes;
    }
    return zov::RootOf(hive);
  }

  // One view is always named explicitly, so the same path reaches the same key whether the process
  // is 32- or 64-bit.
  REGSAM View() const { return options.view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

  LONG Open(Hive hive, std::string_view key, REGSAM access, Key& k) const {
    return ::RegOpenKeyExW(RootOf(hive), W(JoinKey(SplitKey(key))).c_str(), 0, access | View(),
                           k.Out());
  }
  // Creates every missing key along the path, so writing a value under a new key also makes that
  // key.
  LONG Create(Hive hive, std::string_view key, REGSAM access, Key& k) const {
    return ::RegCreateKeyExW(RootOf(hive), W(JoinKey(SplitKey(key))).c_str(), 0, nullptr,
                             REG_OPTION_NON_VOLATILE, access | View(), nullptr, k.Out(), nullptr);
  }

  uint32_t ReadValue(Hive hive, std::string_view key, std::string_view name,
                     RegValue& out) override {
    Key k;
    if (LONG rc = Open(hive, key, KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS) return rc;
    const std::wstring n = W(name);
    // 256 bytes fit most values in one call; a larger one is read again at the size the system
    // reports.
    std::vector<BYTE> data(256);
    for (int attempt = 0; attempt < 8; ++attempt) {
      DWORD type = 0, size = static_cast<DWORD>(data.size());
      LONG rc = ::RegQueryValueExW(k.Get(), n.c_str(), nullptr, &type, data.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        // Two extra bytes leave room for a terminating zero; the retry covers a value that grows
        // between calls.
        data.resize(size + 2);
        continue;
      }
      if (rc != ERROR_SUCCESS) return rc;
      // size now holds the bytes actually written, so nothing from the larger buffer is kept past
      // them.
      data.resize(size);
      out = FromSystem(type, data);
      return ERROR_SUCCESS;
    }
    // Eight rounds of growth without success give up with the last status.
    return ERROR_MORE_DATA;
  }

  uint32_t WriteValue(Hive hive, std::string_view key, std::string_view name,
                      const RegValue& v) override {
    Key k;
    if (LONG rc = Create(hive, key, KEY_SET_VALUE, k); rc != ERROR_SUCCESS) return rc;
    const std::vector<BYTE> data = ToSystem(v);
    return ::RegSetValueExW(k.Get(), W(name).c_str(), 0, static_cast<DWORD>(v.type), data.data(),
                            static_cast<DWORD>(data.size()));
  }

  uint32_t RemoveValue(Hive hive, std::string_view key, std::string_view name) override {
    Key k;
    if (LONG rc = Open(hive, key, KEY_SET_VALUE, k); rc != ERROR_SUCCESS) return rc;
    return ::RegDeleteValueW(k.Get(), W(name).c_str());
  }

  uint32_t FindKey(Hive hive, std::string_view key) override {
    Key k;
    return Open(hive, key, KEY_QUERY_VALUE, k);
  }

  uint32_t MakeKey(Hive hive, std::string_view key) override {
    Key k;
    return Create(hive, key, KEY_QUERY_VALUE, k);
  }

  uint32_t RemoveKey(Hive hive, std::string_view key) override {
    const std::string path = JoinKey(SplitKey(key));
    // An empty path would name the hive's root itself, so it is refused.
    if (path.empty()) return ERROR_ACCESS_DENIED;
    {
      Key k;
      LONG rc = Open(hive, path, KEY_ALL_ACCESS, k);
      if (rc != ERROR_SUCCESS) return rc;
      // With a null subkey this removes everything below the key and its values but leaves the
      // key.
      rc = ::RegDeleteTreeW(k.Get(), nullptr);
      if (rc != ERROR_SUCCESS) return rc;
    }
    // The key is deleted in the same view it was opened in.
    return ::RegDeleteKeyExW(RootOf(hive), W(path).c_str(), View(), 0);
  }

  uint32_t ListSubKeys(Hive hive, std::string_view key, std::vector<std::string>& out) override {
    Key k;
    if (LONG rc = Open(hive, key, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS)
      return rc;
    // 256 units hold the longest key name the registry allows (255) and its zero.
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD len = 256;
      LONG rc = ::RegEnumKeyExW(k.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) return rc;
      out.push_back(U(name, len));
    }
    // Results are appended to out and then sorted by name, case ignored.
    std::sort(out.begin(), out.end(), LessNoCase);
    return ERROR_SUCCESS;
  }

  uint32_t ListValues(Hive hive, std::string_view key, std::vector<RegNamedValue>& out) override {
    Key k;
    if (LONG rc = Open(hive, key, KEY_QUERY_VALUE, k); rc != ERROR_SUCCESS) return rc;
    DWORD maxName = 0, maxData = 0;
    if (LONG rc = ::RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, &maxName, &maxData, nullptr, nullptr);
        rc != ERROR_SUCCESS)
      return rc;
    // The reported maximums leave out the terminating zero, hence the two extra units and bytes.
    std::vector<wchar_t> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0;; ++i) {
      DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size()),
            type = 0;
      LONG rc =
          ::RegEnumValueW(k.Get(), i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc == ERROR_MORE_DATA) {
        // Grown since the key was asked: read it again with room for it.
        name.resize(name.size() * 2 + 256);
        data.resize(std::max<size_t>(data.size() * 2, dataLen + 2));
        // Undone by the loop's ++i, so the same index is read again with the larger buffers.
        --i;
        continue;
      }
      if (rc != ERROR_SUCCESS) return rc;
      // Only dataLen bytes are kept, since the buffer is sized for the largest value.
      std::vector<BYTE> bytes(data.begin(), data.begin() + dataLen);
      out.push_back(RegNamedValue{U(name.data(), nameLen), FromSystem(type, bytes)});
    }
    std::sort(out.begin(), out.end(), [](const RegNamedValue& a, const RegNamedValue& b) {
      return LessNoCase(a.name, b.name);
    });
    return ERROR_SUCCESS;
  }

  bool Exists(Hive hive, std::string_view key) const {
    Key k;
    return Open(hive, key, KEY_QUERY_VALUE, k) == ERROR_SUCCESS;
  }

  Outcome KeyOutcome(uint32_t status, Hive hive, std::string_view key,
                     std::string_view action) override {
    if (status == ERROR_SUCCESS) return {};
    // A missing key gets its own sentence and the port's file-not-found code; other statuses name
    // the action and the system's message.
    if (status == ERROR_FILE_NOT_FOUND)
      return {win32::kFileNotFound, "The registry key " + KeyText(hive, key) + " does not exist."};
    return {static_cast<int>(status), std::string(action) + " " + KeyText(hive, key) +
                                          " failed: " + win::ErrorMessage(status) + "."};
  }
  Outcome ValueOutcome(uint32_t status, Hive hive, std::string_view key, std::string_view name,
                       std::string_view action) {
    // File-not-found means a missing value only if the key is there; otherwise it is reported as a
    // missing key.
    if (status == ERROR_FILE_NOT_FOUND && Exists(hive, key))
      return {win32::kFileNotFound, "The registry value " + ValueLabel(name) + " of " +
                                        KeyText(hive, key) + " does not exist."};
    return KeyOutcome(status, hive, key, action);
  }

  // A value put back by the undo record is announced just as a direct write would be.
  void ValueRestored(Hive hive, std::string_view key) override { AnnounceEnvironment(hive, key); }
};

Win32Registry::Win32Registry(Win32RegistryOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

Win32Registry::~Win32Registry() = default;

bool Win32Registry::Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) {
  ClearError();
  Outcome o = impl_->ValueOutcome(impl_->ReadValue(hive, key, name, out), hive, key, name,
                                  "Reading a value of");
  if (o.ok()) return true;
  SetError(o.code, o.text);
  return false;
}

bool Win32Registry::Write(Hive hive, std::string_view key, std::string_view name,
                          const RegValue& value) {
  ClearError();
  // If the undo record cannot note the change, the write is not attempted and its outcome is
  // returned.
  Outcome o = impl_->undo.BeforeWrite(hive, key, name);
  if (o.ok())
    o = impl_->KeyOutcome(impl_->WriteValue(hive, key, name, value), hive, key, "Writing to");
  if (o.ok()) {
    // Sent only after a successful write, and only for the environment keys.
    AnnounceEnvironment(hive, key);
    return true;
  }
  SetError(o.code, o.text);
  return false;
}

bool Win32Registry::CreateKey(Hive hive, std::string_view key) {
  ClearError();
  Outcome o = impl_->undo.BeforeCreateKey(hive, key);
  if (o.ok()) o = impl_->KeyOutcome(impl_->MakeKey(hive, key), hive, key, "Creating");
  if (o.ok()) return true;
  SetError(o.code, o.text);
  return false;
}

bool Win32Registry::KeyExists(Hive hive, std::string_view key) {
  ClearError();
  Key k;
  // A missing key is still reported as an error, with the key named.
  LONG rc = impl_->Open(hive, key, KEY_QUERY_VALUE, k);
  if (rc == ERROR_SUCCESS) return true;
  Outcome o = impl_->KeyOutcome(rc, hive, key, "Opening");
  SetError(o.code, o.text);
  return false;
}

bool Win32Registry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  ClearError();
  Outcome o = impl_->undo.BeforeDeleteValue(hive, key, name);
  if (o.ok())
    o = impl_->ValueOutcome(impl_->RemoveValue(hive, key, name), hive, key, name, "Deleting from");
  if (o.ok()) {
    AnnounceEnvironment(hive, key);
    return true;
  }
  SetError(o.code, o.text);
  return false;
}

bool Win32Registry::DeleteKey(Hive hive, std::string_view key) {
  ClearError();
  Outcome o = impl_->undo.BeforeDeleteKey(hive, key);
  if (o.ok()) o = impl_->KeyOutcome(impl_->RemoveKey(hive, key), hive, key, "Deleting");
  if (o.ok()) return true;
  SetError(o.code, o.text);
  return false;
}

std::vector<std::string> Win32Registry::SubKeys(Hive hive, std::string_view key) {
  ClearError();
  std::vector<std::string> out;
  if (LONG rc = impl_->ListSubKeys(hive, key, out); rc != ERROR_SUCCESS) {
    Outcome o = impl_->KeyOutcome(rc, hive, key, "Listing");
    SetError(o.code, o.text);
    // Partial results are dropped, so a failure always returns an empty list.
    out.clear();
  }
  return out;
}

std::vector<RegNamedValue> Win32Registry::Values(Hive hive, std::string_view key) {
  ClearError();
  std::vector<RegNamedValue> out;
  if (LONG rc = impl_->ListValues(hive, key, out); rc != ERROR_SUCCESS) {
    Outcome o = impl_->KeyOutcome(rc, hive, key, "Listing");
    SetError(o.code, o.text);
    out.clear();
  }
  return out;
}

bool Win32Registry::BeginChanges(Hive hive) {
  ClearError();
  // HKEY_CLASSES_ROOT changes share HKEY_CURRENT_USER's change group.
  const Hive target = hive == Hive::ClassesRoot ? Hive::CurrentUser : hive;
  // A hive this program may not write (HKEY_LOCAL_MACHINE without administrator rights) is
  // refused before the first change.
  Key k;
  // Opening Software with set and create rights tests write access without changing anything.
  LONG rc = impl_->Open(target, "Software", KEY_SET_VALUE | KEY_CREATE_SUB_KEY, k);
  if (rc != ERROR_SUCCESS) {
    SetError(rc == ERROR_ACCESS_DENIED ? win32::kAccessDenied : static_cast<int>(rc),
             std::string(HiveName(target)) + " cannot be changed: " + win::ErrorMessage(rc) + ".");
    return false;
  }
  // Only one group may be open per hive; a second BeginChanges fails until EndChanges closes the
  // first.
  if (impl_->undo.IsOpen(target)) {
    SetError(win32::kInvalidParameter,
             "A change group of " + std::string(HiveName(target)) + " is open already.");
    return false;
  }
  impl_->undo.Open(target);
  return true;
}

bool Win32Registry::EndChanges(Hive hive, bool keep) {
  ClearError();
  const Hive target = hive == Hive::ClassesRoot ? Hive::CurrentUser : hive;
  // keep is handed to the undo record, which decides whether the group's changes stay or are
  // undone.
  Outcome o = impl_->undo.Close(target, keep);
  if (o.ok()) return true;
  SetError(o.code, o.text);
  return false;
}

}  // namespace zov
