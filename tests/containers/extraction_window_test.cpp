/*
 * Each test drives BulkFileDeContainerizeWithProgress against an encrypted container that Build
 * writes onto the test platform. A virtual desktop passes every window event to `observer`, which
 * can read the window's state and inject button presses, close requests or keys, while `onIdle`
 * acts when the window waits for input. Run returns 0 when the run ends by itself and 1 when the
 * exit button ends it. The tests then check the messages shown, the files written and the settings
 * left behind. The last test checks which query texts FileQuery::Check accepts.
 */
#include "containers/extraction_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "container_fixture.h"
#include "containers/file_query.h"
#include "containers/qnl_encrypt.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "support/test_crypto.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/qnl_disk.h"

namespace zov {
namespace {

class ExtractionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QNLDisk disk(tp.Get());
    // The container folder must exist before Build writes into it; CreateDirectoryPath reports
    // success as 1.
    ASSERT_EQ(disk.CreateDirectoryPath("d:\\clarion11\\accessory\\qnl\\"), 1);
  }

  void Build(const std::vector<test::FileItem>& items) {
    QNLEncrypt enc(crypto);
    ASSERT_TRUE(enc.SetKey(false, test::kPasskey));
    // The stored path is lower case while Run's default file is upper case, so a passing test
    // shows the lookup ignores case.
    test::BuildContainer(tp.Host("d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo"), items, &enc);
  }

  // A container of `count` small files f0.txt, f1.txt, ... in "accessory\bin".
  void BuildMany(int count) {
    std::vector<test::FileItem> many;
    for (int i = 0; i < count; ++i)
      many.push_back({"\\accessory\\bin\\", "f" + std::to_string(i) + ".txt", "data", false});
    Build(many);
  }

  int Run(std::string_view file = "D:\\CLARION11\\ACCESSORY\\QNL\\ZOVSETUPC11_1.QZO",
          std::string_view target = "d:\\clarion11", std::string_view query = "NAME *") {
    // The defaults name the container Build writes, and "NAME *" selects every record.
    return BulkFileDeContainerizeWithProgress(ctx, "zovsetupc11_1.qzo", file, target, query);
  }

  test::TestPlatform tp;
  test::VirtualDesktop desktop{tp.GetClock()};
  test::TestCrypto crypto;
  SqliteContainerTable table{&tp.GetFiles()};
  WindowPositionStore positions{tp.GetRegistry(), "software\\zov\\zovhttpssetup"};
  SettingsStore settings{tp.GetRegistry()};
  Config config{settings};
  // Members initialize in declaration order, so ctx comes after every member it is given.
  ExtractionContext ctx{tp.Get(), desktop, crypto, table, positions, settings, config, {}};
  // c.bin is the one 70000-byte record; several tests use its presence as the sign that the run
  // reached the end.
  std::vector<test::FileItem> items{
      {"\\accessory\\bin\\", "a.txt", "alpha\r\n", false},
      {"\\accessory\\bin\\", "b.txt", "bravo bravo\r\n", true},
      {"\\qnlapps\\", "c.bin", std::string(70000, 'c'), false},
  };
};

TEST_F(ExtractionWindowTest, MissingContainerShowsOneMessageAndNoWindow) {
  EXPECT_EQ(Run("D:\\Nowhere\\X.QZO"), 0);
  ASSERT_EQ(desktop.ScriptUi().Messages().size(), 1u);
  // The parts of the text are joined by "|", and the path appears in lower case although it was
  // given in mixed case.
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].text, "Container not found! |d:\\nowhere\\x.qzo");
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].caption, "Missing Container!");
  EXPECT_TRUE(desktop.Opened().empty());
}

TEST_F(ExtractionWindowTest, RunsByItselfAndClosesWhenDone) {
  Build(items);
  std::string lastMessage;
  int perFileTops = 0;
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent&) {
    auto& w = static_cast<ExtractionWindow&>(host.Procedure());
    lastMessage = w.State().message;
    // A fileProgress of 101 is counted as one file reaching the top; three files should give at
    // least three such events.
    if (w.State().fileProgress == 101) ++perFileTops;
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(desktop.ScriptUi().Messages().empty());
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\clarion11\\accessory\\bin\\b.txt")), "bravo bravo\r\n");
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\clarion11\\qnlapps\\c.bin")), std::string(70000, 'c'));
  // The format puts two spaces between "=" and the count.
  EXPECT_EQ(lastMessage, "Files Decontainerized =  3");
  EXPECT_GE(perFileTops, 3);
  // The last inputs are kept; the source is shown in lower case.
  EXPECT_EQ(positions.GetEntry("DEFAULT", "DecontainerizeQuery"), "NAME *");
  EXPECT_EQ(positions.GetEntry("DEFAULT", "SourceContainerFileName"),
            "d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo");
  EXPECT_EQ(positions.GetEntry("DEFAULT", "DecontainerizeTargetDirectory"), "d:\\clarion11\\");
  EXPECT_EQ(settings.GetSetting("DEFAULT", "qnlzstore"), "zovsetupc11_1.qzo");
  EXPECT_EQ(settings.GetSetting("DEFAULT", "SourceContainerDirectory"),
            "d:\\clarion11\\accessory\\qnl\\");
  EXPECT_FALSE(
      tp.GetRegistry().ReadString(Hive::CurrentUser, "Software\\ZOVToolsAll", "QZOENCKEY").empty());
  EXPECT_EQ(positions.GetEntry(extraction::kProcedureName, "XPos"), "300");
}

TEST_F(ExtractionWindowTest, ExitDuringTheRunReturnsOne) {
  BuildMany(20);
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent& e) {
    // An exit injected at tick 5 of a 20-file run should leave some files written and some not,
    // which the bounds below check.
    if (e.kind == EventKind::Timer && host.Ticks() == 5)
      host.Inject({EventKind::Accepted, 0, "?EXITBUTTON"});
  };
  EXPECT_EQ(Run(), 1);
  int written = 0;
  for (int i = 0; i < 20; ++i)
    written +=
        test::HostExists(tp.Host("d:\\clarion11\\accessory\\bin\\f" + std::to_string(i) + ".txt"));
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 20);  // files already written stay, the rest is not unpacked
}

// The pace of a run comes from the settings; every pace writes the same files.
TEST_F(ExtractionWindowTest, ThePaceOfARunIsASetting) {
  struct Case {
    const char* setting;  // nullptr: not set
    int interval;         // hundredths of a second between records
  };
  // Only "7" and "0" are taken as given; an unset, non-numeric, negative or too-large value (900)
  // falls back to 25.
  const Case cases[] = {{nullptr, 25}, {"7", 7}, {"0", 0}, {"-3", 25}, {"fast", 25}, {"900", 25}};
  Build(items);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(not set)");
    if (c.setting)
      settings.PutSetting(Config::kSection, "ExtractionTick", c.setting);
    else
      settings.PutSetting(Config::kSection, "ExtractionTick", "");
    // c.bin is removed before each case so that the content check proves this case rewrote it.
    std::remove(tp.Host("d:\\clarion11\\qnlapps\\c.bin").c_str());
    std::set<int> intervals;
    int ticks = 0;
    desktop.observer = [&](test::VirtualHost& host, const WindowEvent& e) {
      if (e.kind != EventKind::Timer) return;
      intervals.insert(host.TimerInterval());
      ticks = host.Ticks();
    };
    const int64_t before = tp.GetClock().MonotonicMs();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\clarion11\\qnlapps\\c.bin")),
              std::string(70000, 'c'));
    EXPECT_EQ(intervals, std::set<int>{c.interval});
    EXPECT_GT(ticks, 0);
    // The virtual clock moves exactly ticks × interval × 10 ms, e.g. 4 ticks at 25 hundredths give
    // 1000 ms; at 0 it must not move at all.
    EXPECT_EQ(tp.GetClock().MonotonicMs() - before, int64_t{ticks} * c.interval * 10);
  }
}

// As fast as the machine allows still leaves room for the user between records.
TEST_F(ExtractionWindowTest, ExitStillWorksAtFullPace) {
  // Even at interval 0 timer events still arrive, so the exit at tick 5 lands before the last
  // file, f19.txt, is written.
  settings.PutSetting(Config::kSection, "ExtractionTick", "0");
  BuildMany(20);
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Timer && host.Ticks() == 5)
      host.Inject({EventKind::Accepted, 0, "?EXITBUTTON"});
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_FALSE(test::HostExists(tp.Host("d:\\clarion11\\accessory\\bin\\f19.txt")));
}

TEST_F(ExtractionWindowTest, MissingTargetWaitsForExit) {
  Build(items);
  // After the missing-target message the window waits instead of closing, so only this injected
  // exit ends it, and Run returns 1.
  desktop.onIdle = [](test::VirtualHost& host) {
    host.Inject({EventKind::Accepted, 0, "?EXITBUTTON"});
    return true;
  };
  EXPECT_EQ(Run("d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo", "d:\\NoSuchRoot"), 1);
  ASSERT_EQ(desktop.ScriptUi().Messages().size(), 1u);
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].text,
            "Target directory does not exist |!|d:\\nosuchroot\\");
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].caption, "Missing Target Directory!");
  EXPECT_FALSE(test::HostExists(tp.Host("d:\\nosuchroot")));
}

TEST_F(ExtractionWindowTest, TitleBarCloseAndEscapeDoNothing) {
  Build(items);
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent& e) {
    // A title-bar close and an Escape key (code 27) arrive at the first tick; the run must finish
    // anyway with 0.
    if (e.kind == EventKind::Timer && host.Ticks() == 1) {
      host.Inject({EventKind::CloseRequest, 0, {}});
      host.Inject({EventKind::AlertKey, 27, {}});
    }
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(test::HostExists(tp.Host("d:\\clarion11\\qnlapps\\c.bin")));  // the run finished
}

TEST_F(ExtractionWindowTest, AnUnparsableQueryStillExtractsEverything) {
  Build(items);
  bool accepted = true;
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent&) {
    // The observer keeps the last value it saw, which must show the query was rejected even though
    // every file is extracted.
    accepted = static_cast<ExtractionWindow&>(host.Procedure()).State().queryAccepted;
  };
  EXPECT_EQ(
      Run("d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo", "d:\\clarion11", "NAME = = ((("), 0);
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(test::HostExists(tp.Host("d:\\clarion11\\qnlapps\\c.bin")));
}

TEST_F(ExtractionWindowTest, StartIsDisabledWhileARunIsInProgress) {
  BuildMany(10);
  std::string lastMessage;
  bool enabledDuringRun = false;
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent& e) {
    auto& w = static_cast<ExtractionWindow&>(host.Procedure());
    lastMessage = w.State().message;
    if (e.kind != EventKind::Timer) return;
    enabledDuringRun |= w.State().startEnabled;
    // Start pressed at tick 3 must not begin a second run: the count stays at 10 and no message
    // appears.
    if (host.Ticks() == 3) host.Inject({EventKind::Accepted, 0, "?STARTBUTTON"});
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(enabledDuringRun);
  EXPECT_TRUE(desktop.ScriptUi().Messages().empty());
  EXPECT_EQ(lastMessage, "Files Decontainerized =  10");
}

TEST_F(ExtractionWindowTest, AContainerWithoutRecordsShowsNoFilesFound) {
  // An empty item list yields a container with no records.
  Build({});
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(desktop.ScriptUi().Messages().size(), 1u);
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].text, "No files found.");
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].caption, "Error Encountered...");
}

// Bind declares the field names a query may use and their kind; Check returns whether a text
// parses, and Error gives the reason. Keywords are case-insensitive and an empty query passes. An
// unbound name (SIZE), a text compared to a number, an unclosed parenthesis or quote, two terms
// with no connector, and a leading AND all fail.
TEST(FileQuery, AcceptsWellFormedQueriesOnly) {
  FileQuery q;
  q.Bind("NAME", FileQuery::Kind::Text);
  q.Bind("PATH", FileQuery::Kind::Text);
  q.Bind("FILESIZE", FileQuery::Kind::Number);
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"NAME *", true},
      {"", true},
      {"name *.clw and FILESIZE > 1000", true},
      {"NOT (PATH = '\\accessory\\bin\\' OR NAME *.tpl)", true},
      {"FILESIZE >= 10 AND FILESIZE <= 20", true},
      {"SIZE > 1", false},
      {"FILESIZE > 'big'", false},
      {"(NAME *", false},
      {"NAME = 'open", false},
      {"NAME * FILESIZE", false},
      {"AND NAME", false},
  };
  for (const auto& c : cases) EXPECT_EQ(q.Check(c.text), c.ok) << c.text << ": " << q.Error();
}

}  // namespace
}  // namespace zov
