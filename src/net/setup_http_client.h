#pragma once
// The setup's own install-server client: an out-of-date answer from the server is explained
// with the address of the installer download page.
#include <string>

#include "net/qnl_http.h"

namespace zov {

class SetupHttpClient : public QNLHTTP {
 public:
  using QNLHTTP::QNLHTTP;
  static constexpr const char* kOutOfDate = "406 Not Acceptable";
  std::string ErrorText() const override;
};

}  // namespace zov
