#pragma once
// A window's place through the window-position store: pixels of the widget converted to and
// from dialog units of its font.
#include <string_view>

#include "platform/qt/dialog_units.h"

class QWidget;

namespace zov {
class WindowPositionStore;
}

namespace zov::qt {

void RestorePlacement(QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                      std::string_view procedure);
void SavePlacement(const QWidget& widget, const DialogUnits& du, WindowPositionStore* store,
                   std::string_view procedure);

}  // namespace zov::qt
