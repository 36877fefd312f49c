/*
 * Converts UTF-8 to and from UTF-16 by calling the system's converter twice, once for the length
 * and once to fill a buffer of that length. It also formats the system's message for an error
 * number and puts long drive paths in the "\\?\" form.
 */
#include "platform/win32/win_text.h"

namespace zov::win {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no buffer the call returns the length in UTF-16 units, which sizes the second call.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) {
    // Not UTF-8: taken as the Windows code page, as the system's own A functions would.
    n = ::MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
  }
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // A failed conversion gives 0 here and so an empty string.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                          nullptr, nullptr);
  return out;
}

std::string ErrorMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer itself, which is why it is released with LocalFree.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text = Narrow(std::wstring_view(buffer, n));
  if (buffer) ::LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::wstring LongPath(std::wstring_view full) {
  // MAX_PATH less room for a file name the system may append (a folder's "\*").
  constexpr size_t kPlainLimit = MAX_PATH - 12;
  if (full.size() < kPlainLimit || full.rfind(L"\\\\", 0) == 0) return std::wstring(full);
  // Only a drive-absolute path takes the prefix: a 300-character "c:\..." becomes "\\?\c:\...". A
  // relative one is returned unchanged.
  if (full.size() > 2 && full[1] == L':' && full[2] == L'\\')
    return L"\\\\?\\" + std::wstring(full);
  return std::wstring(full);
}

}  // namespace zov::win
