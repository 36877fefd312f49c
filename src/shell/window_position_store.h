#pragma once
// The window-position store lives with the other registry-backed stores.
#include "util/window_position_store.h"
