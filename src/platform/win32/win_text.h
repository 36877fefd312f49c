#pragma once
// Text and error helpers shared by the Windows adapters: UTF-8 (the ports' text) to and from
// the UTF-16 of the wide-character functions, the system's message for an error number, and the
// form of a path that the wide functions take beyond 260 characters.
#include <windows.h>

// The system's A/W macros of these names would rename the ports' methods of the same names.
#undef CreateDirectory
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SearchPath

#include <string>
#include <string_view>

namespace zov::win {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The system's message for a Windows error number, without the line end.
std::string ErrorMessage(DWORD code);
// An absolute path ("c:\a\b") in the "\\?\" form when it is too long for the plain one; other
// paths as they are.
std::wstring LongPath(std::wstring_view full);

// Closes a handle when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.Release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = o.Release();
    }
    return *this;
  }
  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (Valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace zov::win
