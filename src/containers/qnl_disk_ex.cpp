/*
 * Extracts every record of a container store into a target directory, in one of two ways.
 * BulkDecontainerizeServer lets a window's timer drive the run one record per tick through
 * HandleEvent and Tick, while Decontainerize loops over all records at once. Both go through
 * PrepareRun, which checks the reader and encryptor, counts the records, makes the target
 * directory and builds the extractor, plus a worker pipeline when workers_ is above one. RunRecord
 * extracts each record on this thread, or hands off to RunPooled, which takes pipeline results in
 * sequence while FillPipeline reads ahead. Finish judges the run by written records against the
 * expected count, and FinishStep then stops the timer, shows the outcome and detaches from the
 * window.
 */
#include "containers/qnl_disk_ex.h"

#include <algorithm>

#include "util/text.h"

namespace zov {

namespace {
// The target directory, trailing blanks trimmed, is cut to this many characters before any use.
constexpr size_t kMaxTarget = 1024;
// The prefix of the progress line is cut to this many characters.
constexpr size_t kMaxWorkMessage = 100;

}  // namespace

// The stock message for an error code; an unknown code gives an empty text.
const char* QNLDiskEx::ErrorMessage(int code) {
  switch (code) {
    case kErrNoFiles:
      return "No files found.";
    case kErrNoEncryptor:
      return "Encrypt errors were encountered or the operation was interrupted.";
    case kErrMissingParameter:
      return "Procedure called with missing or blank required parameters.";
    case kErrTargetDirectory:
      return "Cannot create target directory.";
    case kErrNoReader:
      return "Error referencing QNLZStore object in SetQZOObject().";
    case kErrSetEncryptor:
      return "Error referencing QNLEncrypt in SetEncryptionObject().";
    case kErrShortfall:
      return "DeContainerize errors were encountered or the operation was interrupted.";
    default:
      return "";
  }
}

QNLDiskEx::QNLDiskEx(Platform& platform) : QNLDisk(platform) {}

// Leaves the window's registration list and drops any worker pipeline before the object goes.
QNLDiskEx::~QNLDiskEx() {
  Detach();
}

// An empty text takes the code's stock message from ErrorMessage.
void QNLDiskEx::SetErr(int code, std::string_view text) {
  Fail(code, text.empty() ? std::string_view(ErrorMessage(code)) : text);
}

// A second call finds registered_ null, so Unregister runs only once per registration.
void QNLDiskEx::Detach() {
  if (registered_) registered_->Unregister(*this);
  registered_ = nullptr;
  EndPipeline();
}

void QNLDiskEx::EndPipeline() {
  // Records being written are finished; the extractor that reaches the files goes after them.
  pipeline_.reset();
}

// With keepBase the earlier ORIGINBASEDIR stays; otherwise the given base, trailing blanks
// trimmed, is cut to 256 characters.
bool QNLDiskEx::SetQZOObject(QNLZStore* reader, bool keepBase, std::string_view baseDirectory) {
  if (!reader) {
    SetErr(kErrNoReader);
    return false;
  }
  QZO = reader;
  QZOPRESENT = true;
  if (!keepBase) ORIGINBASEDIR = Cut(RTrim(baseDirectory), 256);
  return true;
}

bool QNLDiskEx::SetEncryptionObject(QNLEncrypt* encryptor, bool useStoredKey,
                                    std::string_view passkey) {
  if (!encryptor) {
    SetErr(kErrSetEncryptor);
    return false;
  }
  ENC = encryptor;
  ENCPRESENT = true;
  Registry& registry = GetRegistry();
  if (!useStoredKey) {
    ENC->SetKey(false, passkey);
  } else {
    // The stored key is read only once SetQZOObject has set a reader; without one `stored` stays
    // empty and a random key is made.
    std::string stored =
        QZOPRESENT ? registry.ReadString(Hive::CurrentUser, kStoredKeyKey, kStoredKeyValue) : "";
    // A stored key of blanks only counts as none.
    if (!RTrim(stored).empty()) {
      ENC->SetKey(false, ENC->UnscrambleKey(stored));
      return true;
    }
    ENC->SetKey(false, ENC->RandomKey(254));
  }
  // The toolkit's builder reads the key from here; the user hive is readable by its owner only.
  if (QZOPRESENT)
    registry.WriteString(Hive::CurrentUser, kStoredKeyKey, kStoredKeyValue,
                         ENC->ScrambleKey(passkey));
  return true;
}

// Posting the finish event lets the window's FinishStep run even for a run that never started; the
// false lets callers return it directly.
bool QNLDiskEx::Refuse(int code) {
  SetErr(code);
  if (PBLK.THREAD) PBLK.THREAD->PostEvent(event::kEngineFinish);
  return false;
}

// Checks common to both ways of running: reader, encryptor, record count, target directory.
bool QNLDiskEx::PrepareRun(std::string_view targetDirectory) {
  (void)targetDirectory;
  if (!QZOPRESENT || !QZO) return Refuse(kErrNoReader);
  if (!ENCPRESENT || !ENC) return Refuse(kErrNoEncryptor);
  int64_t count = QZO->RecordCount(true);
  // The count is clamped to fit 32 bits: a store reporting 5,000,000,000 records runs as
  // 2,147,483,647.
  PBLK.RECORDCOUNT = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  if (PBLK.RECORDCOUNT <= 0) {
    PBLK.RECORDCOUNT = 0;
    return Refuse(kErrNoFiles);
  }
  PBLK.FILECOUNT = PBLK.RECORDCOUNT;
  if (controls_ && PBLK.PROGCTL) {
    controls_->SetProgress(PBLK.PROGCTL, 0);
    controls_->SetProgressRange(PBLK.PROGCTL, 0, PBLK.RECORDCOUNT);
  }
  if (controls_ && PBLK.FILEPROGCTL) controls_->SetProgress(PBLK.FILEPROGCTL, 0);
  if (PBLK.TGTDIR.empty()) return Refuse(kErrMissingParameter);
  // Whether this run makes the target is noted before making it, so the extractor can be told
  // below.
  const bool targetMade = !PathExists(PBLK.TGTDIR);
  if (targetMade && !CreateDirectoryPath(PBLK.TGTDIR)) return Refuse(kErrTargetDirectory);
  ClearError();
  // A pipeline left from an earlier run ends before the counters it depends on are reset.
  EndPipeline();
  readCount_ = takenCount_ = 0;
  // Minus one means FillPipeline has not yet met the end of the table.
  walkEndAt_ = -1;
  walkEndReport_ = RecordReport{};
  if (workers_ > 1) {
    pipeline_ = std::make_unique<RecordPipeline>(GetFiles(), filesMutex_, ENC, workers_,
                                                 recordScope, staging);
    // Workers with Files of their own leave the shared one to this thread alone.
    extractor_.reset();
    // The extractor, which may refer to the old readerFiles_, is dropped on the line above before
    // this is replaced.
    readerFiles_.reset();
    // When workers take turns on the shared Files, this thread's extractor reaches them through
    // LockedFiles under the same filesMutex_.
    if (pipeline_->TakesTurns())
      readerFiles_ = std::make_unique<LockedFiles>(GetFiles(), filesMutex_);
    extractor_ = std::make_unique<RecordExtractor>(readerFiles_ ? *readerFiles_ : GetFiles(), ENC,
                                                   PBLK.TGTDIR);
  } else {
    extractor_ = std::make_unique<RecordExtractor>(GetFiles(), ENC, PBLK.TGTDIR);
  }
  extractor_->SetStaging(staging);
  if (targetMade) extractor_->TargetMade();
  lastReport_ = RecordReport{};
  return true;
}

bool QNLDiskEx::BulkDecontainerizeServer(WindowHost& window, ExtractionControls* controls,
                                         int progressControl, bool subDirectories, int interruptKey,
                                         int messageControl, int fileProgressControl, bool askFirst,
                                         std::string_view targetDirectory) {
  // A run already under way refuses a second one.
  if (PBLK.BUSY != 0) {
    SetErr(kErrBusy);
    return false;
  }
  ClearError();
  PBLK.TGTDIR = Cut(RTrim(targetDirectory), kMaxTarget);
  PBLK.WINREF = &window;
  PBLK.PROGCTL = progressControl;
  PBLK.SUBDIRS = subDirectories;
  PBLK.FILEPROGCTL = fileProgressControl;
  PBLK.MSG = messageControl;
  PBLK.RETURNVALUE = false;
  PBLK.THREAD = &window;
  PBLK.BUSY = kBusyRunning;
  PBLK.NDX = PBLK.PROCESSCOUNT = PBLK.FILECOUNT = PBLK.RECORDCOUNT = PBLK.RTN = 0;
  // The interval must fit a byte: 300 becomes 255, and -5 becomes 0.
  PBLK.TIMERVAL = static_cast<uint8_t>(std::clamp(timerInterval_, 0, 255));
  GROWFILEPROGRESS = 0;
  DECONTAINERIZEDCOUNT = 0;
  DECONTAINERIZEDRESULT = 0;
  controls_ = controls;
  interruptKey_ = interruptKey;
  askFirst_ = askFirst;
  finishPosted_ = finished_ = false;

  // Registration routes the window's events to HandleEvent, which ignores those of any other host.
  window.Register(*this);
  registered_ = &window;

  WORKWINDOW = &window;
  WORKMESSAGECTL = controls ? messageControl : 0;
  // The message control's current text, or the interrupt hint without one, becomes the prefix of
  // every progress line.
  WORKMESSAGE =
      Cut(WORKMESSAGECTL ? controls->Text(WORKMESSAGECTL) : kInterruptHint, kMaxWorkMessage);
  WORKTHREAD = &window;

  // No tick may arrive during preparation; the timer restarts only when PrepareRun succeeds, and
  // on failure Refuse has already posted the finish.
  window.StopTimer();
  if (!PrepareRun(targetDirectory)) return false;
  window.StartTimer(PBLK.TIMERVAL);
  return true;
}

// True once NDX has passed FILECOUNT and Finish ran, telling callers to stop; otherwise it updates
// the bars and a line such as "prefix... 3 / 10." and returns false.
bool QNLDiskEx::Progress() {
  if (controls_ && PBLK.PROGCTL) controls_->SetProgress(PBLK.PROGCTL, PBLK.NDX);
  if (PBLK.FILECOUNT < PBLK.NDX) {
    Finish();
    return true;
  }
  if (controls_ && PBLK.FILEPROGCTL) controls_->SetProgress(PBLK.FILEPROGCTL, GROWFILEPROGRESS);
  if (controls_ && WORKMESSAGECTL)
    controls_->SetText(WORKMESSAGECTL, RTrim(WORKMESSAGE) + kProcessingText + " " +
                                           std::to_string(PBLK.PROCESSCOUNT) + " / " +
                                           std::to_string(PBLK.FILECOUNT) + ".");
  if (WORKTHREAD) WORKTHREAD->PostEvent(event::kProgressNotice);
  return false;
}

void QNLDiskEx::Finish() {
  // Acts once per run: finishPosted_ blocks a repeat, and BUSY zero means no run is going.
  if (PBLK.BUSY == 0 || finishPosted_) return;
  EndPipeline();
  // Any record left out, none written included, is a shortfall.
  if (PBLK.RTN < PBLK.FILECOUNT) {
    DECONTAINERIZEDRESULT = 0;
    SetErr(kErrShortfall);
  } else {
    DECONTAINERIZEDRESULT = 1;
    PBLK.RETURNVALUE = true;
  }
  finishPosted_ = true;
  if (PBLK.THREAD) PBLK.THREAD->PostEvent(event::kEngineFinish);
}

void QNLDiskEx::FinishStep() {
  // The finish event can come more than once; only the first shows the outcome and detaches.
  if (finished_) return;
  finished_ = true;
  if (PBLK.WINREF) PBLK.WINREF->StopTimer();
  if (controls_ && WORKMESSAGECTL)
    controls_->SetText(
        WORKMESSAGECTL,
        ErrorCode() != 0 ? ErrorText() : std::string(kDoneText) + " " + std::to_string(PBLK.RTN));
  DECONTAINERIZEDCOUNT = PBLK.RTN;
  Detach();
  RunCompleted(event::kRunCompleted);
}

bool QNLDiskEx::HandleEvent(WindowHost& host, const WindowEvent& e) {
  // Events of a host this object is not registered with pass on untouched.
  if (&host != registered_) return false;
  switch (e.kind) {
    case EventKind::Posted:
      if (e.number != event::kEngineFinish) return false;
      FinishStep();
      return true;
    case EventKind::Timer:
      if (PBLK.BUSY != kBusyRunning) return false;
      if (finishPosted_) {
        host.StopTimer();  // the finish event is on its way
        return true;
      }
      // A timer event while the host reports no timer running ends the run with kErrBusy.
      if (!host.TimerRunning()) {
        SetErr(kErrBusy);
        Finish();
        return true;
      }
      Tick(host);
      return true;
    case EventKind::AlertKey:
      if (PBLK.BUSY != kBusyRunning || interruptKey_ == 0 || e.number != interruptKey_ ||
          finishPosted_)
        return false;
      // When askFirst_, a No answer consumes the key and the run goes on.
      if (askFirst_ && host.GetUi().Message("Interrupt the extraction?", "Interrupt",
                                            MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return true;
      host.StopTimer();
      SetErr(kErrBusy);
      Finish();
      return true;
    // Returning false lets the window's own closing go on after this object has detached.
    case EventKind::Closing:
      // The window goes away: the run ends here, files already written stay.
      Detach();
      return false;
    default:
      return false;
  }
}

void QNLDiskEx::Tick(WindowHost& host) {
  // The timer stays off while the record runs, so no tick re-enters, and starts again below only
  // if the run continues.
  host.StopTimer();
  ++PBLK.NDX;
  // The file bar starts at 1 and grows by 25 at the midway point and after each of the three
  // updates below.
  GROWFILEPROGRESS = 1;
  if (Progress()) return;
  if (PBLK.NDX > PBLK.RECORDCOUNT || PBLK.PROCESSCOUNT == PBLK.FILECOUNT) {
    Finish();
    return;
  }
  bool ended = false;
  RecordReport report;
  if (!RunRecord(report, [&] {
        GROWFILEPROGRESS += 25;
        ended = Progress();
        return !ended;
      })) {
    Finish();  // every record the container holds has been met
    return;
  }
  // A record ended midway, because Progress finished the run, is neither counted nor reported.
  if (report.state == RecordState::Ended || ended) return;
  if (recordObserver) recordObserver(report);
  // Only written records count towards RTN, which Finish compares with FILECOUNT.
  if (report.state == RecordState::Written) ++PBLK.RTN;
  for (int i = 0; i < 3; ++i) {
    GROWFILEPROGRESS += 25;
    if (Progress()) return;
  }
  if (Progress()) return;
  host.StartTimer(PBLK.TIMERVAL);
  if (PBLK.NDX > PBLK.RECORDCOUNT || PBLK.PROCESSCOUNT == PBLK.FILECOUNT) Finish();
}

// Returns false every time; it fills the report only when the store's file manager stopped for a
// reason other than end of file, so an ordinary end leaves no reason.
bool QNLDiskEx::WalkEnd(RecordReport& report) {
  // The end of the table, or a table that cannot be read further: then the records not
  // reached are the run's shortfall.
  if (QZO->FileManager() && QZO->FileManager()->ErrorCode() != win32::kHandleEof) {
    report.state = RecordState::Unreached;
    report.relative = "(the records after the last one read)";
    report.reason = QZO->DriverText();
  }
  return false;
}

bool QNLDiskEx::RunRecord(RecordReport& report, const std::function<bool()>& midway) {
  if (pipeline_) return RunPooled(report, midway);
  report = RecordReport{};
  // Records come in the order of ZST:KEYPATHANDNAME: ZST:FILEPATH, then ZST:FILENAME.
  bool readOk = PBLK.PROCESSCOUNT == 0 ? QZO->First(ContainerKey::PathAndName, true) : QZO->Next();
  if (!readOk && QZO->AtEnd()) {
    WalkEnd(report);
    if (!report.reason.empty()) lastReport_ = report;
    return false;
  }
  // Damaged records count as processed too, so the caller's loop always moves on.
  const int64_t seq = PBLK.PROCESSCOUNT++;
  const ZStoreRecord& r = QZO->Record();
  if (!readOk) {
    // A damaged record: named by what could be read of it.
    std::string relative = RTrim(FieldText(r.filePath)) + RTrim(FieldText(r.fileName));
    report.relative = relative.empty() ? "(record " + std::to_string(r.id) + ")" : relative;
    report.reason = "the record is damaged: " + QZO->DriverText();
    lastReport_ = report;
    // The scope hears of every sequence number, damaged records included.
    if (recordScope) recordScope->Deliver(seq);
    return true;
  }
  std::string out = extractor_->OutputPath(r);
  NameHook(out);
  ReaderData data(*QZO);
  if (recordScope) recordScope->Enter(seq);
  // The midway callback can stop the record before it is announced; AnnounceHook runs only when it
  // lets the record go on.
  report = extractor_->Extract(r, data, [&] {
    if (midway && !midway()) return false;
    AnnounceHook(RTrim(FieldText(r.filePath)) + RTrim(FieldText(r.fileName)), out);
    return true;
  });
  if (recordScope) {
    recordScope->Leave();
    recordScope->Deliver(seq);
  }
  if (report.decryptFailed) SetErr(kErrDecrypt, report.reason);
  lastReport_ = report;
  return true;
}

void QNLDiskEx::FillPipeline() {
  // Reads ahead while the end is not met and records remain, fewer than Depth are unclaimed and
  // the pipeline has room: with Depth 4, 10 read and 7 taken, one more is read.
  while (walkEndAt_ < 0 && readCount_ < PBLK.FILECOUNT &&
         readCount_ - takenCount_ < pipeline_->Depth() && pipeline_->HasRoom()) {
    bool readOk = readCount_ == 0 ? QZO->First(ContainerKey::PathAndName, true) : QZO->Next();
    if (!readOk && QZO->AtEnd()) {
      // The sequence number where the table ended; RunPooled stops once it has taken that many.
      walkEndAt_ = readCount_;
      WalkEnd(walkEndReport_);
      return;
    }
    const int64_t seq = readCount_++;
    const ZStoreRecord& r = QZO->Record();
    RecordPipeline::Result result;
    if (!readOk) {
      std::string relative = RTrim(FieldText(r.filePath)) + RTrim(FieldText(r.fileName));
      result.report.relative =
          relative.empty() ? "(record " + std::to_string(r.id) + ")" : relative;
      result.report.reason = "the record is damaged: " + QZO->DriverText();
      pipeline_->Put(seq, std::move(result));
      continue;
    }
    NameHook(extractor_->OutputPath(r));
    ReaderData data(*QZO);
    RecordPlan plan;
    std::string place;
    if (recordScope) recordScope->Enter(seq);
    // The output key is kept in `place` for Submit and handed to Settle as soon as Prepare names
    // it.
    const bool go = extractor_->Prepare(r, data, result.report, plan, [&](const std::string& key) {
      place = key;
      pipeline_->Settle(key);
    });
    std::vector<char> bytes;
    bool copied = false;
    // Only records of at most kPooledData bytes are copied for the workers; a larger or short-read
    // record is written on this thread instead.
    if (go && r.dataSize <= RecordPipeline::kPooledData) {
      bytes = pipeline_->Buffer(r.dataSize);
      copied = data.ReadAt(0, bytes.data(), r.dataSize) == r.dataSize;
    }
    if (go && copied) {
      if (recordScope) recordScope->Leave();
      pipeline_->Submit(seq, r, plan, std::move(result.report), place, std::move(bytes),
                        r.dataSize);
      continue;
    }
    if (go) {
      // A long record is written here, from the reader, while the workers go on.
      extractor_->Writer().Write(result.report, r, plan, data);
      // Tells RunPooled that this record got as far as the writer, so midway and the announcement
      // apply to it.
      result.reachedWriter = true;
    }
    if (recordScope) recordScope->Leave();
    pipeline_->Put(seq, std::move(result));
  }
}

bool QNLDiskEx::RunPooled(RecordReport& report, const std::function<bool()>& midway) {
  report = RecordReport{};
  FillPipeline();
  // Results come out strictly in sequence order through takenCount_, whatever order workers finish
  // in.
  if (walkEndAt_ >= 0 && takenCount_ == walkEndAt_) {
    report = walkEndReport_;
    if (!report.reason.empty()) lastReport_ = report;
    return false;
  }
  const int64_t seq = takenCount_++;
  RecordPipeline::Result result = pipeline_->Take(seq);
  // PROCESSCOUNT counts records taken, not records read ahead.
  ++PBLK.PROCESSCOUNT;
  report = std::move(result.report);
  if (result.reachedWriter) {
    // A midway refusal marks the record Ended, so Tick neither counts nor reports it.
    if (midway && !midway()) {
      report.state = RecordState::Ended;
    } else {
      AnnounceHook(report.relative, report.out);
    }
  }
  if (recordScope) recordScope->Deliver(seq);
  if (report.decryptFailed) SetErr(kErrDecrypt, report.reason);
  lastReport_ = report;
  // Keep the workers busy while this record is reported.
  FillPipeline();
  return true;
}

bool QNLDiskEx::Decontainerize(std::string_view targetDirectory,
                               const std::function<void(const RecordReport&)>& onRecord) {
  if (PBLK.BUSY != 0) {
    SetErr(kErrBusy);
    return false;
  }
  ClearError();
  // Runs without a window: the run block and controls start empty.
  PBLK = RunBlock{};
  PBLK.TGTDIR = Cut(RTrim(targetDirectory), kMaxTarget);
  PBLK.BUSY = kBusyRunning;
  controls_ = nullptr;
  DECONTAINERIZEDCOUNT = 0;
  DECONTAINERIZEDRESULT = 0;
  finishPosted_ = finished_ = false;
  if (!PrepareRun(targetDirectory)) return false;
  while (PBLK.PROCESSCOUNT < PBLK.FILECOUNT) {
    ++PBLK.NDX;
    RecordReport report;
    if (!RunRecord(report, {})) {
      // A table that could not be read to its end is reported before the loop stops; an ordinary
      // end is not.
      if (report.state == RecordState::Unreached && onRecord) onRecord(report);
      break;
    }
    if (report.state == RecordState::Written) ++PBLK.RTN;
    if (onRecord) onRecord(report);
  }
  EndPipeline();
  Finish();
  // FinishStep never runs here, so the flag is set directly.
  finished_ = true;
  DECONTAINERIZEDCOUNT = PBLK.RTN;
  return PBLK.RETURNVALUE;
}

void QNLDiskEx::ShowError(Ui& ui) {
  // Nothing is shown when there is no error.
  if (ErrorCode() == 0) return;
  ui.Message(ErrorText(), "Error Encountered...", MsgIcon::Exclamation, MsgButtons::Ok);
}

}  // namespace zov
