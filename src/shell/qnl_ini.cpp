/*
 * Both stores end up on the lower-cased base key; the settings store takes it before the position
 * store is changed.
 */
#include "shell/qnl_ini.h"

#include "util/text.h"

namespace zov {

QnlIni::QnlIni(Registry& registry, WindowPositionStore& positions)
    : positions_(positions), settings_(registry, Lower(positions.BaseKey())) {
  positions_.SetBaseKey(Lower(positions_.BaseKey()));
}

}  // namespace zov
