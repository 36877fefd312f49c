/*
 * Drives the QNLDiskEx extraction engine end to end against containers built on a test platform.
 * It checks which files land in the target folder, the counters and error codes the engine leaves
 * behind, and what the progress window was shown. The fixture builds a container file; Run then
 * opens it through SqliteContainerTable and QNLZStore, attaches the reader and a freshly keyed
 * QNLEncrypt to an Engine, and runs an ExtractWindow modally on a VirtualDesktop whose timer ticks
 * move the engine along. LoopRun instead calls Decontainerize directly and keeps one RecordReport
 * per record, for tests that inspect per-record states and reasons. Setup order matters: the table
 * is opened, then the reader initialised, then the reader and encryptor are set on the engine, and
 * only then does a run start.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "container_fixture.h"
#include "containers/qnl_disk_ex.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "support/test_crypto.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/hdos.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using test::FileItem;
using test::RawRecord;

// Control numbers the window hands to the engine; they also key the ranges, positions and texts
// maps of ExtractWindow, so tests read progress back by the same numbers.
constexpr int kProgressBar = 9;
constexpr int kFileProgress = 10;
constexpr int kMessage = 11;

// The engine as the extraction window uses it: the run-completed hook closes the window.
class Engine : public QNLDiskEx {
 public:
  using QNLDiskEx::QNLDiskEx;
  // Logs the event number, then closes the window the engine holds in PBLK.WINREF, which ends the
  // desktop's RunModal. Tests compare completed with a single entry to see that a run ended, or
  // with an empty list when the window was closed first.
  void RunCompleted(int event) override {
    completed.push_back(event);
    if (PBLK.WINREF) PBLK.WINREF->Close();
  }
  // Every event passed to RunCompleted, in arrival order.
  std::vector<int> completed;
};

// A small extraction window: starts the engine when opened, shows its progress.
class ExtractWindow : public WindowProcedure, public ExtractionControls {
 public:
  // Holds a reference to the engine, so the engine must outlive the window; target is the folder
  // this run extracts into.
  ExtractWindow(Engine& engine, std::string target) : engine_(engine), target_(std::move(target)) {}
  std::string_view WindowName() const override { return "ExtractWindow"; }
  // Opening starts the run, after putting the interrupt hint into the message control so the
  // engine can read it back through Text. If the start leaves an error code, the engine shows it
  // through the host's UI, which is the message box the zero-record test counts. The exit button
  // closes the window, posted event numbers are logged, and every event is reported as handled.
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override {
    if (e.kind == EventKind::Opened) {
      texts[kMessage] = QNLDiskEx::kInterruptHint;
      started = engine_.BulkDecontainerizeServer(host, this, kProgressBar, false, 0, kMessage,
                                                 kFileProgress, false, target_);
      if (engine_.ErrorCode() != 0) engine_.ShowError(host.GetUi());
    } else if (e.kind == EventKind::Accepted && e.control == "?EXITBUTTON") {
      host.Close();
    } else if (e.kind == EventKind::Posted) {
      posted.push_back(e.number);
    }
    return true;
  }
  // Keeps only the latest range per control; a later call overwrites it.
  void SetProgressRange(int control, int32_t low, int32_t high) override {
    ranges[control] = {low, high};
  }
  // Appends rather than overwrites, so tests can check the first and last positions and the
  // sequence between them.
  void SetProgress(int control, int32_t position) override {
    positions[control].push_back(position);
  }
  // A control never set yields an empty string, because operator[] inserts a default entry.
  std::string Text(int control) override { return texts[control]; }
  // Keeps both the current text per control and a log of every text, so a message that was later
  // replaced can still be found.
  void SetText(int control, std::string_view text) override {
    texts[control] = std::string(text);
    messages.emplace_back(text);
  }

  // True only when BulkDecontainerizeServer reported that the run started.
  bool started = false;
  std::map<int, std::pair<int32_t, int32_t>> ranges;
  std::map<int, std::vector<int32_t>> positions;
  std::map<int, std::string> texts;
  std::vector<std::string> messages;
  std::vector<int> posted;

 private:
  Engine& engine_;
  std::string target_;
};

// Owns the test platform, the crypto backend and a desktop on the platform's clock. The members
// are declared so that enc is built after crypto and desktop after tp, which the constructor's
// initialiser list relies on.
class EngineTest : public ::testing::Test {
 protected:
  // enc is keyed once with the test passkey and seals records while containers are built; each run
  // gets its own encryptor.
  EngineTest() : enc(crypto), desktop(tp.GetClock()) { enc.SetKey(false, test::kPasskey); }

  // Host-side path of the container, which is the same Windows path that Run and LoopRun open
  // through the platform's files.
  std::string ContainerHost() { return tp.Host("d:\\qnl\\zovsetupc11_1.qzo"); }

  // Creates the container's folder first, then writes the items; items whose last field is true
  // are sealed with enc.
  void Build(const std::vector<FileItem>& items) {
    fs::create_directories(tp.Host("d:\\qnl"));
    test::BuildContainer(ContainerHost(), items, &enc);
  }
  // Writes records exactly as given, without packing, so tests can plant bad sizes, hashes,
  // encryption values or paths.
  void BuildRaw(std::vector<RawRecord> records) {
    fs::create_directories(tp.Host("d:\\qnl"));
    test::BuildRaw(ContainerHost(), std::move(records));
  }

  // Opens the container, keys a fresh encryptor with `passkey` and runs the engine in a window.
  void Run(const std::string& target = "d:\\clarion11\\",
           const std::string& passkey = test::kPasskey) {
    // A fresh table, reader, encryptor, engine and window are made on each call, so one test can
    // run several times; the previous objects are released as each pointer is replaced.
    table = std::make_unique<SqliteContainerTable>(&tp.GetFiles());
    table->SetName("d:\\qnl\\zovsetupc11_1.qzo");
    table->Open();
    reader = std::make_unique<QNLZStore>();
    // A failed ASSERT here only returns from Run, not from the calling test.
    ASSERT_TRUE(reader->Init(table.get(), 544, &record));
    // The encryptor starts without a key; SetEncryptionObject below gives it the passkey, so a
    // wrong passkey affects only this run.
    runEnc = std::make_unique<QNLEncrypt>(crypto);
    engine = std::make_unique<Engine>(tp.Get());
    ASSERT_TRUE(engine->SetQZOObject(reader.get(), true, ""));
    ASSERT_TRUE(engine->SetEncryptionObject(runEnc.get(), false, passkey));
    window = std::make_unique<ExtractWindow>(*engine, target);
    // Counts timer ticks and logs the host's timer interval on each, then forwards every event to
    // the test's onEvent hook, if one is set; this lets a test act at a given tick.
    desktop.observer = [this](test::VirtualHost& host, const WindowEvent& e) {
      if (e.kind == EventKind::Timer) {
        ++ticks;
        intervals.push_back(host.TimerInterval());
      }
      if (onEvent) onEvent(host, e);
    };
    // Returns once the window closes, either through the engine's completion hook or through an
    // injected exit.
    desktop.RunModal(*window);
  }

  // Lets go of the container and the window of the last Run.
  void CloseRun() {
    // Releases the window first and the table last, the reverse of the order in which each object
    // refers to the one before it.
    window.reset();
    engine.reset();
    runEnc.reset();
    reader.reset();
    table.reset();
  }

  // Reads a file by its Windows path on the host, for comparing extracted content.
  std::string Out(const std::string& windowsPath) {
    return test::ReadHostFile(tp.Host(windowsPath));
  }
  // The message control's text as the run left it.
  const std::string& FinalMessage() { return window->texts[kMessage]; }

  test::TestPlatform tp;
  test::TestCrypto crypto;
  QNLEncrypt enc;
  test::VirtualDesktop desktop;
  // Record buffer the reader fills; every Init call is given it.
  ZStoreRecord record{};
  std::unique_ptr<SqliteContainerTable> table;
  std::unique_ptr<QNLZStore> reader;
  std::unique_ptr<QNLEncrypt> runEnc;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<ExtractWindow> window;
  // Optional per-event hook, called by the desktop observer after the tick count is updated.
  std::function<void(test::VirtualHost&, const WindowEvent&)> onEvent;
  int ticks = 0;
  std::vector<int> intervals;
};

// Four records in nested folders, two of them over 65536 bytes, go to a target that does not exist
// yet. The run must create the target, write each file byte for byte, and end with its counters at
// 4 and a single completion event.
TEST_F(EngineTest, ExtractsEveryRecordOneByTickAndReportsProgress) {
  std::string big = test::SampleData(300000, 1, false);  // more than 65536 bytes
  std::vector<FileItem> items = {
      {"\\accessory\\bin\\", "tool.exe", big, true},
      {"\\accessory\\images\\", "logo.png", test::SampleData(4000, 2, false), false},
      {"\\", "readme.txt", test::SampleData(70000, 3, true), true},
      {"\\accessory\\libsrc\\win\\", "zov.clw", test::SampleData(1200, 4, true), false},
  };
  Build(items);
  int64_t before = tp.GetClock().MonotonicMs();
  Run("d:\\clarion11\\new\\root\\");  // missing target: created with its parents

  ASSERT_TRUE(window->started);
  for (const auto& item : items)
    EXPECT_EQ(Out("d:\\clarion11\\new\\root" + item.path + item.name), item.data) << item.name;
  EXPECT_EQ(engine->PBLK.RTN, 4);
  EXPECT_EQ(engine->DECONTAINERIZEDCOUNT, 4);
  EXPECT_EQ(engine->DECONTAINERIZEDRESULT, 1);
  EXPECT_TRUE(engine->PBLK.RETURNVALUE);
  EXPECT_EQ(engine->ErrorCode(), 0);
  EXPECT_EQ(engine->PBLK.BUSY, 6);
  EXPECT_EQ(engine->completed, std::vector<int>{1399});
  EXPECT_EQ(FinalMessage(), "Files Decontainerized =  4");

  // One record per tick of a quarter second; the finish follows the fourth tick.
  EXPECT_EQ(ticks, 4);
  // Every tick ran with the same timer interval, 25.
  EXPECT_EQ(std::set<int>(intervals.begin(), intervals.end()), std::set<int>{25});
  // Four ticks advance the virtual clock by exactly 250 ms each, so the run took 1000 ms.
  EXPECT_EQ(tp.GetClock().MonotonicMs() - before, 4 * 250);
  // The overall bar spans 0 to the record count 4, starts at 0 and ends at 4.
  EXPECT_EQ(window->ranges[kProgressBar], std::make_pair(0, 4));
  EXPECT_EQ(window->positions[kProgressBar].front(), 0);
  EXPECT_EQ(window->positions[kProgressBar].back(), 4);
  // Positions of the per-file bar. Only its first seven are fixed here: 0, then 1, then rising by
  // 25 to 101, with 101 repeated.
  const auto& file = window->positions[kFileProgress];
  ASSERT_GE(file.size(), 7u);
  EXPECT_EQ(std::vector<int32_t>(file.begin(), file.begin() + 7),
            (std::vector<int32_t>{0, 1, 26, 51, 76, 101, 101}));
  // While a record is processed, the hint is extended with the record number and the total count.
  EXPECT_NE(std::find(window->messages.begin(), window->messages.end(),
                      "Escape Key Interrupts Process. Processing  1 / 4."),
            window->messages.end());
  EXPECT_NE(std::find(window->posted.begin(), window->posted.end(), 1374), window->posted.end());

  // The scrambled passkey is kept for the toolkit's builder, not the passkey itself.
  std::string stored =
      tp.GetRegistry().ReadString(Hive::CurrentUser, "Software\\ZOVToolsAll", "QZOENCKEY");
  // The stored value must be non-empty, must not contain the passkey as plain text, and must
  // unscramble back to it.
  EXPECT_NE(stored, "");
  EXPECT_EQ(stored.find(test::kPasskey), std::string::npos);
  EXPECT_EQ(runEnc->UnscrambleKey(stored), test::kPasskey);
}

TEST_F(EngineTest, RecordsComeInPathThenNameOrderAndNameHooksSeeThem) {
  class Hooked : public Engine {
   public:
    using Engine::Engine;
    // Receives each output path the engine builds: the target, then the record's path and name.
    void NameHook(const std::string& out) override { names.push_back(out); }
    std::vector<std::string> names;
  };
  Build({{"\\b\\", "z.txt", "1"}, {"\\A\\", "y.txt", "2"}, {"\\", "x.txt", "3"}});
  table = std::make_unique<SqliteContainerTable>(&tp.GetFiles());
  table->SetName("d:\\qnl\\zovsetupc11_1.qzo");
  ASSERT_TRUE(table->Open());
  QNLZStore r;
  ASSERT_TRUE(r.Init(table.get(), 544, &record));
  // Built and run by hand rather than through Run, so the Hooked subclass can take the engine's
  // place.
  Hooked hooked(tp.Get());
  hooked.SetQZOObject(&r, true, "");
  hooked.SetEncryptionObject(&enc, false, test::kPasskey);
  ExtractWindow w(hooked, "d:\\root\\");
  desktop.RunModal(w);
  EXPECT_EQ(hooked.names, (std::vector<std::string>{"d:\\root\\x.txt", "d:\\root\\A\\y.txt",
                                                    "d:\\root\\b\\z.txt"}));
  EXPECT_EQ(hooked.completed, std::vector<int>{1399});
}

// An empty container is refused before any tick. started stays false, one exclamation box shows
// "No files found.", the final message repeats that text, and a completion event still closes the
// window.
TEST_F(EngineTest, ZeroRecordsRefuseTheStartWithNoFilesFound) {
  Build({});
  Run();
  EXPECT_FALSE(window->started);
  EXPECT_EQ(engine->ErrorCode(), 5806);
  ASSERT_EQ(desktop.ScriptUi().Messages().size(), 1u);
  const auto& box = desktop.ScriptUi().Messages()[0];
  EXPECT_EQ(box.text, "No files found.");
  EXPECT_EQ(box.caption, "Error Encountered...");
  EXPECT_EQ(box.icon, MsgIcon::Exclamation);
  EXPECT_EQ(engine->completed, std::vector<int>{1399});
  EXPECT_EQ(FinalMessage(), "No files found.");
  EXPECT_EQ(ticks, 0);
}

// With no container built yet, the table opens nothing and the reader counts zero records, which
// gives the same 5806 code as an empty container.
TEST_F(EngineTest, UnopenedContainerAndBadTargetsAreRefused) {
  // No container file at all: the reader counts nothing.
  Run();
  EXPECT_EQ(engine->ErrorCode(), 5806);

  Build({{"\\", "a.txt", "a"}});
  // A plain file named blocker makes any folder below it impossible to create.
  test::WriteHostFile(tp.Host("d:\\blocker"), "a file where a folder should be");
  struct Case {
    std::string target;
    int code;
    const char* text;
  };
  // A blank target counts as a missing parameter, and a target below a file cannot be created. In
  // both cases nothing starts, but completion is still signalled.
  for (const Case& c :
       {Case{"   ", 5816, "Procedure called with missing or blank required parameters."},
        Case{"d:\\blocker\\sub\\", 5817, "Cannot create target directory."}}) {
    Run(c.target);
    EXPECT_FALSE(window->started) << c.target;
    EXPECT_EQ(engine->ErrorCode(), c.code) << c.target;
    EXPECT_EQ(engine->ErrorText(), c.text);
    EXPECT_EQ(engine->completed, std::vector<int>{1399});
  }
}

// After one finished run, the engine refuses a start from another window with 5828. It keeps the
// first run's target and count, and creates nothing at the new target.
TEST_F(EngineTest, SecondRunOnTheSameEngineIsRefused) {
  Build({{"\\", "a.txt", "a"}});
  Run();
  ASSERT_EQ(engine->ErrorCode(), 0);
  // A second desktop on the same clock runs the new window.
  test::VirtualDesktop other(tp.GetClock());
  ExtractWindow again(*engine, "d:\\other\\");
  other.RunModal(again);
  EXPECT_FALSE(again.started);
  EXPECT_EQ(engine->ErrorCode(), 5828);
  EXPECT_EQ(engine->PBLK.TGTDIR, "d:\\clarion11\\");
  EXPECT_EQ(engine->PBLK.RTN, 1);
  EXPECT_FALSE(fs::exists(tp.Host("d:\\other")));
}

// same.txt and locked.txt already match their records, while old.txt differs. Matching files are
// not rewritten but still count, so RTN is 3.
TEST_F(EngineTest, CurrentFilesAreLeftAloneAndCount) {
  Build({{"\\", "same.txt", "unchanged content"},
         {"\\", "locked.txt", "locked content"},
         {"\\", "old.txt", "new content"}});
  fs::create_directories(tp.Host("d:\\clarion11"));
  for (const char* name : {"same.txt", "locked.txt"}) {
    std::string content = std::string(name) == "same.txt" ? "unchanged content" : "locked content";
    test::WriteHostFile(tp.Host(std::string("d:\\clarion11\\") + name), content);
  }
  test::WriteHostFile(tp.Host("d:\\clarion11\\old.txt"), "old content");
  // Whole seconds: MinGW's library sets file times to the second.
  auto stamp = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                  std::chrono::hours(24 * 365));
  // A year-old time on same.txt lets the test tell whether the engine rewrote it.
  fs::last_write_time(tp.Host("d:\\clarion11\\same.txt"), stamp);
  // Made owner-read-only on the host; the check below reads the platform's own read-only
  // attribute.
  fs::permissions(tp.Host("d:\\clarion11\\locked.txt"), fs::perms::owner_read);
  Run();
  EXPECT_EQ(engine->PBLK.RTN, 3);
  EXPECT_EQ(engine->ErrorCode(), 0);
  // An unchanged time shows that same.txt was left as it was.
  EXPECT_EQ(fs::last_write_time(tp.Host("d:\\clarion11\\same.txt")), stamp);
  EXPECT_EQ(Out("d:\\clarion11\\old.txt"), "new content");
  // An unencrypted record clears the read-only flag even when the file is current.
  uint32_t attributes = 0;
  ASSERT_TRUE(tp.GetFiles().GetAttributes("d:\\clarion11\\locked.txt", attributes));
  EXPECT_EQ(attributes & attr::kReadOnly, 0u);
}

// Empty records, plain and sealed, both produce zero-byte files. The plain one replaces existing
// content, and the sealed one gets its folder sub created.
TEST_F(EngineTest, EmptyFilesAreWrittenAndCount) {
  Build({{"\\", "empty.txt", "", false}, {"\\sub\\", "sealed-empty.txt", "", true}});
  fs::create_directories(tp.Host("d:\\clarion11"));
  test::WriteHostFile(tp.Host("d:\\clarion11\\empty.txt"), "old content");
  Run();
  EXPECT_EQ(engine->PBLK.RTN, 2);
  EXPECT_EQ(engine->ErrorCode(), 0);
  EXPECT_TRUE(fs::is_regular_file(tp.Host("d:\\clarion11\\empty.txt")));
  EXPECT_EQ(fs::file_size(tp.Host("d:\\clarion11\\empty.txt")), 0u);
  EXPECT_TRUE(fs::is_regular_file(tp.Host("d:\\clarion11\\sub\\sealed-empty.txt")));
  EXPECT_EQ(fs::file_size(tp.Host("d:\\clarion11\\sub\\sealed-empty.txt")), 0u);
}

// A record whose stored origHash is 0 is written even when the file on disk already holds the same
// content, unlike the current-file case above.
TEST_F(EngineTest, ZeroChecksumIsAlwaysWritten) {
  RawRecord r = test::PlainRecord("\\", "always.txt", "fresh");
  r.record.origHash = 0;
  BuildRaw({r});
  fs::create_directories(tp.Host("d:\\clarion11"));
  test::WriteHostFile(tp.Host("d:\\clarion11\\always.txt"), "fresh");
  // Whole seconds: MinGW's library sets file times to the second.
  auto stamp = std::chrono::time_point_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                  std::chrono::hours(24 * 365));
  fs::last_write_time(tp.Host("d:\\clarion11\\always.txt"), stamp);
  Run();
  EXPECT_EQ(engine->PBLK.RTN, 1);
  // The time has moved off the year-old stamp, which shows the file was rewritten.
  EXPECT_NE(fs::last_write_time(tp.Host("d:\\clarion11\\always.txt")), stamp);
  EXPECT_EQ(Out("d:\\clarion11\\always.txt"), "fresh");
}

// Both targets hold old content and are read-only. The plain record replaces its file; the sealed
// one leaves its file untouched and counts as an error, so RTN is 1 and the run reports 5827.
TEST_F(EngineTest, ReadOnlyTargetIsReplacedOnlyByAnUnencryptedRecord) {
  Build({{"\\", "plain.txt", "plain new", false}, {"\\", "sealed.txt", "sealed new", true}});
  fs::create_directories(tp.Host("d:\\clarion11"));
  for (const char* name : {"plain.txt", "sealed.txt"}) {
    test::WriteHostFile(tp.Host(std::string("d:\\clarion11\\") + name), "old");
    ASSERT_TRUE(
        tp.GetFiles().SetAttributes(std::string("d:\\clarion11\\") + name, attr::kReadOnly));
  }
  Run();
  EXPECT_EQ(Out("d:\\clarion11\\plain.txt"), "plain new");
  EXPECT_EQ(Out("d:\\clarion11\\sealed.txt"), "old");
  EXPECT_EQ(engine->PBLK.RTN, 1);
  EXPECT_EQ(engine->ErrorCode(), 5827);
  EXPECT_EQ(FinalMessage(),
            "DeContainerize errors were encountered or the operation was interrupted.");
}

// With its encrypted field set to 2, a record is skipped without any file being created, and the
// next record is still written.
TEST_F(EngineTest, UnknownEncryptionValueIsSkipped) {
  RawRecord odd = test::PlainRecord("\\", "odd.txt", "odd");
  odd.record.encrypted = 2;
  BuildRaw({odd, test::PlainRecord("\\", "fine.txt", "fine")});
  Run();
  EXPECT_FALSE(fs::exists(tp.Host("d:\\clarion11\\odd.txt")));
  EXPECT_EQ(Out("d:\\clarion11\\fine.txt"), "fine");
  EXPECT_EQ(engine->PBLK.RTN, 1);
  EXPECT_EQ(engine->ErrorCode(), 5827);
}

// A wrong passkey makes both sealed records fail. No file is written, RTN and
// DECONTAINERIZEDRESULT are 0, and RETURNVALUE is false, yet the window still closes through
// completion.
TEST_F(EngineTest, RunInWhichEveryRecordFailsIsNotASuccess) {
  Build({{"\\", "a.txt", "a", true}, {"\\", "b.txt", "b", true}});
  Run("d:\\clarion11\\", "the wrong passkey");
  EXPECT_FALSE(fs::exists(tp.Host("d:\\clarion11\\a.txt")));
  EXPECT_EQ(engine->PBLK.RTN, 0);
  EXPECT_EQ(engine->DECONTAINERIZEDRESULT, 0);
  EXPECT_FALSE(engine->PBLK.RETURNVALUE);
  EXPECT_EQ(engine->ErrorCode(), 5827);
  EXPECT_EQ(FinalMessage(),
            "DeContainerize errors were encountered or the operation was interrupted.");
  EXPECT_EQ(engine->completed, std::vector<int>{1399});
}

// Reads ErrorText at the first tick after one record has been processed, showing that the
// encryptor's own message is in place right after the failing record.
TEST_F(EngineTest, DecryptionFailureCarriesTheEncryptorTextUntilTheEnd) {
  Build({{"\\", "a.txt", "a", true}, {"\\", "b.txt", "b", true}});
  // A hook that looks at the error right after the record was handled.
  std::string seen;
  onEvent = [this, &seen](test::VirtualHost&, const WindowEvent& e) {
    // seen.empty() keeps only the first matching tick.
    if (e.kind == EventKind::Timer && engine->PBLK.PROCESSCOUNT == 1 && seen.empty())
      seen = engine->ErrorText();
  };
  Run("d:\\clarion11\\", "the wrong passkey");
  EXPECT_EQ(seen, "QnlEncrypt: Invalid key or input provided for encryption/decryption.");
}

// One path and name pair that must be refused, with a label that serves as the test's name and its
// printed form.
struct UnsafeCase {
  const char* label;
  std::string path, name;
};

// Lets gtest print a case by its label alone.
void PrintTo(const UnsafeCase& c, std::ostream* os) {
  *os << c.label;
}

// Reuses the fixture, so each parameter gets a fresh platform and container.
class UnsafeRecords : public EngineTest, public ::testing::WithParamInterface<UnsafeCase> {};

// Each refused record is built alongside a good \zz\good.txt. Only the good file may appear
// anywhere under the d or c drive folders or the outside folder, and the run still writes it.
TEST_P(UnsafeRecords, AreRefusedAndTheRunGoesOn) {
  const UnsafeCase& c = GetParam();
  fs::create_directories(tp.Host("d:\\clarion11"));
  // A folder beside the drive folders that a link can point into; it must stay empty.
  fs::create_directories(tp.Root() + "/outside");
#if defined(_WIN32)
  // A symbolic link needs a privilege on Windows, and MinGW's library makes none.
  if (c.path.find("linked") != std::string::npos)
    GTEST_SKIP() << "no symbolic link can be made here";
#else
  fs::create_directory_symlink(tp.Root() + "/outside", tp.Host("d:\\clarion11") + "/linked");
#endif
  BuildRaw({test::PlainRecord(c.path, c.name, "payload"),
            test::PlainRecord("\\zz\\", "good.txt", "good")});
  Run();
  EXPECT_EQ(Out("d:\\clarion11\\zz\\good.txt"), "good");
  EXPECT_EQ(engine->PBLK.RTN, 1);
  EXPECT_EQ(engine->ErrorCode(), 5827);
  // Nothing was written anywhere but the good file.
  EXPECT_TRUE(fs::is_empty(tp.Root() + "/outside"));
  // Counts regular files on drive d other than the container itself; only good.txt may be there.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tp.Root() + "/d"))
    if (entry.is_regular_file() && entry.path().extension() != ".qzo") ++files;
  EXPECT_EQ(files, 1u);
  // Drive c must hold no file at all, which covers the drive-letter cases.
  for (const auto& entry : fs::recursive_directory_iterator(tp.Root() + "/c"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// The cases cover parent steps in the path or the name, paths that do not start with a backslash,
// drive letters in the path or the name, a host-style absolute path, and paths through a link that
// points outside.
INSTANTIATE_TEST_SUITE_P(
    Paths, UnsafeRecords,
    ::testing::Values(UnsafeCase{"parent", "\\..\\", "escape.txt"},
                      UnsafeCase{"deep_parent", "\\a\\..\\..\\x\\", "escape.txt"},
                      UnsafeCase{"name_parent", "\\", ".."},
                      UnsafeCase{"no_leading_backslash", "", "sibling.txt"},
                      UnsafeCase{"relative_path", "zz\\", "sibling.txt"},
                      UnsafeCase{"drive", "\\c:\\", "x.txt"},
                      UnsafeCase{"drive_name", "\\", "c:x.txt"},
                      UnsafeCase{"host_path", "\\/tmp\\", "x.txt"},
                      UnsafeCase{"symlink", "\\linked\\", "escape.txt"},
                      UnsafeCase{"symlink_deeper", "\\linked\\deeper\\", "escape.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

// A link in the target, named like a record, points to a read-only file outside. The record must
// fail, the outside file keeps its content and permissions, and the link stays a link.
TEST_F(EngineTest, FileThatIsALinkOutsideIsNeitherWrittenNorTouched) {
#if defined(_WIN32)
  GTEST_SKIP() << "a symbolic link needs a privilege on Windows, and MinGW's library makes none";
#endif
  fs::create_directories(tp.Host("d:\\clarion11"));
  test::WriteHostFile(tp.Root() + "/outside/secret.txt", "secret");
  fs::permissions(tp.Root() + "/outside/secret.txt", fs::perms::owner_read);
  fs::create_symlink(tp.Root() + "/outside/secret.txt", tp.Host("d:\\clarion11") + "/victim.txt");
  BuildRaw({test::PlainRecord("\\", "victim.txt", "overwritten")});
  Run();
  EXPECT_EQ(test::ReadHostFile(tp.Root() + "/outside/secret.txt"), "secret");
  EXPECT_EQ(fs::status(tp.Root() + "/outside/secret.txt").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_TRUE(fs::is_symlink(tp.Host("d:\\clarion11") + "/victim.txt"));
  EXPECT_EQ(engine->PBLK.RTN, 0);
  EXPECT_EQ(engine->ErrorCode(), 5827);
}

// Negative file or data sizes, and data shorter than its declared size, are refused before any
// write. Only good.txt is written, and Decontainerize returns false.
TEST_F(EngineTest, NegativeSizesAndShortDataAreRefused) {
  RawRecord negativeFile = test::PlainRecord("\\", "negfile.txt", "payload");
  negativeFile.record.fileSize = -5;
  RawRecord negativeData = test::PlainRecord("\\", "negdata.txt", "payload");
  negativeData.record.dataSize = -1;
  RawRecord shortData = test::PlainRecord("\\", "short.txt", test::SampleData(5000, 9, false));
  shortData.blob.resize(shortData.blob.size() / 2);  // ZST:DATASIZE still names the whole
  BuildRaw({negativeFile, negativeData, shortData, test::PlainRecord("\\", "good.txt", "good")});
  std::vector<QNLDiskEx::RecordReport> reports;
  table = std::make_unique<SqliteContainerTable>(&tp.GetFiles());
  table->SetName("d:\\qnl\\zovsetupc11_1.qzo");
  ASSERT_TRUE(table->Open());
  QNLZStore r;
  ASSERT_TRUE(r.Init(table.get(), 544, &record));
  Engine e(tp.Get());
  e.SetQZOObject(&r, true, "");
  e.SetEncryptionObject(&enc, false, test::kPasskey);
  // Decontainerize runs the loop without a window and reports each record to the callback.
  EXPECT_FALSE(e.Decontainerize(
      "d:\\clarion11\\", [&](const QNLDiskEx::RecordReport& rep) { reports.push_back(rep); }));
  ASSERT_EQ(reports.size(), 4u);
  std::map<std::string, QNLDiskEx::RecordReport> byName;
  // Indexed by relative path; looking up a missing name default-constructs a report.
  for (const auto& rep : reports) byName[rep.relative] = rep;
  EXPECT_EQ(byName["\\good.txt"].state, QNLDiskEx::RecordState::Written);
  for (const char* bad : {"\\negfile.txt", "\\negdata.txt", "\\short.txt"}) {
    EXPECT_EQ(byName[bad].state, QNLDiskEx::RecordState::Refused) << bad;
    EXPECT_FALSE(byName[bad].reason.empty());
    EXPECT_FALSE(fs::exists(tp.Host(std::string("d:\\clarion11") + bad))) << bad;
  }
  EXPECT_EQ(e.PBLK.RTN, 1);
  EXPECT_EQ(e.ErrorCode(), 5827);
  // The result is 0 even though one file was written and RTN counts it.
  EXPECT_EQ(e.DECONTAINERIZEDRESULT, 0);
}

#if !defined(_WIN32)
// A write cut short by a file-size limit (POSIX resource limits; Windows has none).
TEST_F(EngineTest, FailedWriteKeepsTheInstalledFile) {
  // An installed big.dll must survive a write that fails part-way. The old content stays, the last
  // report names the append error, and no other file is left in the target.
  std::string big = test::SampleData(400000, 5, false);
  Build({{"\\", "big.dll", big}});
  fs::create_directories(tp.Host("d:\\clarion11"));
  test::WriteHostFile(tp.Host("d:\\clarion11\\big.dll"), "the installed version");
  // A file-size limit below the new file's size makes the write fail part-way, as a full
  // disk would.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes exceeding the limit show up as a failing write call instead of ending
  // the process.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 100000 bytes is below the 400000-byte file, so the write stops part-way through.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Run();
  // Restored right after the run, so later file writes in this process are not limited.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(Out("d:\\clarion11\\big.dll"), "the installed version");
  // The write itself failed (not an earlier step).
  EXPECT_EQ(engine->LastReport().error, HDos::kErrAppend) << engine->LastReport().reason;
  EXPECT_EQ(engine->PBLK.RTN, 0);
  EXPECT_EQ(engine->ErrorCode(), 5827);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tp.Host("d:\\clarion11")))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"big.dll"});
}
#endif

// Injecting an exit at the second tick closes the window after two records. The third file is
// never written, PROCESSCOUNT stays 2, and completion never fires.
TEST_F(EngineTest, ClosingTheWindowEndsTheRunAndKeepsWrittenFiles) {
  Build({{"\\", "1.txt", "1"}, {"\\", "2.txt", "2"}, {"\\", "3.txt", "3"}, {"\\", "4.txt", "4"}});
  onEvent = [this](test::VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Timer && ticks == 2)
      host.Inject({EventKind::Accepted, 0, "?EXITBUTTON"});
  };
  Run();
  EXPECT_EQ(Out("d:\\clarion11\\1.txt"), "1");
  EXPECT_EQ(Out("d:\\clarion11\\2.txt"), "2");
  EXPECT_FALSE(fs::exists(tp.Host("d:\\clarion11\\3.txt")));
  EXPECT_TRUE(engine->completed.empty());
  EXPECT_EQ(engine->PBLK.PROCESSCOUNT, 2);
  // The engine no longer listens: destroying it after the window is safe.
  engine.reset();
}

// With the stored-key flag set, the engine takes the scrambled key from the registry and decrypts
// the sealed file. A null encryptor or reader is then refused, each with its own code.
TEST_F(EngineTest, StoredKeyIsUsedWhenAsked) {
  Build({{"\\", "s.txt", "sealed", true}});
  tp.GetRegistry().WriteString(Hive::CurrentUser, "Software\\ZOVToolsAll", "QZOENCKEY",
                               enc.ScrambleKey(test::kPasskey));
  table = std::make_unique<SqliteContainerTable>(&tp.GetFiles());
  table->SetName("d:\\qnl\\zovsetupc11_1.qzo");
  ASSERT_TRUE(table->Open());
  QNLZStore r;
  ASSERT_TRUE(r.Init(table.get(), 544, &record));
  Engine e(tp.Get());
  QNLEncrypt fresh(crypto);
  ASSERT_TRUE(e.SetQZOObject(&r, true, ""));
  // true asks for the stored key; the passkey argument differs from the real one, so success shows
  // it was not used.
  ASSERT_TRUE(e.SetEncryptionObject(&fresh, true, "ignored passkey"));
  EXPECT_TRUE(e.Decontainerize("d:\\clarion11\\"));
  EXPECT_EQ(Out("d:\\clarion11\\s.txt"), "sealed");

  EXPECT_FALSE(e.SetEncryptionObject(nullptr, false, ""));
  EXPECT_EQ(e.ErrorCode(), 5825);
  EXPECT_EQ(e.ErrorText(), "Error referencing QNLEncrypt in SetEncryptionObject().");
  EXPECT_FALSE(e.SetQZOObject(nullptr, true, ""));
  EXPECT_EQ(e.ErrorCode(), 5824);
}

// A start with no reader set fails with 5824 and still completes. A start with a reader but no
// encryptor fails with 5812 and the encrypt error text.
TEST_F(EngineTest, MissingObjectsRefuseTheStart) {
  Engine noReader(tp.Get());
  ExtractWindow w1(noReader, "d:\\t\\");
  desktop.RunModal(w1);
  EXPECT_EQ(noReader.ErrorCode(), 5824);
  EXPECT_EQ(noReader.completed, std::vector<int>{1399});

  Build({{"\\", "a.txt", "a"}});
  SqliteContainerTable t(&tp.GetFiles());
  t.SetName("d:\\qnl\\zovsetupc11_1.qzo");
  ASSERT_TRUE(t.Open());
  QNLZStore r;
  ASSERT_TRUE(r.Init(&t, 544, &record));
  Engine noEncryptor(tp.Get());
  noEncryptor.SetQZOObject(&r, true, "");
  ExtractWindow w2(noEncryptor, "d:\\t\\");
  desktop.RunModal(w2);
  EXPECT_EQ(noEncryptor.ErrorCode(), 5812);
  EXPECT_EQ(noEncryptor.ErrorText(),
            "Encrypt errors were encountered or the operation was interrupted.");
}

// Runs the engine's plain loop over the container and keeps every record's report by name.
class LoopRun {
 public:
  // Does the whole run in the constructor. opened records whether the table opened, ok holds the
  // result of Decontainerize, and the callback keeps each report in order and by relative path,
  // with a later duplicate overwriting the map entry. Members are declared so that table, record
  // and reader are built before the engine uses them.
  LoopRun(test::TestPlatform& tp, QNLEncrypt& enc, const std::string& container,
          const std::string& target = "d:\\clarion11\\")
      : table(&tp.GetFiles()), engine(tp.Get()) {
    table.SetName(container);
    opened = table.Open();
    reader.Init(&table, 544, &record);
    engine.SetQZOObject(&reader, true, "");
    engine.SetEncryptionObject(&enc, false, test::kPasskey);
    ok = engine.Decontainerize(target, [&](const QNLDiskEx::RecordReport& r) {
      reports.push_back(r);
      byName[r.relative] = r;
    });
  }
  SqliteContainerTable table;
  ZStoreRecord record{};
  QNLZStore reader;
  Engine engine;
  bool opened = false, ok = false;
  std::vector<QNLDiskEx::RecordReport> reports;
  std::map<std::string, QNLDiskEx::RecordReport> byName;
};

// Names of our temporary files below a folder.
std::vector<std::string> Temporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().filename().string();
    // Matches names that start with zov and end in .tmp anywhere below root, including a name the
    // user chose.
    if (name.rfind("zov", 0) == 0 && e.path().extension() == ".tmp") found.push_back(name);
  }
  return found;
}

// One record of the size test: the source size, what the record declares, how it is stored or cut,
// and the expected outcome.
struct SizeCase {
  const char* label;
  size_t size;       // bytes of the source file
  int64_t declared;  // ZST:FILESIZE as stored (-1: the true size)
  bool encrypt = false;
  size_t cut = 0;  // bytes taken off the end of the stored zlib stream
  // True when the file must be written and must equal its source.
  bool written = false;
  const char* reason = "";  // part of the reason of a failed record
};

// Declared sizes that disagree with the data fail with a reason naming the mismatch, on both the
// whole and the stream path, leaving no file and no temporary behind. Records whose sizes match,
// above and below the limit, are written exactly.
TEST_F(EngineTest, RecordsExpandToExactlyTheirDeclaredSizeWithinFixedBuffers) {
  // Short records are expanded whole, long ones (over 4 MiB) as a stream: both ways must give
  // the same results, and memory never follows a declared size.
  const size_t kLong = RecordExpander::kWholeLimit + 12345;
  const SizeCase cases[] = {
      {"declares_2GiB_holds_3_bytes", 3, INT32_MAX, false, 0, false, "expands to 3 bytes"},
      {"declares_less_than_it_holds", 3000, 2999, false, 0, false, "more than ZST:FILESIZE"},
      {"declares_more_than_it_holds", 3000, 3001, false, 0, false, "expands to 3000 bytes"},
      {"long_declares_one_less", kLong, kLong - 1, false, 0, false, "more than ZST:FILESIZE"},
      {"long_encrypted_declares_2GiB", kLong, INT32_MAX, true, 0, false, "expands to"},
      {"long_stream_cut_short", kLong, -1, false, 100, false, "ends before its zlib stream"},
      {"long_plain", kLong, -1, false, 0, true, ""},
      {"long_encrypted", kLong, -1, true, 0, true, ""},
      {"short_encrypted", 70000, -1, true, 0, true, ""},
  };
  // One source per size, packed once per way of storing it.
  std::map<size_t, std::string> sources;
  // Keyed by size and encryption, so each source is packed once per way of storing it and then
  // copied for each case.
  std::map<std::pair<size_t, bool>, RawRecord> packed;
  std::vector<RawRecord> raw;
  for (const SizeCase& c : cases) {
    std::string& data = sources[c.size];
    // The size doubles as the seed, so each size gets its own data.
    if (data.empty()) data = test::SampleData(c.size, static_cast<unsigned>(c.size), false);
    auto key = std::make_pair(c.size, c.encrypt);
    if (!packed.count(key))
      packed[key] = c.encrypt ? test::SealedRecord(enc, "\\sizes\\", "x", data)
                              : test::PlainRecord("\\sizes\\", "x", data);
    RawRecord r = packed[key];
    // Each case gets its own file name, so all of them sit side by side in \sizes\.
    r.record.fileName = std::string(c.label) + ".bin";
    if (c.cut) {
      r.blob.resize(r.blob.size() - c.cut);
      // dataSize is reset to the cut length, so the record claims only what it holds and the
      // failure comes from the truncated stream itself.
      r.record.dataSize = static_cast<int32_t>(r.blob.size());
    }
    // Without an override, the record keeps the size the packer wrote.
    if (c.declared >= 0) r.record.fileSize = static_cast<int32_t>(c.declared);
    raw.push_back(r);
  }
  BuildRaw(raw);
  LoopRun run(tp, enc, "d:\\qnl\\zovsetupc11_1.qzo");
  ASSERT_TRUE(run.opened);
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = std::string(c.label) + ".bin";
    const auto& rep = run.byName["\\sizes\\" + name];
    std::string out = tp.Host("d:\\clarion11\\sizes\\" + name);
    if (c.written) {
      EXPECT_EQ(rep.state, RecordState::Written) << rep.reason;
      EXPECT_TRUE(test::ReadHostFile(out) == sources[c.size]);
    } else {
      EXPECT_EQ(rep.state, RecordState::Failed);
      EXPECT_NE(rep.reason.find(c.reason), std::string::npos) << rep.reason;
      EXPECT_FALSE(fs::exists(out));
    }
  }
  // Every case produces exactly one report.
  EXPECT_EQ(run.reports.size(), std::size(cases));
  EXPECT_EQ(run.engine.ErrorCode(), 5827);
  // No temporary is left behind, not even by the failed cases.
  EXPECT_TRUE(Temporaries(tp.Host("d:\\clarion11")).empty());
}

TEST_F(EngineTest, EveryRecordIsReachedDamagedOnesAreNamedAndGapsHideNothing) {
  // Good, damaged, good: the damaged record is named and the third is still written.
  Build({{"\\", "1.txt", "one"}, {"\\", "2.txt", "two"}, {"\\", "3.txt", "three"}});
  // Sets the second record's origHash to -5, which the engine reports as damaged, as the reports
  // checked below show.
  test::ExecSql(ContainerHost(), "UPDATE ZStore SET \"ZST:ORIGHASH\" = -5 WHERE \"ZST:ID\" = 2");
  Run();
  EXPECT_EQ(Out("d:\\clarion11\\1.txt"), "one");
  EXPECT_EQ(Out("d:\\clarion11\\3.txt"), "three");
  // FILECOUNT counts all three records; RTN counts only the two written.
  EXPECT_EQ(engine->PBLK.FILECOUNT, 3);
  EXPECT_EQ(engine->PBLK.RTN, 2);
  EXPECT_EQ(engine->ErrorCode(), 5827);
  EXPECT_EQ(FinalMessage(),
            "DeContainerize errors were encountered or the operation was interrupted.");

  {
    // A second pass into another target, scoped so that its objects close before the container is
    // replaced.
    LoopRun damaged(tp, enc, "d:\\qnl\\zovsetupc11_1.qzo", "d:\\again\\");
    ASSERT_EQ(damaged.reports.size(), 3u);
    EXPECT_EQ(damaged.reports[1].relative, "\\2.txt");
    EXPECT_EQ(damaged.reports[1].state, RecordState::Failed);
    EXPECT_NE(damaged.reports[1].reason.find("damaged"), std::string::npos);
  }

  // Numbers 1, 2, 4, 5: every record is written and the run is a success. The container of
  // the first runs is closed before it is replaced (Windows removes no open file).
  CloseRun();
  // The container must be removable, so CloseRun has to come first.
  ASSERT_TRUE(fs::remove(ContainerHost()));
  Build({{"\\", "a.txt", "a"},
         {"\\", "b.txt", "b"},
         {"\\", "c.txt", "c"},
         {"\\", "d.txt", "d"},
         {"\\", "e.txt", "e"}});
  // Removes the third row, leaving IDs 1, 2, 4 and 5; the run must still reach every remaining
  // record and succeed.
  test::ExecSql(ContainerHost(), "DELETE FROM ZStore WHERE \"ZST:ID\" = 3");
  LoopRun gaps(tp, enc, "d:\\qnl\\zovsetupc11_1.qzo", "d:\\gaps\\");
  EXPECT_TRUE(gaps.ok);
  EXPECT_EQ(gaps.engine.DECONTAINERIZEDCOUNT, 4);
  for (const char* name : {"a", "b", "d", "e"})
    EXPECT_EQ(Out(std::string("d:\\gaps\\") + name + ".txt"), name);
}

TEST_F(EngineTest, LeftoverTemporariesGoAndLiveOnesStay) {
  // Files as a killed run leaves them, in the target and in a folder below it; one more is
  // open in a writer that is still at work.
  fs::create_directories(tp.Host("d:\\clarion11") + "/sub");
  // Two files named like a run's temporaries, left in the target and in sub.
  for (const char* left : {"/zovAb12Cd.tmp", "/sub/zov9zY8xW.tmp"})
    test::WriteHostFile(tp.Host("d:\\clarion11") + left, "half a file");
  std::string live;
  // A temporary the platform creates and keeps open; live receives its Windows path.
  auto writer = tp.GetFiles().CreateTemporary("d:\\clarion11\\sub", live);
  ASSERT_TRUE(writer);
  // Also named zov….tmp, but this file must survive the run, so the expected list below keeps it.
  test::WriteHostFile(tp.Host("d:\\clarion11") + "/zovnotours.tmp", "a name of the user's");
  Build({{"\\", "top.txt", "top"}, {"\\sub\\", "low.txt", "low"}});
  Run();
  EXPECT_EQ(engine->PBLK.RTN, 2);
  std::vector<std::string> left = Temporaries(tp.Host("d:\\clarion11"));
  std::sort(left.begin(), left.end());
  // The live file's name is the part after the last backslash.
  std::vector<std::string> expected{"zovnotours.tmp", live.substr(live.find_last_of('\\') + 1)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

#if !defined(_WIN32)
// A named pipe among the files (POSIX mkfifo; a Windows file system has no such entry).
TEST_F(EngineTest, WhatIsInTheWayIsNeverOpened) {
  // A pipe and a folder that carry record names are never opened. Each of those records fails with
  // a reason naming what is in the way, the pipe stays a pipe, and good.txt is still written.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"pipe.txt", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "not a regular file"},
      {"folder.txt", [](const std::string& p) { fs::create_directories(p + "/inside"); },
       "folder of that name"},
  };
  fs::create_directories(tp.Host("d:\\clarion11"));
  std::vector<FileItem> items{{"\\", "good.txt", "good"}};
  for (const Case& c : cases) {
    // Made before Build, so the records share these names.
    c.make(tp.Host("d:\\clarion11") + "/" + c.name);
    items.push_back({"\\", c.name, "new content"});
  }
  Build(items);
  LoopRun run(tp, enc, "d:\\qnl\\zovsetupc11_1.qzo");
  EXPECT_EQ(Out("d:\\clarion11\\good.txt"), "good");
  for (const Case& c : cases) {
    const auto& rep = run.byName[std::string("\\") + c.name];
    EXPECT_EQ(rep.state, RecordState::Failed) << c.name;
    EXPECT_NE(rep.reason.find(c.reason), std::string::npos) << rep.reason;
  }
  EXPECT_TRUE(fs::is_fifo(tp.Host("d:\\clarion11") + "/pipe.txt"));
  EXPECT_EQ(run.engine.ErrorCode(), 5827);
}
#endif

}  // namespace
}  // namespace zov
