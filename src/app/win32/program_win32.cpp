#include "app/win32/program_win32.h"

#include "views/win32/windows_api.h"

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "containers/touch_log.h"
#include "host/host_platform.h"
#include "platform/bench_stamp.h"
#include "shell/command_menu.h"
#include "shell/identity.h"
#include "shell/setup_program.h"
#include "shell/startup.h"
#include "views/win32/command_menu_view.h"
#include "views/win32/views.h"
#include "views/win32/win32_desktop.h"

namespace zov::app {

namespace {

HANDLE instanceMutex = nullptr;

// A second start asks the running program, through this message, to show its window.
UINT ShowMessage() {
  return RegisterWindowMessageW(win32::CommandMenuView::kShowRequest);
}

// The restart event: the program's own executable anew, then this process ends at once,
// without the closing sequence.
void RestartProgram() {
  BenchStamp("restart asked");
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  ReleaseInstance();
  std::wstring command = L"\"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  BenchStamp("process ending");
  std::_Exit(0);
}

}  // namespace

bool TakeInstance(bool restart) {
  // "Local\" names are per logon session, so each user has one program of their own.
  instanceMutex = CreateMutexW(nullptr, TRUE, L"Local\\zovhttpssetup28");
  if (instanceMutex == nullptr) return true;  // no way to tell: the program runs
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
  // A program that is restarting may still hold it for a moment.
  if (WaitForSingleObject(instanceMutex, 3000) == WAIT_OBJECT_0 ||
      GetLastError() == ERROR_ABANDONED_WAIT_0)
    return true;
  DWORD_PTR ignored = 0;
  const UINT message =
      restart ? RegisterWindowMessageW(win32::CommandMenuView::kRestartRequest) : ShowMessage();
  // Posted, not sent: the running program restarts by ending, so no answer would come.
  if (restart)
    PostMessageW(HWND_BROADCAST, message, 0, 0);
  else
    SendMessageTimeoutW(HWND_BROADCAST, message, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
  CloseHandle(instanceMutex);
  instanceMutex = nullptr;
  return false;
}

void ReleaseInstance() {
  if (instanceMutex == nullptr) return;
  ReleaseMutex(instanceMutex);
  CloseHandle(instanceMutex);
  instanceMutex = nullptr;
}

struct WindowsProgram::Impl {
  explicit Impl(Platform& inner)
      : touching(inner),
        objects(touching.Get()),
        table(&touching.Get().files),
        program(touching, objects, inner.clock,
                {desktop, internet, crypto, table, &RestartProgram}) {
    win32::ViewContext context;
    context.positions = &objects.Positions();
    context.config = &objects.GetConfig();
    context.reporter = &objects.Reporter();
    context.restart = &RestartProgram;
    win32::RegisterViews(desktop, context);
  }

  TouchingPlatform touching;
  ProgramObjects objects;
  HostInternet internet;
  HostCrypto crypto;
  SqliteContainerTable table;
  win32::Win32Desktop desktop;
  SetupProgram program;
};

WindowsProgram::WindowsProgram(Platform& platform) : impl_(std::make_unique<Impl>(platform)) {}

WindowsProgram::~WindowsProgram() = default;

int WindowsProgram::Run() {
  return impl_->program.Run();
}

ProgramObjects& WindowsProgram::Objects() {
  return impl_->objects;
}
win32::Win32Desktop& WindowsProgram::Desktop() {
  return impl_->desktop;
}
ZOVHTTPSSetupMain& WindowsProgram::Window() {
  return impl_->program.Window();
}

int RunWindowsProgram() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                     ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // The web control and the folder picker are apartment-threaded objects of this thread.
  const bool com = SUCCEEDED(OleInitialize(nullptr));
  int code = 0;
  {
    HostPlatform host;
    std::cerr << "zovhttpssetup28: " << host.Prefix().Describe() << "\n";
    if (std::string error; !host.CheckPrefix(error)) {
      std::cerr << "zovhttpssetup28: " << error << "\n";
      MessageBoxW(nullptr, win32::Wide(error).c_str(), L"ZOVHTTPS SETUP", MB_OK | MB_ICONSTOP);
      code = 1;
    } else {
      WindowsProgram program(host.Get());
      code = program.Run();
    }
  }
  if (com) OleUninitialize();
  return code;
}

}  // namespace zov::app
