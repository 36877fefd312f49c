#pragma once
// The set of ports the toolkit-free logic is given at start-up.
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace zov {

struct Platform {
  Registry& registry;
  Profile& profile;
  Files& files;
  Shell& shell;
  Clock& clock;
};

}  // namespace zov
