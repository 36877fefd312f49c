// Saves the screen of the current display, or the rectangle X Y W H of it, as a PNG file.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: zov_screen_grab OUT.png [X Y W H]\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  QPixmap shot = screen->grabWindow(0);
  if (argc == 6)
    shot =
        shot.copy(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  return shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
