// The program's own pictures under the names the windows use.
#include "platform/qt/pictures.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <cstdlib>
#include <vector>

namespace zov::qt {
namespace {

// Counts the opaque pixels of a picture.
int Opaque(const QPixmap& pm) {
  const QImage img = pm.toImage();
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 0;
  return n;
}

// Each icon is a red tile with a white glyph. The glyph is told apart from every other icon's by
// a few places on a 16 by 16 grid (the tile's own units), read at 32 pixels: where the glyph
// must be drawn in white and where the tile must show red.
TEST(Pictures, EveryIconTheWindowsNameIsDrawnWithItsOwnGlyph) {
  struct Place {
    int x, y;
  };
  struct Case {
    const char* name;
    std::vector<Place> white;
    std::vector<Place> red;
  };
  const Case cases[] = {
      {"zov_ggl_cancel_red.ico", {{7, 7}, {4, 4}, {11, 4}}, {{7, 4}, {7, 11}}},
      {"zov_ggl_refresh_red.ico", {{3, 8}, {7, 11}, {8, 3}}, {{7, 7}, {12, 11}}},
      {"zov_ggl_arrowleft_red.ico", {{3, 7}, {11, 7}, {7, 4}}, {{11, 4}, {11, 10}, {7, 12}}},
      {"zov_ggl_triangleright_red.ico",
       {{6, 7}, {8, 7}, {6, 10}},
       {{4, 7}, {11, 7}, {8, 4}, {10, 4}}},
      {"zov_ggl_checkall_red.ico", {{5, 9}, {12, 4}, {9, 4}}, {{4, 5}, {12, 10}}},
      {"zov_ggl_help_red.ico", {{7, 12}, {7, 3}, {9, 5}}, {{7, 5}, {4, 10}}},
      {"zov_ggl_download_red.ico", {{7, 5}, {4, 12}, {11, 12}}, {{4, 5}, {11, 5}, {7, 11}}},
      {"zov_ggl_bookmarkprevious_red_ico", {{4, 3}, {11, 3}, {4, 10}}, {{7, 6}, {2, 8}, {7, 12}}},
      {"~zov_ggl_arrowup_red.ico", {{7, 3}, {3, 7}, {11, 7}, {7, 12}}, {{4, 10}, {10, 10}}},
      {"~zov_ggl_arrowdown_red.ico", {{7, 11}, {4, 8}, {8, 3}, {9, 6}}, {{4, 4}, {11, 4}}},
      {"~zov_ggl_close_red.ico", {{3, 7}, {11, 7}, {7, 3}, {7, 11}, {7, 7}}, {{5, 7}, {9, 4}}},
      {"zov_ggl_zov_red.ico", {{4, 4}, {11, 4}, {4, 11}, {11, 11}, {7, 7}}, {{4, 7}, {11, 8}}},
      {"zov_ggl_clarion_red.ico", {{4, 7}, {8, 3}, {8, 11}}, {{8, 7}, {11, 7}}},
      {"~zov_ggl_redo_red.ico", {{2, 8}, {11, 6}, {6, 4}}, {{8, 10}, {6, 7}}},
      {"~zov_ggl_check_red.ico", {{4, 8}, {6, 10}, {10, 6}}, {{9, 4}, {3, 11}, {7, 4}}},
      {"~zov_ggl_one_red.ico", {{7, 7}, {5, 11}, {9, 11}}, {{5, 7}, {9, 7}, {11, 4}}},
      {"~zov_ggl_two_red.ico", {{6, 3}, {9, 6}, {4, 11}, {10, 11}}, {{5, 7}, {10, 9}, {3, 7}}},
      {"~zov_ggl_three_red.ico", {{4, 3}, {10, 3}, {8, 8}, {6, 11}}, {{5, 6}, {11, 8}}},
      {"~zov_ggl_four_red.ico", {{9, 4}, {9, 11}, {4, 9}, {11, 9}}, {{5, 4}, {6, 11}}},
      {"~zov_ggl_five_red.ico", {{10, 3}, {5, 5}, {8, 9}, {4, 11}}, {{9, 5}, {5, 9}}},
      {"~zov_ggl_six_red.ico", {{9, 4}, {4, 8}, {10, 9}, {7, 11}}, {{7, 8}, {11, 5}, {3, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int size : {16, 32}) {
      const QPixmap pm = Picture(c.name, QSize(size, size));
      ASSERT_FALSE(pm.isNull());
      // The red square fills the picture but for its rounded corners.
      EXPECT_GT(Opaque(pm), size * size * 8 / 10) << size;
      const QColor edge = pm.toImage().pixelColor(size / 2, 1);
      EXPECT_GT(edge.red(), edge.green() + 60) << size;  // red theme
    }
    const QImage img = Picture(c.name, QSize(32, 32)).toImage();
    for (Place p : c.white) {
      const QColor at = img.pixelColor(2 * p.x + 1, 2 * p.y + 1);
      EXPECT_TRUE(at.red() > 200 && at.green() > 200 && at.blue() > 200)
          << "glyph at " << p.x << "," << p.y << " is " << at.name().toStdString();
    }
    for (Place p : c.red) {
      const QColor at = img.pixelColor(2 * p.x + 1, 2 * p.y + 1);
      EXPECT_TRUE(at.red() > at.green() + 60 && at.green() < 150)
          << "tile at " << p.x << "," << p.y << " is " << at.name().toStdString();
    }
    // The icon is the picture, drawn for each size it is shown at.
    const QIcon icon = Icon(c.name);
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 24, 48})
      EXPECT_EQ(icon.pixmap(size, size).toImage(), Picture(c.name, QSize(size, size)).toImage())
          << size;
    // A disabled button shows it greyed.
    const QColor grey = icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage().pixelColor(16, 1);
    EXPECT_LT(std::abs(grey.red() - grey.green()), 40) << grey.name().toStdString();
  }
  EXPECT_TRUE(Icon("zov_ggl_disk_red_ico").isNull());
}

TEST(Pictures, MenuBitmapsHaveTheirColours) {
  struct Case {
    const char* name;
    QColor colour;
  };
  for (Case c :
       {Case{"firebrick.bmp", QColor(178, 34, 34)}, Case{"steelblue.bmp", QColor(70, 130, 180)}}) {
    const QImage img = Picture(c.name, QSize(16, 16)).toImage();
    ASSERT_FALSE(img.isNull()) << c.name;
    EXPECT_EQ(img.pixelColor(8, 8), c.colour) << c.name;
  }
}

TEST(Pictures, SplashPictureIsDrawn) {
  const QPixmap pm = Picture("qnl_splashred5.jpg", QSize(240, 588));
  ASSERT_FALSE(pm.isNull());
  EXPECT_EQ(Opaque(pm), 240 * 588);
}

}  // namespace
}  // namespace zov::qt
