#include "app/console/unattended_setup.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/console/console_desktop.h"
#include "app/console/console_ui.h"
#include "app/console/install_log.h"
#include "app/console/logged_platform.h"
#include "app/console/progress_view.h"
#include "containers/install_transaction.h"
#include "containers/toolkit_verify.h"
#include "containers/touch_log.h"
#include "host/host_platform.h"
#include "ide/display_out_put.h"
#include "ide/registry_pointing.h"
#include "shell/batch_guard.h"
#include "shell/dll_registration.h"
#include "shell/startup.h"
#include "shell/step_context.h"
#include "util/text.h"

// The installation steps and side commands, shared with the desktop program.
#if __has_include("shell/setup_steps.h") && defined(ZOV_HOST_INTERNET)
#include <sys/stat.h>

#include <ctime>

#include "app/console/download_stage.h"
#include "app/console/printed_prompt.h"
#include "net/setup_http_client.h"
#include "shell/setup_steps.h"
#include "util/launch_report.h"
#define ZOV_CONSOLE_STEPS 1
#endif

namespace zov::console {

namespace {

bool KnownRelease(const std::string& r) {
  return r == "c91" || r == "c10" || r == "c11" || r == "c111";
}

bool TakesRelease(const std::string& c) {
  return c == "info" || c == "set" || c == "check" || c == "install" || c == "register" ||
         c == "road" || c == "rollback" || c == "uninstall" || c == "verify";
}

// Window text with CR LF line ends as printed lines.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

// The INFO report as the IDE-root window would show it, printed.
class PrintedReport : public PointingView {
 public:
  explicit PrintedReport(Ui& ui) : ui_(ui) {}
  void SetOutputText(std::string_view text) override { text_ = Printable(text); }
  void FocusRootEntry() override {}
  void Refresh() override {}
  Ui& GetUi() override { return ui_; }
  const std::string& Text() const { return text_; }

 private:
  Ui& ui_;
  std::string text_;
};

// Everything one run of the program uses. The ports of the platform are wrapped so that the
// install log hears of every write, and the clock skips the pauses meant for the eye.
class Unattended {
 public:
  Unattended(const CommandLine& line, bool interactive, bool terminal)
      : line_(line),
        terminal_(terminal),
        // With --json standard output carries the JSON lines only.
        output_(line.json ? stderr : stdout, stderr),
        logged_(posix_, log_),
        touching_(logged_.Get()),
        platform_(touching_.Get()),
        ui_(ConsoleUiOptions{line.yes, interactive, &output_, stdin}),
        desktop_(ui_),
        progress_(output_, terminal, log_),
        objects_(platform_) {
    log_.SetOutput(&output_);
    // No window is shown here: the places the desktop program saved stay as they are.
    objects_.Positions().SetPlacesKept(false);
    ui_.observer = [this](std::string_view caption, std::string_view text, MsgAnswer a) {
      const char* answer = a == MsgAnswer::Yes      ? "Yes"
                           : a == MsgAnswer::No     ? "No"
                           : a == MsgAnswer::Cancel ? "Cancel"
                                                    : "OK";
      log_.Line("message", std::string(caption) + ": " + ConsoleUi::Lines(text), answer);
    };
    desktop_.watcher = [this](ConsoleHost& host, const WindowEvent& e) {
      progress_.Watch(host, e);
    };
#ifdef ZOV_CONSOLE_STEPS
    http_ = std::make_unique<SetupHttpClient>(platform_, internet_, desktop_, objects_.GetConfig());
    SetupParts parts{objects_, desktop_, crypto_,  table_,  *http_,
                     prompt_,  session_, context_, nullptr, {}};
    // No window cadence to keep: the records of a container are written on every core.
    parts.extractionWorkers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    parts.touching = &touching_;
    steps_ = std::make_unique<SetupSteps>(parts);
    // A fetch that failed or a file refused: one line with the reason, on standard error and in
    // the install log.
    steps_->Updates().SetRefusalReport([this](const std::string& text) {
      output_.PrintError(EscapeControls(text) + "\n");
      log_.Line("failed", text);
    });
    steps_->Updates().SetNoticeReport([this](const std::string& text) { Recovered(text); });
    steps_->Updates().SetRebuildReport([this](const std::string& text) {
      output_.Print("zovsetup: " + EscapeControls(text) + "\n");
      log_.Line("rebuilt", text);
    });
    // A program, batch or document that cannot be started is printed and logged.
    SetLaunchFailureSink([this](const std::string& file, const std::string& reason) {
      output_.PrintError("zovsetup: cannot start " + file + ": " + reason + "\n");
      log_.Line("not started", file, reason);
    });
#endif
    // The finishing's notices (a refused batch, a shortcut not made) are this program's lines.
    SetBatchRefusalSink([this](const std::string& line) {
      output_.PrintError("zovsetup: " + line + "\n");
      log_.Line("notice", line);
    });
  }
  ~Unattended() {
    SetBatchRefusalSink({});
#ifdef ZOV_CONSOLE_STEPS
    SetLaunchFailureSink({});
#endif
  }

  int Run();

 private:
  int Info();
  int Step1(bool required);
  // STEP 5; on a road the finishing that STEP 4 ran is not run (and asked) again.
  int Register(bool finishOnce = false);
  int Verify();
  // One line of JSON on standard output.
  void Json(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
#ifdef ZOV_CONSOLE_STEPS
  int Check();
  // The check command: its exit code tells whether updates are waiting.
  int CheckCommand();
  int Install(bool download);
  int Road();
  // A side command's download into the working folder: 0 when the file arrived.
  int SideDownload(bool (SetupSteps::*command)(), std::string_view file);
#endif
  // The exit code after an operation: 3 when a question was declined, else 0 or 1.
  int After(bool ok) const {
    return ui_.Declined() ? kDeclined : ok ? kDone : kFailed;
  }
  // Tells of an interrupted install finished or undone: one line on standard error and in the log.
  void Recovered(const std::string& text) {
    output_.PrintError("zovsetup: " + text + "\n");
    log_.Line("recovered", text);
  }
  void RecoverRelease() {
    const std::string root = objects_.Disk().FindClarionRoot(line_.release);
    if (RTrim(root).empty()) return;
    if (std::string said = RecoverRoot(platform_, root); !said.empty()) Recovered(said);
  }
  void Say(const std::string& text) {
    output_.Print(!text.empty() && text.back() != '\n' ? text + "\n" : text);
  }

  const CommandLine& line_;
  bool terminal_;
  OrderedOutput output_;
  HostPlatform posix_;
  InstallLog log_;
  LoggedPlatform logged_;
  // Notes what the run changes for the release's toolkit, so an uninstall can put it back.
  TouchingPlatform touching_;
  Platform& platform_;
  ConsoleUi ui_;
  ConsoleDesktop desktop_;
  ProgressView progress_;
  ProgramObjects objects_;
  StepContext context_;
#ifdef ZOV_CONSOLE_STEPS
  HostInternet internet_;
  HostCrypto crypto_;
  SqliteContainerTable table_{&platform_.files};
  PrintedPrompt prompt_{output_, log_};
  // The changed-containers list lives for one run of the program.
  UpdateSession session_;
  std::unique_ptr<SetupHttpClient> http_;
  std::unique_ptr<SetupSteps> steps_;
  // Fetches STEP 4's containers while the ones before them are unpacked.
  std::unique_ptr<DownloadStage> stage_;
#endif
};

int Unattended::Info() {
  RegistryPointing pointing(objects_.Disk());
  PrintedReport report(ui_);
  pointing.ReleaseReport(Upper(line_.release), report);
  Say(report.Text());
  // The toolkit kept for a rollback, and the space it holds.
  const std::string root = objects_.Disk().FindClarionRoot(line_.release);
  std::string version;
  int64_t files = 0, bytes = 0;
  if (RTrim(root).empty() || !platform_.files.IsDirectory(StateFolder(root))) {
    Say("No previous toolkit is kept for rollback.");
    return kDone;
  }
  // Who holds the root, what the last install left undone, and whether a rollback can run.
  RootLock probe(platform_.files, root);
  if (!probe.Acquire() && probe.Busy())
    Say("An installation into " + root + " is under way" +
        (probe.HolderText().empty() ? std::string() : " (process " + probe.HolderText() + ")") +
        ".");
  InstalledRecord record;
  std::string message;
  const StateFile state = LoadInstalled(platform_.files, root, record, message);
  if (state == StateFile::Damaged) Say(message);
  if (state == StateFile::Valid && !record.finished && !record.files.empty())
    Say("The finishing of the last install into " + root +
        " has not run; run STEP 4 (zovsetup install " + line_.release + ") again.");
  CommitPlan plan;
  std::string why;
  if (PreviousToolkit(platform_.files, root, version, files, bytes) &&
      PlanRollback(platform_, root, plan, why))
    Say("Previous toolkit kept for rollback" +
        (version.empty() ? std::string() : " (version " + version + ")") + ": " +
        std::to_string(files) + " replaced files, " + std::to_string(bytes) + " bytes in " +
        StateFolder(root) + "previous");
  else if (!why.empty() && why.rfind("No previous toolkit", 0) != 0)
    Say("No rollback is possible: " + why);
  else
    Say("No previous toolkit is kept for rollback.");
  return kDone;
}

// STEP 1: the IDE-root window opens (and points the toolkit at the root it finds); with a root
// given, its SET runs for that root. The window's output area is printed.
int Unattended::Step1(bool required) {
  DisplayOutPut window(line_.release, objects_.Disk(), objects_.Ini().Settings(),
                       objects_.Positions());
  const std::string setButton = "?BUTTON:SET" + line_.release.substr(1);
  int idle = 0;
  desktop_.onIdle = [&](ConsoleHost& host) {
    if (idle++ > 0 || line_.root.empty()) return false;
    window.SetDiskLabel(line_.root);
    host.PostAccepted(setButton);
    return true;
  };
  desktop_.RunModal(window);
  desktop_.onIdle = nullptr;
  Say(window.State().snapCryptReturnString.empty()
          ? std::string()
          : Printable(window.State().snapCryptReturnString));
  if (ui_.Declined()) return kDeclined;
  if (required && Trim(window.State().diskLabel).empty()) return kFailed;
  return kDone;
}

int Unattended::Verify() {
  const std::string root = objects_.Disk().FindClarionRoot(line_.release);
  auto unverified = [&](const std::string& why) {
    output_.PrintError("zovsetup: " + EscapeControls(why) + "\n");
    log_.Line("verify", why, "failed");
    if (line_.json) Json("{\"kind\": \"unverified\", \"subject\": " + JsonString(why) + "}");
    return kUnverified;
  };
  if (RTrim(root).empty())
    return unverified("No IDE root is registered for " + line_.release + ".");
  ToolkitVerify verify(platform_, root);
  if (!verify.Run()) return unverified(verify.Reason());
  auto report = [&](const std::vector<VerifyFinding>& findings) {
    for (const VerifyFinding& f : findings) {
      log_.Line("verify", f.Text());
      if (line_.json)
        Json(f.Json());
      else
        Say(f.Text());
    }
  };
  const std::vector<VerifyFinding> findings = verify.Findings();
  if (!line_.repair || findings.empty()) {
    report(findings);
    const size_t files = verify.Record().files.size();
    if (findings.empty())
      Say("The toolkit in " + root + " is as installed (" + std::to_string(files) +
          " files checked).");
    else
      Say(std::to_string(findings.size()) + (findings.size() == 1 ? " finding" : " findings") +
          " in " + root + " (" + std::to_string(files) + " files checked)" +
          (line_.repair
               ? "."
               : "; zovsetup verify " + line_.release + " --repair puts back what it can."));
    return findings.empty() ? kDone : kDiffers;
  }
#ifdef ZOV_CONSOLE_STEPS
  const RepairOutcome repair = steps_->RepairToolkit(line_.release, verify, line_.force);
  if (!repair.recovered.empty()) Recovered(repair.recovered);
  if (!repair.ok) {
    report(findings);
    output_.PrintError("zovsetup: " + EscapeControls(repair.error) + "\n");
    log_.Line("repair", repair.error, "failed");
    return kFailed;
  }
  const RepairFigures& fig = repair.figures;
  for (const std::string& r : repair.repaired) log_.Line("repaired", r);
  if (!line_.json) {
    for (const std::string& r : repair.repaired) Say("repaired  " + EscapeControls(r));
    for (const std::string& k : repair.kept)
      Say("kept      " + EscapeControls(k) + " (changed by the user; --force replaces it)");
    for (const std::string& m : repair.moved)
      Say("kept      the user's copy as " + EscapeControls(m));
    if (fig.fromServer > 0)
      Say(std::to_string(fig.fromServer) + " files from the install server: " +
          std::to_string(fig.fetched) + " bytes fetched in " + std::to_string(fig.ranges) +
          " ranges (of " + std::to_string(fig.published) + " bytes of the containers).");
  } else {
    for (const std::string& r : repair.repaired)
      Json("{\"kind\": \"repaired\", \"subject\": " + JsonString(r) + "}");
    for (const std::string& k : repair.kept)
      Json("{\"kind\": \"kept\", \"subject\": " + JsonString(k) + "}");
    for (const std::string& m : repair.moved)
      Json("{\"kind\": \"moved\", \"subject\": " + JsonString(m) + "}");
    if (fig.fromServer > 0)
      Json("{\"kind\": \"fetched\", \"files\": " + std::to_string(fig.fromServer) +
           ", \"bytes\": " + std::to_string(fig.fetched) +
           ", \"ranges\": " + std::to_string(fig.ranges) + "}");
  }
  // What is left after the repair decides the exit code.
  ToolkitVerify after(platform_, root);
  if (!after.Run()) return unverified(after.Reason());
  if (!line_.json)
    for (const VerifyFinding& f : after.Findings()) Say("left      " + f.Text());
  return after.Findings().empty() ? kDone : kDiffers;
#else
  Say("zovsetup: the repair is not available in this build");
  return kFailed;
#endif
}

int Unattended::Register(bool finishOnce) {
#ifdef ZOV_CONSOLE_STEPS
  return After(steps_->RegisterDotNetDlls(line_.release, finishOnce));
#else
  (void)finishOnce;
  return After(RegisterDotNetDlls(line_.release, context_, objects_.Disk(), ui_));
#endif
}

#ifdef ZOV_CONSOLE_STEPS
int Unattended::Check() {
  return After(steps_->CheckContainerUpdates(line_.release));
}

int Unattended::CheckCommand() {
  const int code = Check();
  const std::string changed = session_.changedContainers;
  std::vector<std::string> names;
  if (code == kDone && changed != ContainerUpdates::kNoneChanged) {
    size_t start = 0;
    for (size_t bar; (bar = changed.find('|', start)) != std::string::npos; start = bar + 1)
      if (bar > start) names.push_back(changed.substr(start, bar - start));
  }
  if (line_.json) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + JsonString(n);
    Json("{\"release\": " + JsonString(line_.release) +
         ", \"version\": " + JsonString(session_.listedVersion) +
         ", \"checked\": " + (code == kDone ? "true" : "false") +
         ", \"waiting\": " + (names.empty() ? "false" : "true") + ", \"changed\": [" + list + "]}");
  }
  if (code != kDone) return code;
  return names.empty() ? kDone : kUpdatesWaiting;
}

int Unattended::Install(bool download) {
  if (download) {
    // The update check of this run names the containers that STEP 4 fetches.
    int code = Check();
    if (code != kDone) return code;
    // No cadence to keep here: container n + 1 is fetched while container n is unpacked.
    if (!stage_) {
      stage_ = std::make_unique<DownloadStage>(ui_, output_, log_, terminal_, session_);
      steps_->Updates().SetPrefetch(&stage_->Prefetch());
    }
  }
  return After(steps_->InstallContainers(line_.release, download));
}

int Unattended::Road() {
  int code = Step1(true);
  if (code == kFailed)
    Say("zovsetup: no IDE root is registered for " + line_.release + "; give one with --root");
  if (code == kDone) code = Install(true);
  if (code == kDone) code = Register(true);
  return code;
}

int Unattended::SideDownload(bool (SetupSteps::*command)(), std::string_view file) {
  // The file lands in the working folder; it counts when it was written by this run.
  std::string host;
  platform_.files.ToHost(platform_.files.CurrentDirectory() + "\\" + std::string(file), host);
  const std::time_t started = std::time(nullptr);
  (steps_.get()->*command)();
  if (ui_.Declined()) return kDeclined;
  struct stat st {};
  // A transfer that failed leaves its file dated 1980-01-01.
  bool arrived = !host.empty() && ::stat(host.c_str(), &st) == 0 && st.st_ctime >= started - 1 &&
                 st.st_mtime != 315532800 && !ui_.ErrorShown();
  if (arrived) Say("zovsetup: " + host);
  return arrived ? kDone : kFailed;
}
#endif

int Unattended::Run() {
  if (!line_.log.empty() && !log_.Open(line_.log)) {
    std::fprintf(stderr, "zovsetup: cannot open the log %s\n", line_.log.c_str());
    return kFailed;
  }
  std::string args = line_.command;
  // A setting's value may be a secret: the log names the setting only.
  if (line_.command == "config") args += " " + line_.config.action + " " + line_.config.name;
  if (!line_.release.empty()) args += " " + line_.release;
  if (!line_.root.empty()) args += " " + line_.root;
  log_.Line("zovsetup", args);
  // The prefix whose drives and registry the run changes; one that cannot be used stops the run
  // before its first step.
  log_.Line("prefix", posix_.Prefix().Describe());
  if (std::string error; !posix_.CheckPrefix(error)) {
    std::fprintf(stderr, "zovsetup: %s\n", error.c_str());
    log_.Line("prefix", error, "failed");
    log_.Line("zovsetup", args + " ended", std::to_string(kFailed));
    return kFailed;
  }
  const std::string& c = line_.command;
  // What an interrupted install left in the release's root is settled before any step, and
  // what the run changes for the toolkit is noted in the root's touch log.
  if (!line_.release.empty()) RecoverRelease();
  // A verify changes nothing the log must note: a repair only puts back what it noted.
  if (!line_.release.empty() && c != "info" && c != "rollback" && c != "uninstall" &&
      c != "verify") {
    std::string root = line_.root.empty() ? objects_.Disk().FindClarionRoot(line_.release)
                                          : QNLUTIL::AppendBackslash(Trim(line_.root));
    if (!RTrim(root).empty()) touching_.Begin(root);
  }
  int code = kUsage;
  if (c == "info") {
    code = Info();
  } else if (c == "set") {
    // The window's output area holds the INFO report once SET has run.
    code = Step1(true);
  } else if (c == "register") {
    code = Register();
  } else if (c == "verify") {
    code = Verify();
#ifdef ZOV_CONSOLE_STEPS
  } else if (c == "check") {
    code = CheckCommand();
  } else if (c == "install") {
    code = Install(line_.download);
  } else if (c == "road") {
    code = Road();
  } else if (c == "rollback") {
    code = After(steps_->Rollback(line_.release));
  } else if (c == "uninstall") {
    code = After(steps_->Uninstall(line_.release));
  } else if (c == "cert") {
    code = SideDownload(&SetupSteps::InstallCodeSignCertificate, "zovcert.zip");
  } else if (c == "todo") {
    code = SideDownload(&SetupSteps::ViewForwardDevelopmentDocument, "zovtodo.txt");
#endif
  } else if (c == "config") {
    HostCrypto crypto;
    code = RunConfigCommand(line_.config, objects_.GetConfig().Store(), platform_.files, crypto,
                            output_, stdin);
  } else if (c == "installer-page") {
    Say(objects_.GetConfig().InstallerPageUrl());
    code = kDone;
  } else {
    Say("zovsetup: " + c + " is not available in this build");
    code = kFailed;
  }
  touching_.End();
  log_.Line("zovsetup", args + " ended", std::to_string(code));
  return code;
}

}  // namespace

const char* UsageText() {
  return "usage: zovsetup info RELEASE\n"
         "       zovsetup set RELEASE ROOT\n"
         "       zovsetup check RELEASE [--json]\n"
         "       zovsetup verify RELEASE [--repair [--force]] [--json]\n"
         "       zovsetup install RELEASE [--download]\n"
         "       zovsetup register RELEASE\n"
         "       zovsetup road RELEASE [--root ROOT]\n"
         "       zovsetup rollback RELEASE | uninstall RELEASE\n"
         "       zovsetup cert | todo | installer-page\n"
         "       zovsetup config list | get NAME | set NAME VALUE | unset NAME\n"
         "       zovsetup --help | --version\n"
         "options: --yes        answer OK/Yes to every question\n"
         "         --log FILE   append an install log to FILE\n"
         "         --json       verify, check: one JSON object a line on standard output\n"
         "RELEASE is c91, c10, c11 or c111. Exit codes: 0 done, 1 a step failed, 2 usage,\n"
         "3 stopped by a question answered No or Cancel, 4 verify: not as installed,\n"
         "5 verify: could not verify, 6 check: updates are waiting.\n";
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "config" every word is the setting's (a number may be negative).
    if (!positional.empty() && positional[0] == "config") {
      positional.push_back(a);
    } else if (a == "--yes" || a == "-y") {
      line.yes = true;
    } else if (a == "--download") {
      line.download = true;
    } else if (a == "--repair") {
      line.repair = true;
    } else if (a == "--force") {
      line.force = true;
    } else if (a == "--json") {
      line.json = true;
    } else if (a == "--log" || a == "--root") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = a + " needs a value";
        return false;
      }
      (a == "--log" ? line.log : line.root) = args[++i];
    } else if (a == "--help" || a == "-h") {
      line.command = "help";
      return true;
    } else if (a == "--version") {
      line.command = "version";
      return true;
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) return false;
  line.command = positional[0];
  const std::string& c = line.command;
  if (c == "config") {
    if (line.download || !line.root.empty()) {
      error = "config takes no --download or --root";
      return false;
    }
    return ParseConfigCommand(std::vector<std::string>(positional.begin() + 1, positional.end()),
                              line.config, error);
  }
  size_t expected = TakesRelease(c) ? 2 : 1;
  if (c == "set") expected = 3;
  if (!TakesRelease(c) && c != "cert" && c != "todo" && c != "installer-page") {
    error = "unknown command " + c;
    return false;
  }
  if (positional.size() != expected) {
    error = "wrong number of arguments for " + c;
    return false;
  }
  if (TakesRelease(c)) {
    line.release = Lower(Trim(positional[1]));
    if (!KnownRelease(line.release)) {
      error = "RELEASE must be c91, c10, c11 or c111";
      return false;
    }
  }
  if (c == "set") {
    if (!line.root.empty()) {
      error = "set takes its ROOT as an argument";
      return false;
    }
    line.root = positional[2];
    if (Trim(line.root).empty()) {
      error = "ROOT is blank";
      return false;
    }
  }
  if (line.download && c != "install") {
    error = "--download belongs to install";
    return false;
  }
  if (!line.root.empty() && c != "road" && c != "set") {
    error = "--root belongs to road";
    return false;
  }
  if ((line.repair || line.force) && c != "verify") {
    error = "--repair and --force belong to verify";
    return false;
  }
  if (line.force && !line.repair) {
    error = "--force goes with --repair";
    return false;
  }
  if (line.json && c != "verify" && c != "check") {
    error = "--json belongs to verify and check";
    return false;
  }
  return true;
}

int RunUnattended(const CommandLine& line, bool interactive, bool terminalOutput) {
  Unattended run(line, interactive, terminalOutput);
  return run.Run();
}

}  // namespace zov::console
