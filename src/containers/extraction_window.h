#pragma once
// The window that unpacks one container into an IDE root: it checks the container file and the
// target directory, starts the extraction engine by itself, shows its progress and closes when
// the engine has finished. Its Exit button stops the extraction and tells the caller to cancel
// the whole installation.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "containers/file_query.h"
#include "containers/install_transaction.h"
#include "containers/qnl_disk_ex.h"
#include "containers/qnl_encrypt.h"
#include "containers/qnl_zstore.h"
#include "platform/container_table.h"
#include "platform/crypto.h"
#include "platform/window_host.h"
#include "util/config.h"
#include "util/settings_store.h"
#include "util/window_position_store.h"

namespace zov {

// Control numbers of the window, in declaration order.
namespace extraction {
constexpr int kSourcePrompt = 1;
constexpr int kSource = 2;
constexpr int kTargetPrompt = 3;
constexpr int kTarget = 4;
constexpr int kFileQueryPrompt = 5;
constexpr int kQuery = 6;
constexpr int kStartButton = 7;
constexpr int kExitButton = 8;
constexpr int kProgressBar = 9;
constexpr int kFileProgress = 10;
constexpr int kMessage = 11;
constexpr int kDownloadPrompt = 12;

inline constexpr std::string_view kProcedureName = "BulkFileDeContainerizeWithProgress";
inline constexpr std::string_view kEscapeHint = "Use Esc Key To Interrupt.";
}  // namespace extraction

// What the window needs of the program.
struct ExtractionContext {
  Platform& platform;
  Desktop& desktop;
  Crypto& crypto;
  // The program-wide access object of the container table.
  ContainerTable& table;
  WindowPositionStore& positions;
  SettingsStore& settings;
  Config& config;
  // Runs when the program is asked to restart (private event 1329).
  std::function<void()> restart;
  // Worker threads for the records when no cadence is kept (a program without a display);
  // 0 or 1: one record per tick on the window's thread.
  int workers = 0;
  // The install the window's run belongs to (its files wait for the install's commit);
  // nullptr writes each file in place.
  FileStaging* staging = nullptr;
};

// The control state the view renders.
struct ExtractionWindowState {
  std::string caption;
  std::string source;                                         // ?SOURCECONTAINERFILENAME
  std::string target;                                         // ?TARGETDIRECTORY
  std::string query;                                          // ?QUERY
  std::string downloadPrompt;                                 // ?DOWNLOADPROMPT
  std::string message{extraction::kEscapeHint};               // ?DECONTAINERIZEMESSAGE
  int32_t progressLow = 0, progressHigh = 100, progress = 0;  // ?PROGRESSBAR
  int32_t fileProgressLow = 0, fileProgressHigh = 100, fileProgress = 0;  // ?FILEPROGRESS
  uint32_t fieldColor = 0;    // RGB of the three text fields once set (0xD90000)
  bool closeEnabled = true;   // the system menu's Close command
  int alertedKey = 0;         // 27 once Esc is taken away from the window
  std::string selected;       // the control given the focus last
  bool queryAccepted = true;  // the last answer of the query check
  bool startEnabled = true;   // ?STARTBUTTON; off while a run is in progress
  // The place: restored from the window-position store, then moved to 300, 100.
  WindowGeometry geometry;
};

class ExtractionWindow : public WindowProcedure, public ExtractionControls {
 public:
  ExtractionWindow(ExtractionContext& context, std::string_view containerName,
                   std::string_view source, std::string_view targetDirectory,
                   std::string_view query);
  ~ExtractionWindow() override;

  std::string_view WindowName() const override { return extraction::kProcedureName; }
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  void SetProgressRange(int control, int32_t low, int32_t high) override;
  void SetProgress(int control, int32_t position) override;
  std::string Text(int control) override;
  void SetText(int control, std::string_view text) override;

  ExtractionWindowState& State() { return state_; }
  int Result() const { return result_; }
  // The engine's error number as the window closed.
  int EngineError() const { return engineError_; }
  // Opens the table under the source name; false when it is not a readable container.
  bool OpenTable();
  QNLDiskEx& Engine();

 private:
  class WindowEngine;
  void Open(WindowHost& host);
  void Start(WindowHost& host);
  void Closing();
  void CheckQuery(WindowHost& host);

  ExtractionContext& ctx_;
  std::string containerName_;
  std::string queryArgument_;
  ExtractionWindowState state_;
  int result_ = 0;
  int engineError_ = 0;
  bool tableOpened_ = false;
  WindowHost* host_ = nullptr;
  FileQuery parser_;
  ZStoreRecord record_{};
  QNLZStore reader_;
  QNLEncrypt encryptor_;
  std::unique_ptr<WindowEngine> engine_;
};

// Unpacks one container with its window. 1 when the user pressed Exit, else 0. `engineError`,
// when given, receives the error number the extraction ended with (0 when every record was
// handled; QNLDiskEx::kErrShortfall when files were not written).
int BulkFileDeContainerizeWithProgress(ExtractionContext& context, std::string_view containerName,
                                       std::string_view containerFile,
                                       std::string_view targetDirectory, std::string_view query,
                                       int* engineError = nullptr);

}  // namespace zov
