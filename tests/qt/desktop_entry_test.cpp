// The desktop entry and the program name each other: the menu finds the program and its icon,
// and the task bar matches the program's windows (their class) to the entry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>

#include "app/program.h"

namespace {

QMap<QString, QString> EntryKeys(const QString& path) {
  QMap<QString, QString> keys;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
  bool inEntry = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith('[')) inEntry = line == QStringLiteral("[Desktop Entry]");
    const qsizetype eq = line.indexOf('=');
    if (inEntry && eq > 0) keys.insert(line.left(eq), line.mid(eq + 1));
  }
  return keys;
}

TEST(DesktopEntry, NamesTheProgramItsIconAndTheClassOfItsWindows) {
  const QString savedName = QCoreApplication::applicationName();
  const QString savedEntry = QGuiApplication::desktopFileName();
  zov::app::SetProgramIdentity();
  const QString path = QStringLiteral(ZOV_DESKTOP_ENTRY);
  const QMap<QString, QString> keys = EntryKeys(path);
  ASSERT_FALSE(keys.isEmpty()) << path.toStdString();
  const QString name = QCoreApplication::applicationName();
  EXPECT_EQ(QFileInfo(path).fileName(), QGuiApplication::desktopFileName() + ".desktop");
  // On X11 the class of every window is the application name.
  EXPECT_EQ(keys.value("StartupWMClass"), name);
  EXPECT_EQ(keys.value("Exec"), name);
  EXPECT_EQ(keys.value("Icon"), QGuiApplication::desktopFileName());
  EXPECT_EQ(keys.value("Type"), QStringLiteral("Application"));
  QCoreApplication::setApplicationName(savedName);
  QGuiApplication::setDesktopFileName(savedEntry);
}

}  // namespace
