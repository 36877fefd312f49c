// An install, a rollback and an uninstall stopped at every step of their plans in turn (a kill,
// a failed rename, a full disk, a failed sync): after each, the next program that opens the root
// leaves it exactly as it was before the operation or as the operation leaves it, and nothing
// the toolkit replaced or the user made is lost. Then the faults one at a time, each on the
// smallest root that shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "container_fixture.h"
#include "containers/install_transaction.h"
#include "containers/touch_log.h"
#include "fault_platform.h"
#include "support/test_platform.h"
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

const Version kV1 = {{"bin\\ide.dll", "zov dll 1"},
                     {"accessory\\bin\\a.tpl", "a1"},
                     {"accessory\\bin\\b.tpl", "b1"}};
const Version kV2 = {{"bin\\ide.dll", "zov dll 2"},
                     {"accessory\\bin\\a.tpl", "a2"},
                     {"accessory\\new\\c.tpl", "c2"},
                     {"readme.txt", "zov readme"}};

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
      const std::string folder = QNLUTIL::RemoveBackslash(QNLUTIL::DirectoryPart(target));
      if (!p.files.IsDirectory(folder)) {
        install.MakingFolder(folder);
        if (!p.files.CreateDirectory(folder)) return false;
      }
      install.FirstUse(folder);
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
      install.Stage(temporary, target, test::Checksum(data), p.files.Exists(target));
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

enum class Op { Install, Rollback, Uninstall };

// v1 and v2 installed over the IDE's root; the operation then runs on `p`.
bool Prepare(World& w) {
  return w.InstallNoted("1.0", kV1) && w.InstallNoted("2.0", kV2);
}

bool RunOp(Op op, Platform& p) {
  switch (op) {
    case Op::Install:
      return World::Install(p, "3.0",
                            {{"bin\\ide.dll", "zov dll 3"},
                             {"accessory\\new\\c.tpl", "c3"},
                             {"accessory\\third\\d.tpl", "d3"}});
    case Op::Rollback:
      return World::Rollback(p);
    case Op::Uninstall:
      return World::Uninstall(p);
  }
  return false;
}

// The states before and after the operation run without a fault, and its steps.
void Measure(Op op, Snapshot& before, Snapshot& after, int steps[5]) {
  World w;
  ASSERT_TRUE(Prepare(w));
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
  for (Fault fault : {Fault::Kill, Fault::Rename, Fault::Write, Fault::Sync}) {
    const int count = fault == Fault::Kill ? steps[0] : steps[static_cast<int>(fault)];
    for (int at = 0; at < count; ++at) {
      SCOPED_TRACE(std::string(Name(fault)) + " at step " + std::to_string(at));
      World w;
      ASSERT_TRUE(Prepare(w));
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
      ++tried;
    }
  }
  EXPECT_GT(tried, steps[0]);
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryStep,
                         ::testing::Values(Op::Install, Op::Rollback, Op::Uninstall),
                         [](const auto& info) {
                           return info.param == Op::Install    ? std::string("Install")
                                  : info.param == Op::Rollback ? std::string("Rollback")
                                                               : std::string("Uninstall");
                         });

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
