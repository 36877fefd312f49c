#pragma once
// Error record shared by the ports and the maker's classes: a number (0 = none) and a text,
// read with ErrorCode()/ErrorText() after an operation returned false or 0.
#include <string>
#include <string_view>

namespace zov {

class ErrorState {
 public:
  int ErrorCode() const { return code_; }
  const std::string& ErrorText() const { return text_; }
  void ClearError() {
    code_ = 0;
    text_.clear();
  }

 protected:
  void SetError(int code, std::string_view text = {}) {
    code_ = code;
    text_.assign(text);
  }
  // For an object that passes a call on: its outcome, with the error of the one that did it.
  bool Mirror(bool ok, const ErrorState& from) {
    if (ok)
      ClearError();
    else
      SetError(from.ErrorCode(), from.ErrorText());
    return ok;
  }

 private:
  int code_ = 0;
  std::string text_;
};

// Windows system error numbers the ports report.
namespace win32 {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kInvalidData = 13;
constexpr int kWriteFault = 29;
constexpr int kReadFault = 30;
constexpr int kSharingViolation = 32;
constexpr int kHandleEof = 38;
constexpr int kNotSupported = 50;
constexpr int kBadNetPath = 53;
constexpr int kBrokenPipe = 109;
constexpr int kFileExists = 80;
constexpr int kInvalidParameter = 87;
constexpr int kDiskFull = 112;
constexpr int kInvalidName = 123;
constexpr int kDirNotEmpty = 145;
constexpr int kAlreadyExists = 183;
constexpr int kMoreData = 234;
constexpr int kNoMoreItems = 259;
constexpr int kBadPathName = 161;
}  // namespace win32

}  // namespace zov
