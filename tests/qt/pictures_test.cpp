// The program's own pictures under the names the windows use.
#include "platform/qt/pictures.h"

#include <gtest/gtest.h>

#include <QImage>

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

TEST(Pictures, EveryIconTheWindowsNameIsDrawnAtSixteenAndThirtyTwo) {
  for (const char* name : {"zov_ggl_cancel_red.ico",    "zov_ggl_refresh_red.ico",
                           "zov_ggl_arrowleft_red.ico", "zov_ggl_triangleright_red.ico",
                           "zov_ggl_checkall_red.ico",  "zov_ggl_help_red.ico",
                           "zov_ggl_download_red.ico",  "zov_ggl_bookmarkprevious_red_ico",
                           "~zov_ggl_arrowup_red.ico",  "~zov_ggl_arrowdown_red.ico",
                           "~zov_ggl_close_red.ico",    "zov_ggl_zov_red.ico",
                           "zov_ggl_clarion_red.ico",   "~zov_ggl_redo_red.ico",
                           "~zov_ggl_check_red.ico",    "~zov_ggl_one_red.ico",
                           "~zov_ggl_two_red.ico",      "~zov_ggl_three_red.ico",
                           "~zov_ggl_four_red.ico",     "~zov_ggl_five_red.ico",
                           "~zov_ggl_six_red.ico"}) {
    for (int size : {16, 32}) {
      const QPixmap pm = Picture(name, QSize(size, size));
      ASSERT_FALSE(pm.isNull()) << name;
      // The red square fills the picture but for its rounded corners.
      EXPECT_GT(Opaque(pm), size * size * 8 / 10) << name << " " << size;
      const QColor centre = pm.toImage().pixelColor(size / 2, size / 2);
      const QColor edge = pm.toImage().pixelColor(size / 2, 1);
      EXPECT_GT(edge.red(), edge.green() + 60) << name;  // red theme
      (void)centre;
    }
    EXPECT_FALSE(Icon(name).isNull()) << name;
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
