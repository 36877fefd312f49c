#pragma once
// The internet port on libcurl with OpenSSL.
#include <memory>

#include "platform/internet.h"

namespace zov {

class CurlInternet : public Internet {
 public:
  CurlInternet();
  std::unique_ptr<InternetSession> Open(const InternetOpenParams& params) override;
};

}  // namespace zov
