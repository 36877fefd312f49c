/*
 * Drives one container's extraction window. HandleEvent routes the host's events to Open, Start,
 * CheckQuery and Closing, while the engine reports progress back through the ExtractionControls
 * methods, which update state_ and ask the host to redraw one named control. host_ is refreshed on
 * every event and cleared on closing, so engine callbacks after the window is gone redraw nothing.
 * The end of a run arrives through WindowEngine::RunCompleted, which enables Start again and
 * closes the window. BulkFileDeContainerizeWithProgress checks the container file, opens its
 * table, runs the window modally and hands back the Exit result and the engine's error.
 */
#include "containers/extraction_window.h"

#include "util/qnl_disk.h"
#include "util/text.h"

namespace zov {

// The engine closes the window when its run has completed.
class ExtractionWindow::WindowEngine : public QNLDiskEx {
 public:
  WindowEngine(Platform& platform, ExtractionWindow& window)
      : QNLDiskEx(platform), window_(window) {}
  // Called by the engine when a run ends; when no host is known yet, or it was cleared by Closing,
  // only the Start flag is restored.
  void RunCompleted(int) override {
    window_.state_.startEnabled = true;
    if (window_.host_) window_.host_->Close();
  }

 private:
  ExtractionWindow& window_;
};

// Only the right end of the container name is trimmed, and the source is kept as given. Every
// field is bound here, before any query check, because Check rejects names that were never bound.
ExtractionWindow::ExtractionWindow(ExtractionContext& context, std::string_view containerName,
                                   std::string_view source, std::string_view targetDirectory,
                                   std::string_view query)
    : ctx_(context),
      containerName_(RTrim(containerName)),
      queryArgument_(query),
      encryptor_(context.crypto),
      engine_(std::make_unique<WindowEngine>(context.platform, *this)) {
  state_.source = source;
  state_.target = targetDirectory;
  // The fields the query may name.
  const std::pair<const char*, FileQuery::Kind> fields[] = {
      {"NAME", FileQuery::Kind::Text},          {"PATH", FileQuery::Kind::Text},
      {"FILESIZE", FileQuery::Kind::Number},    {"DATASIZE", FileQuery::Kind::Number},
      {"DATEWRITTEN", FileQuery::Kind::Number}, {"TIMEWRITTEN", FileQuery::Kind::Number},
      {"ENCRYPTED", FileQuery::Kind::Number},   {"COMPRESSED", FileQuery::Kind::Number},
      {"ORIGDATE", FileQuery::Kind::Number},    {"ORIGTIME", FileQuery::Kind::Number},
      {"HASH", FileQuery::Kind::Number},
  };
  for (const auto& [name, kind] : fields) parser_.Bind(name, kind);
}

ExtractionWindow::~ExtractionWindow() = default;

QNLDiskEx& ExtractionWindow::Engine() {
  return *engine_;
}

// The shared table is closed first, so opening under a new source name does not leave the old one
// open. tableOpened_ later decides whether Closing saves the source folder settings and closes the
// table.
bool ExtractionWindow::OpenTable() {
  ctx_.table.Close();
  ctx_.table.SetName(state_.source);
  tableOpened_ = ctx_.table.Open();
  return tableOpened_;
}

void ExtractionWindow::SetProgressRange(int control, int32_t low, int32_t high) {
  if (control == extraction::kProgressBar) {
    state_.progressLow = low;
    state_.progressHigh = high;
  } else if (control == extraction::kFileProgress) {
    state_.fileProgressLow = low;
    state_.fileProgressHigh = high;
  }
  if (host_) host_->Redraw(control == extraction::kProgressBar ? "?PROGRESSBAR" : "?FILEPROGRESS");
}

void ExtractionWindow::SetProgress(int control, int32_t position) {
  if (control == extraction::kProgressBar) {
    state_.progress = position;
    if (host_) host_->Redraw("?PROGRESSBAR");
  } else if (control == extraction::kFileProgress) {
    state_.fileProgress = position;
    if (host_) host_->Redraw("?FILEPROGRESS");
  }
}

// The engine reads text only from the message line; any other control reads as empty.
std::string ExtractionWindow::Text(int control) {
  return control == extraction::kMessage ? state_.message : std::string();
}

// Text for any control other than the message line is dropped without a redraw.
void ExtractionWindow::SetText(int control, std::string_view text) {
  if (control != extraction::kMessage) return;
  state_.message = text;
  if (host_) host_->Redraw("?DECONTAINERIZEMESSAGE");
}

// A rejected query takes the focus back to the query field; an accepted one leaves the selection
// as it was.
void ExtractionWindow::CheckQuery(WindowHost& host) {
  state_.queryAccepted = parser_.Check(state_.query);
  if (!state_.queryAccepted) {
    state_.selected = "?QUERY";
    host.Redraw("?QUERY");
  }
}

// Runs once, on the Opened event. The stored geometry is loaded, then its position is overwritten
// with 300, 100 and marked as set, so a saved position does not apply.
void ExtractionWindow::Open(WindowHost& host) {
  state_.downloadPrompt = "Extracting Container " + containerName_;
  ctx_.positions.FetchWindowPosition(extraction::kProcedureName, {}, state_.geometry);
  state_.geometry.x = 300;
  state_.geometry.y = 100;
  state_.geometry.hasPosition = true;
  state_.caption = containerName_;

  // The backslash is appended before lowering and trimming, e.g. "C:\IDE" becomes "c:\ide\".
  state_.target = Trim(Lower(QNLUTIL::AppendBackslash(state_.target)));
  QNLDisk disk(ctx_.platform);
  if (!disk.PathExists(state_.target)) {
    host.Redraw();
    host.GetUi().Message("Target directory does not exist |!|" + state_.target,
                         "Missing Target Directory!", MsgIcon::Information, MsgButtons::Ok);
    return;  // the window waits for Exit
  }
  // The query starts from the constructor's argument, not from the DecontainerizeQuery entry that
  // Closing saves.
  state_.query = queryArgument_;
  state_.fieldColor = 0xD90000;
  CheckQuery(host);
  // Esc is alerted but nothing handles it; the title-bar close does nothing: only Exit or the
  // end of the run leave the window.
  state_.alertedKey = 27;
  state_.closeEnabled = false;
  host.Redraw();
  state_.selected = "?QUERY";
  // Posting Accepted for the query and then for Start checks the query and starts the run without
  // the user pressing Start.
  host.PostAccepted("?QUERY");
  host.PostAccepted("?STARTBUTTON");
}

void ExtractionWindow::Start(WindowHost& host) {
  // One run at a time: a second start would replace the progress line and be refused by the
  // busy engine with an empty error box. The view greys the button out as well.
  if (!state_.startEnabled) return;
  state_.startEnabled = false;
  host.Redraw("?STARTBUTTON");
  SetText(extraction::kMessage, QNLDiskEx::kInterruptHint);
  QNLDiskEx& engine = *engine_;
  bool ran = false;
  // The record reader, its use by the engine and the encryptor with the configured passkey must
  // all succeed; when any one fails no run starts and Start is enabled again below.
  if (reader_.Init(&ctx_.table, sizeof(ZStoreRecord), &record_, 1) &&
      engine.SetQZOObject(&reader_, true, "") &&
      engine.SetEncryptionObject(&encryptor_, false, ctx_.config.ContainerPasskey())) {
    // A refused run still ends through the engine's finish step, which enables Start again.
    engine.SetTimerInterval(ctx_.config.ExtractionTick());
    engine.SetWorkers(ctx_.workers);
    engine.staging = ctx_.staging;
    engine.BulkDecontainerizeServer(host, this, extraction::kProgressBar, false, 0,
                                    extraction::kMessage, extraction::kFileProgress, false,
                                    state_.target);
    ran = true;
  }
  if (!ran) {
    state_.startEnabled = true;
    host.Redraw("?STARTBUTTON");
  }
  // Whatever error the engine holds after the attempt is shown, whether the setup above failed or
  // the run reported one.
  if (engine.ErrorCode() != 0) engine.ShowError(host.GetUi());
}

// The query, target and source are saved even when nothing was extracted. engineError_ is taken
// here because the caller reads it only after RunModal has returned.
void ExtractionWindow::Closing() {
  ctx_.positions.PutEntry("DEFAULT", "DecontainerizeQuery", state_.query);
  ctx_.positions.PutEntry("DEFAULT", "DecontainerizeTargetDirectory", state_.target);
  ctx_.positions.PutEntry("DEFAULT", "SourceContainerFileName", state_.source);
  if (tableOpened_) {
    ctx_.settings.PutSetting("DEFAULT", "SourceContainerDirectory",
                             QNLUTIL::DirectoryPart(state_.source));
    QNLDisk disk(ctx_.platform);
    ctx_.settings.PutSetting("DEFAULT", "qnlzstore", disk.FilePart(state_.source));
    ctx_.table.Close();
  }
  ctx_.positions.SaveWindowPosition(extraction::kProcedureName, state_.geometry);
  engineError_ = engine_->ErrorCode();
  // No more events reach the engine once the window is gone.
  engine_->Detach();
  host_ = nullptr;
}

// host_ is set from every event so that engine callbacks arriving between events can redraw.
bool ExtractionWindow::HandleEvent(WindowHost& host, const WindowEvent& e) {
  host_ = &host;
  switch (e.kind) {
    case EventKind::Opened:
      Open(host);
      return true;
    case EventKind::Accepted:
      if (e.control == "?SOURCECONTAINERFILENAME") {
        if (!OpenTable()) {
          host.GetUi().Message("Error opening " + state_.source, "Error opening file.",
                               MsgIcon::Information, MsgButtons::Ok);
          state_.selected = "?SOURCECONTAINERFILENAME";
        }
      } else if (e.control == "?TARGETDIRECTORY") {
        // Unlike Open, only the backslash is appended here, with no lowering or trimming, and the
        // value goes under TargetDirectory, not the key Closing writes.
        state_.target = QNLUTIL::AppendBackslash(state_.target);
        ctx_.positions.PutEntry("DEFAULT", "TargetDirectory", state_.target);
      } else if (e.control == "?QUERY") {
        CheckQuery(host);
      } else if (e.control == "?STARTBUTTON") {
        Start(host);
      } else if (e.control == "?EXITBUTTON") {
        // result_ stays 0 when the end of a run closes the window, so only Exit yields 1.
        result_ = 1;
        host.Close();
      }
      return true;
    case EventKind::Posted:
      if (e.number == event::kCloseWindow) host.Close();
      if (e.number == event::kRestart && ctx_.restart) ctx_.restart();
      return true;
    case EventKind::CloseRequest:
      // Open turns closeEnabled off, so after a normal open the title-bar close is ignored; when
      // the target was missing, Open returned earlier and the close still works.
      if (state_.closeEnabled) host.Close();
      return true;
    case EventKind::Closing:
      Closing();
      return true;
    default:
      return false;
  }
}

// engineError is zeroed first, so the early return for a missing container reports 0. That return
// also gives 0, the same as a run that finished, without opening any window.
int BulkFileDeContainerizeWithProgress(ExtractionContext& context, std::string_view containerName,
                                       std::string_view containerFile,
                                       std::string_view targetDirectory, std::string_view query,
                                       int* engineError) {
  if (engineError != nullptr) *engineError = 0;
  std::string source = Lower(Trim(containerFile));
  QNLDisk disk(context.platform);
  if (!disk.PathExists(source)) {
    context.desktop.GetUi().Message("Container not found! |" + source, "Missing Container!",
                                    MsgIcon::Information, MsgButtons::Ok);
    return 0;
  }
  ExtractionWindow window(context, containerName, source, targetDirectory, query);
  // A table that cannot be opened is not reported here: the engine finds no records.
  window.OpenTable();
  context.desktop.RunModal(window);
  if (engineError != nullptr) *engineError = window.EngineError();
  return window.Result();
}

}  // namespace zov
