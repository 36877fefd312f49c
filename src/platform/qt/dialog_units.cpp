/*
 * Measures a font for dialog-unit conversion and builds a family list with common Linux fallbacks
 * for the font names the windows ask for.
 */
#include "platform/qt/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

namespace zov::qt {

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics fm(font);
  // The average width of the Latin letters, rounded, as the dialog base unit is defined.
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The 52 letters are divided by 26, giving twice the average, then halved with rounding: 364
  // pixels gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
  avgWidth_ = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
  height_ = fm.height();
}

QFont NearestFont(const QString& family, int pointSize, bool bold) {
  QStringList families{family};
  const QString f = family.toLower();
  if (f.contains("consolas") || f.contains("courier")) {
    families << "Liberation Mono"
             << "DejaVu Sans Mono"
             << "Monospace";
  } else if (f.contains("arial") || f.contains("sans serif")) {
    families << "Liberation Sans"
             << "DejaVu Sans"
             << "Sans Serif";
  } else {
    families << "Noto Sans"
             << "Liberation Sans"
             << "DejaVu Sans"
             << "Sans Serif";
  }
  QFont font;
  font.setFamilies(families);
  font.setPointSize(pointSize);
  // setBold below overrides the DemiBold weight when bold is asked for.
  if (f.contains("semibold")) font.setWeight(QFont::DemiBold);
  if (bold) font.setBold(true);
  if (f.contains("mono") || f.contains("consolas") || f.contains("courier"))
    font.setStyleHint(QFont::Monospace);
  return font;
}

}  // namespace zov::qt
