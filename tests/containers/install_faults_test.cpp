// An install, a rollback and an uninstall stopped at every step of their plans in turn (a kill,
// a failed rename, a full disk, a failed sync): after each, the next program that opens the root
// leaves it exactly as it was before the operation or as the operation leaves it, and nothing
// the toolkit replaced or the user made is lost. Then the faults one at a time, each on the
// smallest root that shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "container_fixture.h"
#include "containers/install_transaction.h"
#include "containers/state_lines.h"
#include "containers/toolkit_verify.h"
#include "containers/touch_log.h"
#include "fault_platform.h"
#include "support/test_platform.h"
#include "util/crc.h"
#include "util/qnl_disk.h"
#include "util/text.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using test::Fault;

constexpr const char* kRoot = "d:\\clarion11\\";
constexpr const char* kIni = "accessory\\bin\\qnl11tpl.ini";
constexpr const char* kToolsKey = "Software\\ZOVToolsAll\\";

using Version = std::map<std::string, std::string>;  // path below the root -> content

// Each version also turns a file of the one before into a folder, and a folder into a file.
const Version kV1 = {{"bin\\ide.dll", "zov dll 1"},
                     {"accessory\\bin\\a.tpl", "a1"},
                     {"accessory\\bin\\b.tpl", "b1"},
                     {"accessory\\doc", "doc1"},
                     {"accessory\\lib\\x.tpl", "x1"}};
const Version kV2 = {{"bin\\ide.dll", "zov dll 2"},   {"accessory\\bin\\a.tpl", "a2"},
                     {"accessory\\new\\c.tpl", "c2"}, {"accessory\\doc\\guide\\g.txt", "g2"},
                     {"accessory\\lib", "lib2"},      {"readme.txt", "zov readme"}};
const Version kV3 = {{"bin\\ide.dll", "zov dll 3"},
                     {"accessory\\new\\c.tpl", "c3"},
                     {"accessory\\third\\d.tpl", "d3"},
                     {"accessory\\doc", "doc3"},
                     {"accessory\\lib\\y\\z.tpl", "z3"}};

// What a user sees of a root: every file but our state folder, the record's version and the
// settings that name the version.
struct Snapshot {
  std::map<std::string, std::string> tree;
  std::string version;
  std::string setting;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  out << "version=" << s.version << " setting=" << s.setting << "\n";
  for (const auto& [p, d] : s.tree) out << "  " << p << " = " << EscapeControls(d) << "\n";
  return out;
}

// One root with IDE files of its own and the user's INI, in a private temporary folder.
class World {
 public:
  World() {
    fs::create_directories(tp.Host(kRoot));
    Seed("readme.txt", "ide readme");
    Seed("bin\\ide.dll", "ide dll");
    Seed(kIni, "[User]\r\nKey=mine\r\n");
  }
  std::string Host(const std::string& rel) { return tp.Host(std::string(kRoot) + rel); }
  void Seed(const std::string& rel, const std::string& data) {
    test::WriteHostFile(Host(rel), data);
  }

  Snapshot Take() {
    Snapshot s;
    const fs::path base = tp.Host(kRoot);
    for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it) {
      const std::string rel = fs::relative(it->path(), base).string();
      if (rel.rfind(".zovsetup", 0) == 0) {
        it.disable_recursion_pending();
        continue;
      }
      s.tree[rel] = it->is_directory() ? "<dir>" : test::ReadHostFile(it->path().string());
    }
    InstalledRecord record;
    s.version = ReadInstalled(tp.GetFiles(), kRoot, record) ? "[" + record.version + "]" : "-";
    RegValue v;
    s.setting = tp.GetRegistry().Read(Hive::CurrentUser, kToolsKey, "ZOVVERSION", v)
                    ? "[" + v.Text() + "]"
                    : "-";
    return s;
  }

  // Stages the files of a version and commits them, with the settings that name it.
  static bool Install(Platform& p, const std::string& version, const Version& files,
                      std::string* error = nullptr) {
    InstallTransaction install(p, kRoot, "c11");
    if (!install.Begin()) {
      if (error) *error = install.ErrorText();
      return false;
    }
    for (const auto& [rel, data] : files) {
      const std::string target = std::string(kRoot) + rel;
      const std::string folder = Folder(p, install, QNLUTIL::DirectoryPart(target));
      if (folder.empty() || !install.Stopped().empty()) {
        if (error) *error = install.Stopped();
        return false;
      }
      std::string temporary;
      auto file = p.files.CreateTemporary(folder, temporary);
      if (!file) return false;
      // As the extraction does: a file not written whole goes at once.
      if (!file->Write(data.data(), static_cast<int64_t>(data.size())) || !file->Close()) {
        file.reset();
        p.files.Delete(temporary);
        return false;
      }
      file.reset();
      install.Stage(temporary, target, test::Checksum(data),
                    p.files.Exists(target) && !p.files.IsDirectory(target));
    }
    const int32_t copy = static_cast<int32_t>(test::Checksum(version));
    install.Unpacked("zovsetupc11_1.qzo", copy);
    install.RecordVersionWhenWhole(
        version, {{"zovsetupc11_1.qzo", copy}},
        {{PlanStep::IniEntry, std::string(kRoot) + kIni, "ZOV (ZOVARI)", "VERSION", version},
         {PlanStep::UserString, kToolsKey, "ZOVVERSION", version, {}}});
    const bool ok = install.Commit();
    if (error) *error = install.ErrorText();
    return ok;
  }

  // The folder a new file is staged in, made as the extraction makes it: a file of the root in
  // the way of a folder has a stand-in; empty when the install stopped.
  static std::string Folder(Platform& p, InstallTransaction& install, const std::string& dir) {
    std::string d = QNLUTIL::RemoveBackslash(dir);
    for (size_t i = std::string(kRoot).size(); i <= d.size(); ++i) {
      if (i < d.size() && d[i] != '\\') continue;
      std::string prefix = d.substr(0, i);
      if (p.files.IsDirectory(prefix)) continue;
      if (p.files.Exists(prefix)) {
        prefix = install.StandIn(prefix);
        d = prefix + d.substr(i);
        i = prefix.size();
        if (p.files.IsDirectory(prefix)) continue;
      }
      if (!install.MakingFolder(prefix) || !p.files.CreateDirectory(prefix)) return {};
    }
    install.FirstUse(d);
    return d;
  }

  // An install as the programs make it: the settings it writes noted for an uninstall.
  // The real ports but for syncs (counted, not made), which only a power cut would need.
  Platform& Quick() { return quick_.Get(); }

  bool InstallNoted(const std::string& version, const Version& files) {
    TouchingPlatform touching(Quick());
    touching.Begin(kRoot);
    TouchPause pause(&touching);
    std::string error;
    const bool ok = Install(touching.Get(), version, files, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  static bool Rollback(Platform& p, std::vector<std::string>* kept = nullptr,
                       std::string* error = nullptr) {
    CommitPlan plan;
    std::string e;
    if (!PlanRollback(p, kRoot, plan, e, kept)) {
      if (error) *error = e;
      return false;
    }
    const std::string& v = plan.record.version;
    plan.steps.push_back({PlanStep::IniEntry, kIni, "ZOV (ZOVARI)", "VERSION", v});
    plan.steps.push_back(v.empty()
                             ? PlanStep{PlanStep::Value, "0", kToolsKey, "ZOVVERSION", "-"}
                             : PlanStep{PlanStep::UserString, kToolsKey, "ZOVVERSION", v, {}});
    const bool ok = ExecutePlan(p, kRoot, plan, e);
    if (error) *error = e;
    return ok;
  }

  static bool Uninstall(Platform& p, std::vector<std::string>* kept = nullptr,
                        std::string* error = nullptr) {
    CommitPlan plan;
    std::vector<std::string> k;
    std::string e;
    const bool ok = PlanUninstall(p, kRoot, plan, k, e) && ExecutePlan(p, kRoot, plan, e);
    if (kept) *kept = k;
    if (error) *error = e;
    return ok;
  }

  test::TestPlatform tp;

 private:
  test::FaultPlatform quick_{tp.Get(), Fault::Count, 0};
};

enum class Op { Install, Rollback, Uninstall, Repair };

// v1 and v2 installed over the IDE's root; the operation then runs on `p`. Before a repair the
// user deletes a file, edits another and sets the version value otherwise.
bool Prepare(World& w, Op op = Op::Install) {
  if (!w.InstallNoted("1.0", kV1) || !w.InstallNoted("2.0", kV2)) return false;
  if (op != Op::Repair) return true;
  fs::remove(w.Host("accessory\\bin\\a.tpl"));
  w.Seed("bin\\ide.dll", "the user's own dll");
  return w.tp.GetRegistry().WriteString(Hive::CurrentUser, kToolsKey, "ZOVVERSION", "9.9");
}

// The files of v2 staged as an extraction stages them: the source of a repair.
std::vector<std::string> StageFromV2(Platform& p,
                                     const std::map<std::string, uint32_t, ILess>& wanted,
                                     FileStaging& staging) {
  std::vector<std::string> missing;
  for (const auto& [rel, crc] : wanted) {
    auto it = kV2.find(rel);
    const std::string target = std::string(kRoot) + rel;
    const std::string folder = QNLUTIL::RemoveBackslash(QNLUTIL::DirectoryPart(target));
    // As the extraction does: the folder is in the journal before a file is written there.
    staging.FirstUse(folder);
    std::string temporary;
    auto file = it == kV2.end() ? nullptr : p.files.CreateTemporary(folder, temporary);
    if (!file || !file->Write(it->second.data(), static_cast<int64_t>(it->second.size())) ||
        !file->Close()) {
      file.reset();
      if (!temporary.empty()) p.files.Delete(temporary);
      missing.push_back(rel);
      continue;
    }
    file.reset();
    staging.Stage(temporary, target, test::Checksum(it->second), p.files.Exists(target));
  }
  return missing;
}

bool RunOp(Op op, Platform& p) {
  switch (op) {
    case Op::Install:
      return World::Install(p, "3.0", kV3);
    case Op::Rollback:
      return World::Rollback(p);
    case Op::Uninstall:
      return World::Uninstall(p);
    case Op::Repair: {
      ToolkitVerify verify(p, kRoot);
      if (!verify.Run()) return false;
      ToolkitRepair repair(p, kRoot, "c11");
      return repair.Run(
          verify.Findings(), true,
          [&](const std::map<std::string, uint32_t, ILess>& wanted, FileStaging& staging,
              std::string&) { return StageFromV2(p, wanted, staging); });
    }
  }
  return false;
}

// The states before and after the operation run without a fault, and its steps.
void Measure(Op op, Snapshot& before, Snapshot& after, int steps[5]) {
  World w;
  ASSERT_TRUE(Prepare(w, op));
  before = w.Take();
  test::FaultPlatform counting(w.tp.Get(), Fault::Count, 0);  // syncs counted, not made
  ASSERT_TRUE(RunOp(op, counting.Get()));
  after = w.Take();
  steps[0] = counting.plan.Steps();
  for (Fault f : {Fault::Rename, Fault::Write, Fault::Sync})
    steps[static_cast<int>(f)] = counting.plan.Steps(f);
}

const char* Name(Fault f) {
  switch (f) {
    case Fault::Kill:
      return "kill";
    case Fault::Rename:
      return "failed rename";
    case Fault::Write:
      return "full disk";
    case Fault::Sync:
      return "failed sync";
    case Fault::FullStop:
      return "full disk, then stopped";
    default:
      return "count";
  }
}

class EveryStep : public ::testing::TestWithParam<Op> {};

TEST_P(EveryStep, TheNextStartLeavesTheStateBeforeOrAfter) {
  const Op op = GetParam();
  Snapshot before, after;
  int steps[5] = {};
  Measure(op, before, after, steps);
  ASSERT_GT(steps[0], 5);
  ASSERT_NE(before, after);
  int tried = 0;
  for (Fault fault : {Fault::Kill, Fault::Rename, Fault::Write, Fault::Sync, Fault::FullStop}) {
    const int count = fault == Fault::Kill       ? steps[0]
                      : fault == Fault::FullStop ? steps[static_cast<int>(Fault::Write)]
                                                 : steps[static_cast<int>(fault)];
    for (int at = 0; at < count; ++at) {
      SCOPED_TRACE(std::string(Name(fault)) + " at step " + std::to_string(at));
      World w;
      ASSERT_TRUE(Prepare(w, op));
      {
        test::FaultPlatform faulty(w.tp.Get(), fault, at);
        RunOp(op, faulty.Get());
        ASSERT_TRUE(faulty.plan.Hit());
      }
      // The next program that opens the root.
      bool unsettled = true;
      RecoverRoot(w.Quick(), kRoot, false, &unsettled);
      EXPECT_FALSE(unsettled);
      const Snapshot now = w.Take();
      EXPECT_TRUE(now == before || now == after) << now << "before:\n"
                                                 << before << "after:\n"
                                                 << after;
      EXPECT_EQ(RecoverRoot(w.Quick(), kRoot), "") << "nothing is left for a second start";
      // Nothing of the toolkit kept before is left to remove, and an install (or a repair)
      // still has the toolkit it replaced at hand for a rollback.
      EXPECT_FALSE(test::HostExists(w.Host(".zovsetup\\replaced")));
      if (op == Op::Install || op == Op::Repair) {
        CommitPlan back;
        std::string why;
        EXPECT_TRUE(PlanRollback(w.Quick(), kRoot, back, why)) << why;
      }
      ++tried;
    }
  }
  EXPECT_GT(tried, steps[0]);
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryStep,
                         ::testing::Values(Op::Install, Op::Rollback, Op::Uninstall, Op::Repair),
                         [](const auto& info) {
                           return info.param == Op::Install    ? std::string("Install")
                                  : info.param == Op::Rollback ? std::string("Rollback")
                                  : info.param == Op::Repair   ? std::string("Repair")
                                                               : std::string("Uninstall");
                         });

// The repair of the damage Prepare makes, run whole: the deleted file and the value back, the
// user's dll replaced only because it is forced and kept beside it; the kept previous toolkit
// is still the one the last install replaced, and the finishing's mark stays.
TEST(InstallFaults, ARepairPutsBackTheDamageAndKeepsTheUsersFileAndTheRollback) {
  World w;
  ASSERT_TRUE(Prepare(w, Op::Repair));
  InstalledRecord before;
  ASSERT_TRUE(ReadInstalled(w.tp.GetFiles(), kRoot, before));
  ToolkitVerify verify(w.Quick(), kRoot);
  ASSERT_TRUE(verify.Run()) << verify.Reason();
  std::map<std::string, std::string> kinds;
  for (const VerifyFinding& f : verify.Findings()) kinds[f.subject] = f.KindName();
  // These installs never ran the finishing, and verify says so.
  const std::string unfinished =
      "the finishing of the last install has not run (zovsetup register runs it)";
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                       {unfinished, "unfinished"},
                       {"accessory\\bin\\a.tpl", "missing"},
                       {"bin\\ide.dll", "changed"},
                       {"HKCU\\Software\\ZOVToolsAll\\ZOVVERSION", "value"}}));
  auto source = [&](const std::map<std::string, uint32_t, ILess>& wanted, FileStaging& staging,
                    std::string&) { return StageFromV2(w.Quick(), wanted, staging); };
  {
    ToolkitRepair repair(w.Quick(), kRoot, "c11");
    ASSERT_TRUE(repair.Run(verify.Findings(), false, source)) << repair.ErrorText();
    EXPECT_EQ(repair.Kept(), std::vector<std::string>{"bin\\ide.dll"});
  }
  EXPECT_EQ(test::ReadHostFile(w.Host("accessory\\bin\\a.tpl")), "a2");
  EXPECT_EQ(test::ReadHostFile(w.Host("bin\\ide.dll")), "the user's own dll");
  EXPECT_EQ(w.Take().setting, "[2.0]");
  ToolkitVerify again(w.Quick(), kRoot);
  ASSERT_TRUE(again.Run());
  ASSERT_EQ(again.Findings().size(), 2u);
  {
    ToolkitRepair repair(w.Quick(), kRoot, "c11");
    ASSERT_TRUE(repair.Run(again.Findings(), true, source)) << repair.ErrorText();
  }
  EXPECT_EQ(test::ReadHostFile(w.Host("bin\\ide.dll")), "zov dll 2");
  EXPECT_EQ(test::ReadHostFile(w.Host("bin\\ide.dll.user")), "the user's own dll");
  ToolkitVerify clean(w.Quick(), kRoot);
  ASSERT_TRUE(clean.Run());
  ASSERT_EQ(clean.Findings().size(), 1u);
  EXPECT_EQ(clean.Findings().front().subject, unfinished);
  InstalledRecord after;
  ASSERT_TRUE(ReadInstalled(w.tp.GetFiles(), kRoot, after));
  EXPECT_EQ(after.version, before.version);
  EXPECT_EQ(after.finished, before.finished);
  // The rollback still returns to v1.
  ASSERT_TRUE(World::Rollback(w.Quick()));
  EXPECT_EQ(test::ReadHostFile(w.Host("bin\\ide.dll")), "zov dll 1");
  EXPECT_EQ(w.Take().version, "[1.0]");
  // The values the rollback set are the ones a verify expects from then on.
  ToolkitVerify rolledBack(w.Quick(), kRoot);
  ASSERT_TRUE(rolledBack.Run());
  for (const VerifyFinding& f : rolledBack.Findings())
    EXPECT_EQ(f.kind, VerifyFinding::Unfinished) << f.Text();
}

// After the two installs an uninstall gives back the root as it was before the first: the
// IDE's files, the user's INI and the settings (a replayed uninstall included).
TEST(InstallFaults, UninstallGivesBackTheRootAsItWasAndAReplayLosesNothing) {
  World w;
  const Snapshot pristine = w.Take();
  ASSERT_TRUE(Prepare(w));
  // The copy of the user's INI was really kept.
  EXPECT_TRUE(fs::is_directory(w.Host(".zovsetup\\saved")));
  ASSERT_TRUE(World::Uninstall(w.tp.Get()));
  EXPECT_EQ(w.Take(), pristine);

  // The plan run once, then again from its first step (a start after a kill at its end).
  World x;
  ASSERT_TRUE(Prepare(x));
  CommitPlan plan;
  std::vector<std::string> kept;
  std::string error;
  ASSERT_TRUE(PlanUninstall(x.tp.Get(), kRoot, plan, kept, error));
  // The plan run twice ends as once.
  ASSERT_TRUE(ExecutePlan(x.tp.Get(), kRoot, plan, error)) << error;
  const Snapshot once = x.Take();
  test::WriteHostFile(x.Host(".zovsetup\\commit"), plan.Text());
  EXPECT_EQ(RecoverRoot(x.tp.Get(), kRoot),
            "Finished the interrupted uninstall of C11 from d:\\clarion11\\: the toolkit is "
            "removed.");
  EXPECT_EQ(x.Take(), once);
  EXPECT_EQ(once, pristine);
}

}  // namespace
}  // namespace zov

namespace zov {
namespace {

// Rewrites a state file with a changed body and a valid seal, as a user with write access to
// a shared root could.
std::string Resealed(const std::string& body) {
  return state::Sealed(body);
}

class InstallCases : public ::testing::Test {
 protected:
  World w;
  std::string Read(const std::string& rel) { return test::ReadHostFile(w.Host(rel)); }
  bool Exists(const std::string& rel) { return test::HostExists(w.Host(rel)); }
};

// An IDE file the toolkit replaced comes back on uninstall also when the user edited the
// toolkit's copy (the edit moves aside, under the name the output gives) or deleted it.
TEST_F(InstallCases, UninstallPutsTheIdeFilesBackWhateverTheUserDidToTheToolkitsCopies) {
  ASSERT_TRUE(Prepare(w));
  w.Seed("bin\\ide.dll", "my edit");
  fs::remove(w.Host("readme.txt"));
  std::vector<std::string> kept;
  std::string error;
  ASSERT_TRUE(World::Uninstall(w.Quick(), &kept, &error)) << error;
  EXPECT_EQ(Read("bin\\ide.dll"), "ide dll");
  EXPECT_EQ(Read("readme.txt"), "ide readme");
  EXPECT_EQ(Read("bin\\ide.dll.user"), "my edit");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "d:\\clarion11\\bin\\ide.dll (kept as d:\\clarion11\\bin\\ide.dll.user)");
}

// A root where no second name can be made (another disk, a stick, a share): a copy is kept;
// where no copy can be made either, nothing of the install goes in place.
class NoLinks : public test::FaultFiles {
 public:
  NoLinks(Files& inner, test::FaultPlan& plan, bool copies)
      : FaultFiles(inner, plan), copies_(copies) {}
  bool Link(std::string_view, std::string_view) override {
    SetError(win32::kAccessDenied, "no hard links here");
    return false;
  }
  std::unique_ptr<File> Open(std::string_view p, OpenMode mode) override {
    if (!copies_ && mode != OpenMode::Read &&
        (IFind(p, "\\next\\") != std::string::npos ||
         IFind(p, "\\original\\") != std::string::npos)) {
      SetError(win32::kDiskFull, "There is not enough space on the disk.");
      return nullptr;
    }
    return FaultFiles::Open(p, mode);
  }

 private:
  bool copies_;
};

TEST_F(InstallCases, WithoutHardLinksACopyIsKeptAndWithoutRoomForItNothingIsInstalled) {
  for (bool copies : {true, false}) {
    SCOPED_TRACE(copies);
    World x;
    const Snapshot pristine = x.Take();
    test::FaultPlan plan(Fault::Count, 0);
    NoLinks files(x.tp.GetFiles(), plan, copies);
    Platform p{x.tp.GetRegistry(), x.tp.GetProfile(), files, x.tp.GetShell(), x.tp.GetClock()};
    std::string error;
    EXPECT_EQ(World::Install(p, "1.0", kV1, &error), copies) << error;
    if (!copies) {
      EXPECT_NE(error.find("The install cannot keep a copy of d:\\clarion11\\bin\\ide.dll"),
                std::string::npos)
          << error;
      EXPECT_EQ(x.Take().tree, pristine.tree);
      continue;
    }
    EXPECT_EQ(test::ReadHostFile(x.Host("bin\\ide.dll")), "zov dll 1");
    ASSERT_TRUE(World::Uninstall(p, nullptr, &error)) << error;
    EXPECT_EQ(test::ReadHostFile(x.Host("bin\\ide.dll")), "ide dll");
    EXPECT_FALSE(test::HostExists(x.Host("accessory\\bin\\a.tpl")));
  }
}

// Rollback keeps what the user changed or made where the last install had put a file.
TEST_F(InstallCases, RollbackKeepsAndNamesTheUsersFiles) {
  ASSERT_TRUE(Prepare(w));
  w.Seed("accessory\\bin\\a.tpl", "my a");
  w.Seed("accessory\\new\\c.tpl", "my c");
  w.Seed("accessory\\new\\mine.txt", "mine");
  std::vector<std::string> kept;
  std::string error;
  ASSERT_TRUE(World::Rollback(w.Quick(), &kept, &error)) << error;
  EXPECT_EQ(Read("accessory\\bin\\a.tpl"), "a1");
  EXPECT_EQ(Read("accessory\\bin\\a.tpl.user"), "my a");
  EXPECT_EQ(Read("accessory\\new\\c.tpl.user"), "my c");
  EXPECT_FALSE(Exists("accessory\\new\\c.tpl"));
  EXPECT_EQ(Read("accessory\\new\\mine.txt"), "mine");
  EXPECT_EQ(Read("bin\\ide.dll"), "zov dll 1");
  EXPECT_EQ(Read("readme.txt"), "ide readme");
  EXPECT_EQ(kept.size(), 2u);
}

// A record, plan or log that is damaged, of a newer format or planted names its file in one
// message, and nothing is acted on: no install starts over it, no uninstall runs from it.
TEST_F(InstallCases, DamagedOrPlantedStateFilesAreRefusedWhole) {
  ASSERT_TRUE(w.InstallNoted("1.0", kV1));
  std::string record = Read(".zovsetup\\installed");
  const std::string body = record.substr(0, record.size() - 11);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a line added by hand", body + "Q\tnew\n" + record.substr(body.size())},
      {"a newer format", "ZOVINSTALLED 3\n" + body.substr(body.find('\n') + 1)},
      {"cut short", record.substr(0, record.size() / 2)},
      {"a path out of the root", Resealed(body + "F\t..\\..\\outside.txt\t1\n")},
      {"a drive", Resealed(body + "O\tc:\\windows\\win.ini\t1\n")},
      {"a device", Resealed(body + "F\tbin\\nul.txt\t1\n")},
  };
  const Snapshot now = w.Take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.Seed(".zovsetup\\installed", c.text);
    std::string error;
    EXPECT_FALSE(World::Install(w.Quick(), "2.0", kV2, &error));
    EXPECT_NE(error.find("The install record of d:\\clarion11\\ is damaged: "
                         "d:\\clarion11\\.zovsetup\\installed cannot be used"),
              std::string::npos)
        << error;
    EXPECT_FALSE(World::Uninstall(w.Quick(), nullptr, &error));
    EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
    EXPECT_EQ(w.Take().tree, now.tree);
  }
}

TEST_F(InstallCases, APlantedPlanOrLogChangesNothingOutsideTheRoot) {
  ASSERT_TRUE(w.InstallNoted("1.0", kV1));
  test::WriteHostFile(w.tp.Host("c:\\victim.txt"), "victim");
  test::WriteHostFile(w.tp.Host("d:\\beside.txt"), "beside");
  const Snapshot now = w.Take();
  CommitPlan planted;
  planted.release = "c11";
  planted.previous = "uninstall";
  const std::vector<PlanStep> steps[] = {
      {{PlanStep::Remove, "c:\\victim.txt", {}, {}, {}}},
      {{PlanStep::Move, "readme.txt", "..\\..\\beside.txt", {}, {}}},
      {{PlanStep::Copy, "readme.txt", "..\\beside.txt", {}, {}}},
      {{PlanStep::Value, "1", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "x",
        "1:" + std::string("6100")}},
      {{PlanStep::Remove, "d:\\beside.txt", {}, {}, {}}},
  };
  for (const auto& s : steps) {
    planted.steps = s;
    w.Seed(".zovsetup\\commit", planted.Text());
    bool unsettled = false;
    const std::string said = RecoverRoot(w.Quick(), kRoot, false, &unsettled);
    EXPECT_TRUE(unsettled);
    EXPECT_NE(said.find("is damaged: d:\\clarion11\\.zovsetup\\commit cannot be used"),
              std::string::npos)
        << said;
    EXPECT_EQ(test::ReadHostFile(w.tp.Host("c:\\victim.txt")), "victim");
    EXPECT_EQ(test::ReadHostFile(w.tp.Host("d:\\beside.txt")), "beside");
    EXPECT_FALSE(w.tp.GetRegistry().KeyExists(Hive::LocalMachine,
                                              "Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    EXPECT_EQ(w.Take(), now);
    // No install starts over it.
    std::string error;
    EXPECT_FALSE(World::Install(w.Quick(), "2.0", kV2, &error));
  }
  fs::remove(w.Host(".zovsetup\\commit"));

  // A line of the log with a good checksum that names a file outside the root.
  std::string text = "W\td:\\beside.txt\t-\t\t";
  text += "\t" + std::to_string(ChecksumUpdate(kChecksumStart, text.data(), text.size())) + "\n";
  std::ofstream(w.Host(".zovsetup\\touched"), std::ios::app) << text;
  std::string error;
  EXPECT_FALSE(World::Uninstall(w.Quick(), nullptr, &error));
  EXPECT_NE(error.find("The log of changes of d:\\clarion11\\ is damaged"), std::string::npos)
      << error;
  EXPECT_EQ(test::ReadHostFile(w.tp.Host("d:\\beside.txt")), "beside");
}

// A disk full when the record is written after the renames: the new toolkit is in place and
// said to be, the record follows at the next start.
class NoRecord : public test::FaultFiles {
 public:
  using FaultFiles::FaultFiles;
  bool Rename(std::string_view from, std::string_view to) override {
    if (IEndsWith(to, "\\.zovsetup\\installed")) {
      SetError(win32::kDiskFull, "There is not enough space on the disk.");
      return false;
    }
    return FaultFiles::Rename(from, to);
  }
};

TEST_F(InstallCases, AFullDiskForTheRecordAfterTheRenamesIsReportedAsWhatItIs) {
  ASSERT_TRUE(Prepare(w));
  test::FaultPlan plan(Fault::Count, 0);
  NoRecord files(w.tp.GetFiles(), plan);
  Platform p{w.tp.GetRegistry(), w.tp.GetProfile(), files, w.tp.GetShell(), w.tp.GetClock()};
  {
    InstallTransaction install(p, kRoot, "c11");
    ASSERT_TRUE(install.Begin());
    const std::string folder = std::string(kRoot) + "bin";
    std::string temporary;
    auto file = p.files.CreateTemporary(folder, temporary);
    ASSERT_TRUE(file && file->Write("zov dll 3", 9) && file->Close());
    file.reset();
    install.Stage(temporary, folder + "\\ide.dll", test::Checksum("zov dll 3"), true);
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
    EXPECT_NE(install.Unrecorded().find("The new toolkit is in place in d:\\clarion11\\, but its "
                                        "record cannot be written yet"),
              std::string::npos)
        << install.Unrecorded();
  }
  EXPECT_EQ(Read("bin\\ide.dll"), "zov dll 3");
  EXPECT_EQ(RecoverRoot(w.Quick(), kRoot),
            "Finished the interrupted install of C11 into d:\\clarion11\\: the new toolkit is in "
            "place.");
  InstalledRecord record;
  ASSERT_TRUE(ReadInstalled(w.tp.GetFiles(), kRoot, record));
  EXPECT_EQ(record.files["bin\\ide.dll"], test::Checksum("zov dll 3"));
}

// A version that only changes the case of a name replaces the file and takes its spelling;
// the record holds one entry for it.
TEST_F(InstallCases, ACaseOnlyRenameReplacesTheFile) {
  ASSERT_TRUE(w.InstallNoted("1.0", {{"doc\\readme.txt", "one"}}));
  ASSERT_TRUE(w.InstallNoted("2.0", {{"doc\\README.TXT", "two"}}));
  EXPECT_EQ(Read("doc\\README.TXT"), "two");
  // The folder holds the new spelling alone (the file system may ignore case when asked).
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(w.Host("doc")))
    names.push_back(e.path().filename().string());
#if defined(_WIN32)
  // There the file system spells a replaced name: NTFS takes the new spelling, Wine keeps the
  // old one (and makes no rename that changes case alone).
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IEquals(names[0], "README.TXT")) << names[0];
#else
  EXPECT_EQ(names, std::vector<std::string>{"README.TXT"});
#endif
  InstalledRecord record;
  ASSERT_TRUE(ReadInstalled(w.tp.GetFiles(), kRoot, record));
  EXPECT_EQ(record.files.size(), 1u);
  EXPECT_EQ(record.files.begin()->first, "doc\\README.TXT");
  std::vector<std::string> kept;
  ASSERT_TRUE(World::Uninstall(w.Quick(), &kept));
  EXPECT_TRUE(kept.empty());
  EXPECT_FALSE(Exists("doc"));
}

// A disk mounted inside the root ("accessory\\mnt"): its file system is synced as the root's
// is, before the first rename (the staged files) and before the plan goes (the renames).
class TwoDisks : public test::FaultFiles {
 public:
  TwoDisks(Files& inner, test::FaultPlan& plan, int failing)
      : FaultFiles(inner, plan), failing_(failing) {}
  std::string FileSystemOf(std::string_view p) override {
    return IFind(p, "\\mnt") != std::string::npos ? "2" : "1";
  }
  bool SyncFileSystem(std::string_view p) override {
    const std::string disk = FileSystemOf(p);
    log.push_back("sync " + disk);
    if (disk == std::to_string(failing_)) {
      SetError(win32::kWriteFault, "The data could not be written to the device.");
      return false;
    }
    return FaultFiles::SyncFileSystem(p);
  }
  bool Rename(std::string_view from, std::string_view to) override {
    if (IFind(to, ".zovsetup") == std::string::npos) log.push_back("rename");
    return FaultFiles::Rename(from, to);
  }
  bool Delete(std::string_view p) override {
    if (IEndsWith(p, "\\.zovsetup\\commit")) log.push_back("plan gone");
    return FaultFiles::Delete(p);
  }
  std::vector<std::string> log;

 private:
  int failing_;
};

TEST_F(InstallCases, EveryFileSystemOfTheStagedAndRenamedFilesIsSyncedAndChecked) {
  const Version v = {{"bin\\ide.dll", "zov dll"}, {"accessory\\mnt\\m.tpl", "m"}};
  for (int failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    World x;
    const Snapshot pristine = x.Take();
    test::FaultPlan plan(Fault::Count, 0);
    TwoDisks files(x.tp.GetFiles(), plan, failing);
    Platform p{x.tp.GetRegistry(), x.tp.GetProfile(), files, x.tp.GetShell(), x.tp.GetClock()};
    std::string error;
    const bool ok = World::Install(p, "1.0", v, &error);
    if (failing) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("The new files cannot be written to the disk"), std::string::npos)
          << error;
      EXPECT_EQ(x.Take().tree, pristine.tree);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    const auto& log = files.log;
    const auto first = std::find(log.begin(), log.end(), "rename");
    const auto last = std::find(log.rbegin(), log.rend(), "rename").base();
    const auto gone = std::find(log.begin(), log.end(), "plan gone");
    ASSERT_TRUE(first != log.end() && gone != log.end() && last < gone);
    for (const char* disk : {"sync 1", "sync 2"}) {
      EXPECT_NE(std::find(log.begin(), first, disk), first) << disk << " before the renames";
      EXPECT_NE(std::find(last, gone, disk), gone) << disk << " before the plan goes";
    }
  }
}

// What a writer killed before its rename leaves: a file of the common temporary kind that
// nobody holds. The next start sweeps those where our programs write files whole (the INI
// writer, the state files), and an uninstall those beside the toolkit's files (the download's
// note beside the containers, the extraction's files).
TEST_F(InstallCases, TemporaryFilesOfKilledWritersAreSweptByTheNextStartAndTheUninstall) {
  ASSERT_TRUE(Prepare(w));
  const Snapshot installed = w.Take();
  const struct {
    const char* folder;
    bool byRecovery;
  } cases[] = {
      {".zovsetup", true},        // the record, the plan, the kept lists
      {"accessory\\bin", true},   // the template INI (its folder is noted in the log)
      {"accessory\\qnl", true},   // a download's note (written while no log is kept)
      {"accessory\\new", false},  // the extraction
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    w.Seed(std::string(c.folder) + "\\zovKILLED.tmp", "half");
    EXPECT_EQ(RecoverRoot(w.Quick(), kRoot), "");
    EXPECT_EQ(Exists(std::string(c.folder) + "\\zovKILLED.tmp"), !c.byRecovery);
  }
  EXPECT_NE(w.Take(), installed);
  ASSERT_TRUE(World::Uninstall(w.Quick()));
  for (const auto& c : cases) EXPECT_FALSE(Exists(std::string(c.folder) + "\\zovKILLED.tmp"));
}

// An uninstall also takes what a download left beside the toolkit's containers: the part of
// a cancelled one and its note, and the copy kept while a newer one was fetched; the files of
// the user in that folder stay.
TEST_F(InstallCases, UninstallTakesTheDownloadsSideFilesOfTheContainers) {
  ASSERT_TRUE(Prepare(w));
  InstalledRecord listed;
  listed.containers["zovsetupc11_2.qzo"] = 7;  // listed, never installed
  ASSERT_TRUE(WriteListed(w.tp.GetFiles(), kRoot, listed));
  w.Seed("accessory\\qnl\\mine.txt", "mine");
  const char* sides[] = {"zovsetupc11_1.qzo",           "zovsetupc11_1.qzo.part",
                         "zovsetupc11_1.qzo.part.note", "ZOVSETUPC11_1.QZO.previous",
                         "zovsetupc11_2.qzo.part",      "zovsetupc11_2.qzo.part.note"};
  for (const char* side : sides) w.Seed(std::string("accessory\\qnl\\") + side, "x");
  ASSERT_TRUE(World::Uninstall(w.Quick()));
  for (const char* side : sides)
    EXPECT_FALSE(Exists(std::string("accessory\\qnl\\") + side)) << side;
  EXPECT_EQ(Read("accessory\\qnl\\mine.txt"), "mine");
}

// A file that becomes a folder and a folder that becomes a file: in place after the commit,
// back after a rollback, gone after an uninstall. A folder that holds a file not of the
// toolkit stops the install before its first rename; a file the user put in a folder the
// rollback takes away is kept beside it and named.
TEST_F(InstallCases, AFileThatBecomesAFolderAndAFolderThatBecomesAFile) {
  const Snapshot pristine = w.Take();
  ASSERT_TRUE(w.InstallNoted("1.0", kV1));
  const Snapshot one = w.Take();
  ASSERT_TRUE(w.InstallNoted("2.0", kV2));
  EXPECT_EQ(Read("accessory\\doc\\guide\\g.txt"), "g2");
  EXPECT_EQ(Read("accessory\\lib"), "lib2");
  EXPECT_FALSE(Exists("accessory\\doc.zovnew"));
  w.Seed("accessory\\doc\\guide\\mine.txt", "mine");
  std::vector<std::string> kept;
  std::string error;
  ASSERT_TRUE(World::Rollback(w.Quick(), &kept, &error)) << error;
  EXPECT_EQ(Read("accessory\\doc.mine.txt.user"), "mine");
  ASSERT_EQ(kept.size(), 1u);
  fs::remove(w.Host("accessory\\doc.mine.txt.user"));
  EXPECT_EQ(w.Take(), one);

  w.Seed("accessory\\lib\\mine.txt", "mine");
  const Snapshot mine = w.Take();
  EXPECT_FALSE(World::Install(w.Quick(), "2.0", kV2, &error));
  EXPECT_NE(error.find("The new version has a file where d:\\clarion11\\accessory\\lib is a "
                       "folder, and d:\\clarion11\\accessory\\lib\\mine.txt in it is not the "
                       "toolkit's"),
            std::string::npos)
      << error;
  EXPECT_EQ(w.Take(), mine);
  fs::remove(w.Host("accessory\\lib\\mine.txt"));

  ASSERT_TRUE(w.InstallNoted("2.0", kV2));
  ASSERT_TRUE(World::Uninstall(w.Quick(), &kept, &error)) << error;
  EXPECT_EQ(w.Take(), pristine);
}

// An IDE file where the toolkit brings a folder is kept and comes back on uninstall.
TEST_F(InstallCases, AnIdeFileWhereTheToolkitBringsAFolderComesBack) {
  const Snapshot pristine = w.Take();
  ASSERT_TRUE(w.InstallNoted("1.0", {{"readme.txt\\part\\one.txt", "one"}}));
  EXPECT_EQ(Read("readme.txt\\part\\one.txt"), "one");
  ASSERT_TRUE(World::Uninstall(w.Quick()));
  EXPECT_EQ(w.Take(), pristine);
}

// Killed in the commit, then a staged file removed by a cleaner: the next start does not claim
// the new toolkit, it runs the commit back.
TEST_F(InstallCases, AStagedFileGoneAfterAKillInTheCommitUndoesIt) {
  Snapshot b, a;
  int steps[5] = {};
  Measure(Op::Install, b, a, steps);
  bool tried = false;
  // From the end: the renames are the last steps but the record's.
  for (int at = steps[0] - 1; at > 0 && !tried; --at) {
    World x;
    ASSERT_TRUE(Prepare(x));
    const Snapshot before = x.Take();
    {
      test::FaultPlatform faulty(x.tp.Get(), Fault::Kill, at);
      RunOp(Op::Install, faulty.Get());
    }
    // The plan is on the disk and a staged file still waits.
    if (!test::HostExists(x.Host(".zovsetup\\commit"))) continue;
    std::string staged;
    for (const auto& entry : fs::recursive_directory_iterator(x.tp.Host(kRoot)))
      if (entry.path().string().find(".zovsetup") == std::string::npos &&
          entry.path().filename().string().rfind("zov", 0) == 0 &&
          entry.path().extension() == ".tmp")
        staged = entry.path().string();
    if (staged.empty()) continue;
    fs::remove(staged);
    bool unsettled = true;
    const std::string said = RecoverRoot(x.Quick(), kRoot, false, &unsettled);
    EXPECT_FALSE(unsettled);
    EXPECT_EQ(said.rfind("Undid the interrupted install of C11 into d:\\clarion11\\ (", 0), 0u)
        << said;
    EXPECT_EQ(x.Take(), before);
    tried = true;
  }
  EXPECT_TRUE(tried);
}

}  // namespace
}  // namespace zov
