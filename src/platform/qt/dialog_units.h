#pragma once
// Dialog units of a window font: x * average character width / 4, y * character height / 8.
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace zov::qt {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  int X(int du) const { return (du * avgWidth_ + 2) / 4; }
  int Y(int du) const { return (du * height_ + 4) / 8; }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
  QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }
  // Pixels back to dialog units.
  int ToX(int px) const { return avgWidth_ > 0 ? (px * 4 + avgWidth_ / 2) / avgWidth_ : 0; }
  int ToY(int px) const { return height_ > 0 ? (px * 8 + height_ / 2) / height_ : 0; }
  int AverageCharWidth() const { return avgWidth_; }
  int CharHeight() const { return height_; }

 private:
  int avgWidth_ = 0;
  int height_ = 0;
};

// A font by family with fallbacks for machines that lack it, e.g. "Segoe UI" on Linux.
QFont NearestFont(const QString& family, int pointSize, bool bold = false);

}  // namespace zov::qt
