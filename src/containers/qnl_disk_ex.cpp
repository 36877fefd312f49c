#include "containers/qnl_disk_ex.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "util/text.h"

namespace zov {

namespace {
constexpr size_t kMaxTarget = 1024;
constexpr size_t kMaxOut = 255;
constexpr size_t kMaxWorkMessage = 100;

bool OnlyDots(std::string_view s) {
  return !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
}

// A target that no drive reaches is a host path, whose canonical form the files port gives with
// "/" between components; record paths never hold "/", so one separator serves both forms.
std::string OneSeparator(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}
}  // namespace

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

QNLDiskEx::QNLDiskEx(Platform& platform) : QNLDisk(platform), hdos_(*this) {}

QNLDiskEx::~QNLDiskEx() {
  Detach();
}

void QNLDiskEx::SetErr(int code, std::string_view text) {
  Fail(code, text.empty() ? std::string_view(ErrorMessage(code)) : text);
}

void QNLDiskEx::Detach() {
  if (registered_) registered_->Unregister(*this);
  registered_ = nullptr;
}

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
    std::string stored =
        QZOPRESENT ? registry.ReadString(Hive::CurrentUser, kStoredKeyKey, kStoredKeyValue) : "";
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
  if (!PathExists(PBLK.TGTDIR) && !CreateDirectoryPath(PBLK.TGTDIR))
    return Refuse(kErrTargetDirectory);
  ClearError();
  // Where the target really is; every output path must stay below it.
  canonicalTarget_ = OneSeparator(GetFiles().Canonical(RemoveBackslash(PBLK.TGTDIR)));
  while (!canonicalTarget_.empty() && canonicalTarget_.back() == '\\') canonicalTarget_.pop_back();
  lastDir_.clear();
  lastDirCanonical_.clear();
  readyDir_.clear();
  createdDirs_.clear();
  return true;
}

bool QNLDiskEx::BulkDecontainerizeServer(WindowHost& window, ExtractionControls* controls,
                                         int progressControl, bool subDirectories, int interruptKey,
                                         int messageControl, int fileProgressControl, bool askFirst,
                                         std::string_view targetDirectory) {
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
  PBLK.TIMERVAL = BULKTIMERINTERVAL;
  GROWFILEPROGRESS = 0;
  DECONTAINERIZEDCOUNT = 0;
  DECONTAINERIZEDRESULT = 0;
  controls_ = controls;
  interruptKey_ = interruptKey;
  askFirst_ = askFirst;
  finishPosted_ = finished_ = false;

  window.Register(*this);
  registered_ = &window;

  WORKWINDOW = &window;
  WORKMESSAGECTL = controls ? messageControl : 0;
  WORKMESSAGE =
      Cut(WORKMESSAGECTL ? controls->Text(WORKMESSAGECTL) : kInterruptHint, kMaxWorkMessage);
  WORKTHREAD = &window;

  window.StopTimer();
  if (!PrepareRun(targetDirectory)) return false;
  window.StartTimer(PBLK.TIMERVAL);
  return true;
}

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
  if (PBLK.BUSY == 0 || finishPosted_) return;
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
      if (askFirst_ && host.GetUi().Message("Interrupt the extraction?", "Interrupt",
                                            MsgIcon::Question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return true;
      host.StopTimer();
      SetErr(kErrBusy);
      Finish();
      return true;
    case EventKind::Closing:
      // The window goes away: the run ends here, files already written stay.
      Detach();
      return false;
    default:
      return false;
  }
}

void QNLDiskEx::Tick(WindowHost& host) {
  host.StopTimer();
  ++PBLK.NDX;
  GROWFILEPROGRESS = 1;
  if (Progress()) return;
  if (PBLK.NDX > PBLK.RECORDCOUNT || PBLK.PROCESSCOUNT == PBLK.FILECOUNT) {
    Finish();
    return;
  }
  bool readOk = PBLK.PROCESSCOUNT == 0 ? QZO->First(ContainerKey::PathAndName, true) : QZO->Next();
  ++PBLK.PROCESSCOUNT;
  bool ended = false;
  RecordReport report = ExtractRecord(readOk, [&] {
    GROWFILEPROGRESS += 25;
    ended = Progress();
    return !ended;
  });
  if (report.state == RecordState::Ended || ended) return;
  if (report.state == RecordState::Aborted) {
    Finish();
    return;
  }
  if (report.state == RecordState::Written) ++PBLK.RTN;
  for (int i = 0; i < 3; ++i) {
    GROWFILEPROGRESS += 25;
    if (Progress()) return;
  }
  if (Progress()) return;
  host.StartTimer(PBLK.TIMERVAL);
  if (PBLK.NDX > PBLK.RECORDCOUNT || PBLK.PROCESSCOUNT == PBLK.FILECOUNT) Finish();
}

std::string QNLDiskEx::CheckRecord(const ZStoreRecord& r, const std::string& path,
                                   const std::string& name, const std::string& out) {
  const int32_t fileSize = r.fileSize, dataSize = r.dataSize;
  if (fileSize < 0 || dataSize < 0) return "negative size in the record";
  int64_t stored = QZO->DataLength();
  if (stored < 0) return "the record's data cannot be read";
  if (stored < dataSize) return "the record's data is shorter than ZST:DATASIZE";
  if (std::string why = CheckRelativePath(path, name); !why.empty()) return why;
  if (out.size() > kMaxOut) return "the output path is longer than 255 characters";
  // Symbolic links on the way may lead elsewhere: compare where the folder really is (looked
  // up once for a run of records in the same folder), and where the file leads when it exists.
  Files& files = GetFiles();
  std::string dir = DirectoryPart(out);
  if (dir != lastDir_) {
    lastDir_ = dir;
    lastDirCanonical_ = OneSeparator(files.Canonical(RemoveBackslash(dir)));
  }
  auto inside = [&](const std::string& real) {
    return !canonicalTarget_.empty() && !real.empty() &&
           IStartsWith(real + "\\", canonicalTarget_ + "\\");
  };
  if (!inside(lastDirCanonical_)) return "the path leaves the target directory";
  // In a folder this run created, only this run's own files exist, and no two records share
  // a path and name: the file is new and need not be looked up.
  outAttributes_ = 0;
  outExists_ = !createdDirs_.count(Lower(dir)) && files.GetAttributes(out, outAttributes_);
  if (outExists_ && !IStartsWith(OneSeparator(files.Canonical(out)), canonicalTarget_ + "\\"))
    return "the path leaves the target directory";
  return {};
}

std::string QNLDiskEx::CheckRelativePath(const std::string& path, const std::string& name) {
  if (path.empty() || path.front() != '\\') return "ZST:FILEPATH does not begin with a backslash";
  if (name.empty()) return "the record has no file name";
  if (name.find('\\') != std::string::npos) return "ZST:FILENAME holds a directory";
  std::string relative = path + name;
  if (relative.find_first_of(":/") != std::string::npos)
    return "the path names a drive or a host path";
  size_t start = 1;
  while (start <= relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string::npos) end = relative.size();
    if (OnlyDots(std::string_view(relative).substr(start, end - start)))
      return "the path leaves the target directory";
    start = end + 1;
  }
  return {};
}

QNLDiskEx::RecordReport QNLDiskEx::ExtractRecord(bool readOk, const std::function<bool()>& midway) {
  RecordReport report;
  if (!readOk) {
    report.reason = "the record cannot be read";
    return report;
  }
  const ZStoreRecord& r = QZO->Record();
  std::string path = RTrim(FieldText(r.filePath));
  std::string name = RTrim(FieldText(r.fileName));
  report.relative = path + name;
  report.out = RemoveBackslash(PBLK.TGTDIR) + report.relative;
  NameHook(report.out);
  if (RTrim(report.out).empty()) {
    report.reason = "no output path";
    return report;
  }
  if (std::string why = CheckRecord(r, path, name, report.out); !why.empty()) {
    report.state = RecordState::Refused;
    report.reason = why;
    return report;
  }
  const std::string& out = report.out;
  // Records come grouped by folder: a folder made or found for the record before is not
  // looked up again.
  std::string dir = DirectoryPart(out);
  if (dir != readyDir_) {
    if (!PathExists(dir) && CreateDirectoryPath(dir)) createdDirs_.insert(Lower(dir));
    readyDir_ = dir;
  }

  const int32_t fileSize = r.fileSize, dataSize = r.dataSize;
  size_t asked = dataSize > fileSize ? static_cast<size_t>(dataSize)
                                     : std::max<size_t>(static_cast<size_t>(fileSize), 1000);
  try {
    // The buffer is reused; it only grows.
    if (data_.size() < asked + 1) data_ = std::vector<char>(asked + 1);
    dataLength_ = asked + 1;
  } catch (const std::bad_alloc&) {
    SetErr(win32::kNotEnoughMemory, "Not enough memory for the data buffer.");
    report.state = RecordState::Aborted;
    report.reason = "not enough memory";
    return report;
  }
  if (midway && !midway()) {
    report.state = RecordState::Ended;
    return report;
  }
  AnnounceHook(report.relative, out);
  if (QZO->ReadData(data_.data(), dataSize) != dataSize) {
    report.reason = "the record's data cannot be read";
    return report;
  }
  // The data ends with a zero byte; nothing reads beyond it, so the rest is not cleared.
  data_[static_cast<size_t>(dataSize)] = '\0';
  int64_t written = 0;
  int w = 0;
  switch (r.encrypted) {
    case 0:
      // Clears the read-only flag of an existing file (the only attribute kept here).
      if (outExists_ && (outAttributes_ & attr::kReadOnly))
        GetFiles().SetAttributes(out, attr::kNormal);
      w = fileSize == 0
              ? WriteEmptyFile(data_.data(), static_cast<size_t>(dataSize), out)
              : hdos_.WriteFileFromBuffer(data_.data(), static_cast<size_t>(dataSize), r.origHash,
                                          HDos::Mode::Expand, fileSize, written, out);
      break;
    case 1: {
      size_t l =
          ENC->CryptBuffer(dataLength_, data_.data(), dataLength_, false,
                           static_cast<size_t>(dataSize), QNLEncrypt::kDecrypt, data_.data());
      if (l == 0) {
        SetErr(kErrDecrypt, ENC->ErrorText());
        report.reason = ENC->ErrorText();
        return report;
      }
      w = fileSize == 0 ? WriteEmptyFile(data_.data(), l, out)
                        : hdos_.WriteFileFromBuffer(data_.data(), l, r.origHash, HDos::Mode::Expand,
                                                    fileSize, written, out);
      break;
    }
    default:
      report.state = RecordState::Skipped;
      report.reason = "unknown ZST:ENCRYPTED value " + std::to_string(r.encrypted);
      return report;
  }
  if (w == 1) {
    report.state = RecordState::Written;
  } else {
    report.reason = hdos_.ErrorText().empty() ? "the file cannot be written" : hdos_.ErrorText();
  }
  return report;
}

// The file writer takes an empty expansion for a failure, so an empty source file would never
// be written and would fail every run; such a record is written here, the same safe way.
int QNLDiskEx::WriteEmptyFile(const char* data, size_t length, const std::string& out) {
  unsigned char probe[1];
  uLongf produced = sizeof probe;
  if (uncompress(probe, &produced, reinterpret_cast<const Bytef*>(data),
                 static_cast<uLong>(length)) != Z_OK ||
      produced != 0)
    return 0;
  Files& files = GetFiles();
  int64_t size = -1;
  uint32_t attributes = 0;
  if (files.GetAttributes(out, attributes)) {
    if (attributes & attr::kDirectory) return 0;
    if (files.GetSize(out, size) && size == 0) return 1;  // already current
    if (attributes & attr::kReadOnly) return 0;
  }
  std::string temporary;
  auto file = files.CreateTemporary(DirectoryPart(out), temporary);
  if (!file) return 0;
  bool ok = file->Sync() && file->Close();
  file.reset();
  if (!ok || !files.Rename(temporary, out)) {
    files.Delete(temporary);
    return 0;
  }
  return 1;
}

bool QNLDiskEx::Decontainerize(std::string_view targetDirectory,
                               const std::function<void(const RecordReport&)>& onRecord) {
  if (PBLK.BUSY != 0) {
    SetErr(kErrBusy);
    return false;
  }
  ClearError();
  PBLK = RunBlock{};
  PBLK.TGTDIR = Cut(RTrim(targetDirectory), kMaxTarget);
  PBLK.BUSY = kBusyRunning;
  controls_ = nullptr;
  DECONTAINERIZEDCOUNT = 0;
  DECONTAINERIZEDRESULT = 0;
  finishPosted_ = finished_ = false;
  if (!PrepareRun(targetDirectory)) return false;
  while (PBLK.PROCESSCOUNT < PBLK.FILECOUNT) {
    bool readOk =
        PBLK.PROCESSCOUNT == 0 ? QZO->First(ContainerKey::PathAndName, true) : QZO->Next();
    ++PBLK.PROCESSCOUNT;
    ++PBLK.NDX;
    RecordReport report = ExtractRecord(readOk, {});
    if (report.state == RecordState::Written) ++PBLK.RTN;
    if (onRecord) onRecord(report);
    if (report.state == RecordState::Aborted) break;
  }
  Finish();
  finished_ = true;
  DECONTAINERIZEDCOUNT = PBLK.RTN;
  return PBLK.RETURNVALUE;
}

void QNLDiskEx::ShowError(Ui& ui) {
  if (ErrorCode() == 0) return;
  ui.Message(ErrorText(), "Error Encountered...", MsgIcon::Exclamation, MsgButtons::Ok);
}

}  // namespace zov
