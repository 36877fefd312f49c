#pragma once
// QNLDiskEx: the extraction engine. It unpacks every record of one open container into a
// target directory, one record per tick of its window's timer, so the window keeps handling
// input between records. Each record is read, decrypted when it says so, expanded and written
// to the target directory + its relative path + its name, unless the file there already has
// the record's checksum.
//
// The engine speaks to its window through two ports: the WindowHost (timer, posted events,
// handler registration) and ExtractionControls, a small view of the window's controls that the
// window procedure implements (see below). Tools without a window use Decontainerize(), which
// runs the same per-record work in a plain loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "containers/qnl_encrypt.h"
#include "containers/qnl_zstore.h"
#include "containers/record_extractor.h"
#include "containers/record_pipeline.h"
#include "platform/window_host.h"
#include "util/qnl_disk.h"

namespace zov {

// The progress controls of the window that runs the engine, addressed by the control numbers
// given to BulkDecontainerizeServer (0 is never passed). The window procedure implements it
// on its own control state:
// - SetProgressRange / SetProgress: a progress bar's range and position (overall bar: range 0
//   to the record count, position = ticks handled; per-file bar: position 1, 26, 51, 76, 101
//   within the range 0 to 100 that the window declares);
// - Text / SetText: a string control's text. SetText also redisplays the control when it is
//   visible (the engine expects the new text to show before the next record).
class ExtractionControls {
 public:
  virtual ~ExtractionControls() = default;
  virtual void SetProgressRange(int control, int32_t low, int32_t high) = 0;
  virtual void SetProgress(int control, int32_t position) = 0;
  virtual std::string Text(int control) = 0;
  virtual void SetText(int control, std::string_view text) = 0;
};

class QNLDiskEx : public QNLDisk, public EventHandler {
 public:
  static constexpr int kErrDecrypt = 5001;
  static constexpr int kErrNoFiles = 5806;
  static constexpr int kErrNoEncryptor = 5812;
  static constexpr int kErrMissingParameter = 5816;
  static constexpr int kErrTargetDirectory = 5817;
  static constexpr int kErrNoReader = 5824;
  static constexpr int kErrSetEncryptor = 5825;
  static constexpr int kErrShortfall = 5827;
  static constexpr int kErrBusy = 5828;
  static const char* ErrorMessage(int code);

  static constexpr int BULKTIMERINTERVAL = 25;  // hundredths of a second per tick
  // The pace of the next run: hundredths of a second per record, 0 for as fast as the window's
  // event loop allows.
  void SetTimerInterval(int hundredths) { timerInterval_ = hundredths; }
  // Worker threads of the next run: more than 1 writes records on that many threads while the
  // container is read on this one (for runs without a cadence to keep); reports, counts and
  // errors come in record order as with 1.
  void SetWorkers(int workers) { workers_ = workers; }
  static constexpr const char* kInterruptHint = "Escape Key Interrupts Process.";
  static constexpr const char* kDoneText = "Files Decontainerized = ";
  static constexpr const char* kProcessingText = " Processing ";
  static constexpr int kBusyRunning = 6;
  // Where the container key's scrambled copy is kept (HKEY_CURRENT_USER).
  static constexpr const char* kStoredKeyKey = "Software\\ZOVToolsAll";
  static constexpr const char* kStoredKeyValue = "QZOENCKEY";

  // The run parameters and counters.
  struct RunBlock {
    WindowHost* WINREF = nullptr;
    int PROGCTL = 0;
    bool SUBDIRS = false;
    int FILEPROGCTL = 0;
    int MSG = 0;
    int32_t FILECOUNT = 0;
    bool RETURNVALUE = false;
    WindowHost* THREAD = nullptr;
    uint8_t BUSY = 0;
    int32_t NDX = 0;
    int32_t PROCESSCOUNT = 0;
    int32_t RECORDCOUNT = 0;
    int32_t RTN = 0;
    uint8_t TIMERVAL = 0;
    std::string TGTDIR;
  };

  // What became of one record (see record_extractor.h).
  using RecordState = zov::RecordState;
  using RecordReport = zov::RecordReport;

  explicit QNLDiskEx(Platform& platform);
  ~QNLDiskEx() override;
  QNLDiskEx(const QNLDiskEx&) = delete;
  QNLDiskEx& operator=(const QNLDiskEx&) = delete;

  bool SetQZOObject(QNLZStore* reader, bool keepBase, std::string_view baseDirectory);
  bool SetEncryptionObject(QNLEncrypt* encryptor, bool useStoredKey, std::string_view passkey);
  // Starts a run driven by the window's timer; true when it started. A refused start sets the
  // error and still ends through the finish event (and the run-completed hook).
  bool BulkDecontainerizeServer(WindowHost& window, ExtractionControls* controls,
                                int progressControl, bool subDirectories, int interruptKey,
                                int messageControl, int fileProgressControl, bool askFirst,
                                std::string_view targetDirectory);
  // The same run in one call, without a window; `onRecord` hears of every record, and of a
  // container that cannot be read to its end. True when every record was written or already
  // current.
  bool Decontainerize(std::string_view targetDirectory,
                      const std::function<void(const RecordReport&)>& onRecord = {});

  // The run handler: timer ticks, the finish event, the interrupt key.
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  // Shows the current error in a message box; nothing when there is none.
  void ShowError(Ui& ui);

  // Forgets the window: no more of its events reach the engine (its window is closing).
  void Detach();

  // Hooks. RunCompleted is called once at the end of every run with 1399.
  virtual void RunCompleted(int event) { (void)event; }
  virtual void NameHook(const std::string& out) { (void)out; }
  virtual void AnnounceHook(std::string_view relative, std::string_view out) {
    (void)relative;
    (void)out;
  }

  // Hears of every record a windowed run handled, with what became of it (an install log).
  std::function<void(const RecordReport&)> recordObserver;
  // Ties the work done for each record, on whichever thread, to that record.
  RecordScope* recordScope = nullptr;
  // The install the run belongs to: its files wait for the install's commit. nullptr writes
  // each file in place as it is done.
  FileStaging* staging = nullptr;

  // References held by the engine.
  QNLZStore* QZO = nullptr;
  bool QZOPRESENT = false;
  QNLEncrypt* ENC = nullptr;
  bool ENCPRESENT = false;
  std::string ORIGINBASEDIR;
  WindowHost* WORKWINDOW = nullptr;
  int WORKMESSAGECTL = 0;
  std::string WORKMESSAGE;
  WindowHost* WORKTHREAD = nullptr;

  RunBlock PBLK;
  int32_t DECONTAINERIZEDCOUNT = 0;
  uint8_t DECONTAINERIZEDRESULT = 0;
  int32_t GROWFILEPROGRESS = 0;

  // What became of the last record the run handled.
  const RecordReport& LastReport() const { return lastReport_; }

  // Why a record's relative path and name cannot be written below a target directory ("" when
  // they can); see RecordExtractor::CheckRelativePath.
  static std::string CheckRelativePath(const std::string& path, const std::string& name) {
    return RecordExtractor::CheckRelativePath(path, name);
  }

 private:
  int timerInterval_ = BULKTIMERINTERVAL;
  bool Refuse(int code);
  bool PrepareRun(std::string_view targetDirectory);
  void Tick(WindowHost& host);
  bool Progress();  // true when the run ended
  void Finish();
  void FinishStep();
  void SetErr(int code, std::string_view text = {});
  // Reads the next record and hands it to the extractor (steps 4 to 11). False when the walk
  // is over; `report` then tells why when the container could not be read to its end.
  bool RunRecord(RecordReport& report, const std::function<bool()>& midway);
  // The same with records in flight on the workers.
  bool RunPooled(RecordReport& report, const std::function<bool()>& midway);
  // Reads, checks and hands on records until the pipeline is full or the walk is over.
  void FillPipeline();
  // The report of the end of the walk: set when the table cannot be read to its end.
  bool WalkEnd(RecordReport& report);
  void EndPipeline();

  ExtractionControls* controls_ = nullptr;
  WindowHost* registered_ = nullptr;
  int interruptKey_ = 0;
  bool askFirst_ = false;
  bool finishPosted_ = false;
  bool finished_ = false;
  int workers_ = 1;
  // With workers: every thread reaches the files through its own LockedFiles.
  std::mutex filesMutex_;
  std::unique_ptr<LockedFiles> readerFiles_;
  std::unique_ptr<RecordPipeline> pipeline_;
  int64_t readCount_ = 0;   // records read by the pipeline
  int64_t takenCount_ = 0;  // records whose reports were taken
  int64_t walkEndAt_ = -1;  // records read when the walk ended
  RecordReport walkEndReport_;
  std::unique_ptr<RecordExtractor> extractor_;  // the work of one record, for this run
  RecordReport lastReport_;
};

}  // namespace zov
