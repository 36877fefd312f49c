#pragma once
// The internet port on WinINet: the system's proxy settings, its certificate store and its
// HTTP stack, plus what the setup enforces on every reply (time-outs, the rate floor, no
// redirect from https to plain http, bodies read one bounded chunk at a time).
#include <memory>

#include "platform/internet.h"

namespace zov {

class WinInetInternet : public Internet {
 public:
  std::unique_ptr<InternetSession> Open(const InternetOpenParams& params) override;
};

}  // namespace zov
