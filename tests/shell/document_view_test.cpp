// The document view's browser settings and page addresses, on the real registry.
#include "shell/document_view.h"

#include <gtest/gtest.h>

#include "support/test_platform.h"
#include "util/config.h"
#include "util/settings_store.h"

namespace zov {
namespace {

// Trailing spaces are trimmed from the base and a slash is added if missing. Then the lowercase
// month name, the four-digit year and ".html" are appended: base "…/news" in December 2026 gives
// "…/news/december2026.html".
TEST(DocumentViewAddress, StartPageNamesTheMonthAndYear) {
  struct Case {
    const char* base;
    int year, month;
    const char* address;
  };
  for (Case c :
       {Case{"https://h.example/", 2027, 1, "https://h.example/january2027.html"},
        Case{"https://h.example/", 2026, 5, "https://h.example/may2026.html"},
        Case{"https://h.example/", 2026, 12, "https://h.example/december2026.html"},
        Case{"https://h.example/news", 2026, 12, "https://h.example/news/december2026.html"},
        Case{"https://h.example/  ", 2026, 9, "https://h.example/september2026.html"}}) {
    EXPECT_EQ(DocumentView::StartPageAddress(c.base, c.year, c.month), c.address) << c.base;
  }
}

// An https base without its own port gets ":443" after the host, before any path. An http base
// with port 80 gets no port. A port already in the base is kept, whether the host is a name or a
// bracketed IPv6 address. A "#" page is appended with no slash.
TEST(DocumentViewAddress, HomeSiteCarriesThePort) {
  const struct {
    const char* base;
    int port;
    const char* page;
    const char* address;
  } cases[] = {
      {"https://www.example/", 443, "getsetup.html", "https://www.example:443/getsetup.html"},
      {"https://www.example/", 443, "#top", "https://www.example:443#top"},
      {"http://www.example/", 80, "getsetup.html", "http://www.example/getsetup.html"},
      // A base with its own port keeps it; the port goes after the host, not after a path.
      {"https://localhost:8443/", 443, "getsetup.html", "https://localhost:8443/getsetup.html"},
      {"https://www.example/zov/", 443, "getsetup.html",
       "https://www.example:443/zov/getsetup.html"},
      {"https://[::1]:8443", 443, "getsetup.html", "https://[::1]:8443/getsetup.html"},
      {"https://[::1]/", 443, "getsetup.html", "https://[::1]:443/getsetup.html"},
      {"https://user:pw@www.example/", 443, "a.html", "https://user:pw@www.example:443/a.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DocumentView::HomeSiteAddress(c.base, c.port, c.page), c.address) << c.base;
}

// Each test gets a fresh platform and registry. Members are built in declaration order, each from
// the one before.
class DocumentViewSetup : public ::testing::Test {
 protected:
  test::TestPlatform tp;
  SettingsStore settings{tp.GetRegistry()};
  Config config{settings};
  DocumentView view{tp.GetRegistry(), config, tp.GetClock()};

  // If the value is absent the read fails and a default RegValue is returned.
  RegValue Emulation() {
    RegValue v;
    tp.GetRegistry().Read(Hive::CurrentUser, DocumentView::kEmulationKey,
                          DocumentView::kEmulationValue, v);
    return v;
  }
};

TEST_F(DocumentViewSetup, WritesTheBrowserSettingsEvenWhenNoBrowserCanBeCreated) {
  // Setup without a browser fails and attaches nothing, but the browser settings below are still
  // written.
  EXPECT_FALSE(view.Setup(nullptr));
  EXPECT_FALSE(view.Attached());
  EXPECT_EQ(Emulation().type, RegType::Dword);
  EXPECT_EQ(Emulation().AsDword(), 16000u);
  auto& reg = tp.GetRegistry();
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, DocumentView::kMainKey, "Disable Diagnostics Mode"),
            "yes");
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, DocumentView::kMainKey, "Disable Script Debugger"),
            "yes");
  // Without a class registration the server library falls back to "IEFRAME.DLL".
  EXPECT_EQ(view.ServerLibrary(), "IEFRAME.DLL");
}

TEST_F(DocumentViewSetup, EmulationIsWrittenOnlyWhenItIsNot16000) {
  auto& reg = tp.GetRegistry();
  // A value that reads "16000" is left as it is, whatever its type.
  reg.WriteString(Hive::CurrentUser, DocumentView::kEmulationKey, DocumentView::kEmulationValue,
                  "16000");
  view.Setup(nullptr);
  EXPECT_EQ(Emulation().type, RegType::Sz);

  // A DWORD holding any other number is replaced by DWORD 16000.
  reg.Write(Hive::CurrentUser, DocumentView::kEmulationKey, DocumentView::kEmulationValue,
            RegValue::Dword(11001));
  view.Setup(nullptr);
  EXPECT_EQ(Emulation(), RegValue::Dword(16000));
}

TEST_F(DocumentViewSetup, ServerLibraryComesFromTheClassesRoot) {
  // The user's classes show through HKEY_CLASSES_ROOT on Linux and on Windows; the test's own
  // registry on Windows shows the machine's alone, as Wine's does.
#if defined(_WIN32)
  const Hive classes = Hive::LocalMachine;
#else
  const Hive classes = Hive::CurrentUser;
#endif
  // The library is read from the default value, with an empty name, of the class's InProcServer32
  // key.
  tp.GetRegistry().WriteString(classes,
                               "Software\\Classes\\CLSID\\{8856F961-340A-11D0-A96B-00C04FD705A2}"
                               "\\InProcServer32",
                               "", "c:\\windows\\system32\\ieframe.dll");
  view.Setup(nullptr);
  EXPECT_EQ(view.ServerLibrary(), "c:\\windows\\system32\\ieframe.dll");
}

TEST_F(DocumentViewSetup, PagesAreTakenFromTheServerSettingWithOrWithoutItsSlash) {
  // The server setting carries a port and a path but no trailing slash. The pages are still joined
  // with one slash, and the port is kept.
  settings.PutSetting(Config::kSection, "ServerUrl", "https://install.example:8443/zov");
  // With the clock in May 2026, the start page is may2026.html.
  tp.GetClock().Set(test::UnixFromCivil(2026, 5, 20, 12, 0, 0));
  view.ShowStartPage();
  EXPECT_EQ(view.CurrentAddress(), "https://install.example:8443/zov/may2026.html");
  view.ShowInstallerPage();
  EXPECT_EQ(view.CurrentAddress(), "https://install.example:8443/zov/getsetup.html");
}

}  // namespace
}  // namespace zov
