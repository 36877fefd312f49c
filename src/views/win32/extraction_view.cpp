/*
 * Builds a fixed-size popup window that shows the state of an `ExtractionWindow` and hands the
 * user's input back to it. The constructor creates labels, edit fields, Start and Exit buttons and
 * two progress bars, and places each in dialog units through `layout_`. `Refresh` copies the
 * procedure's state into every control, or into the one named control, while `refreshing_` is set.
 * Typed text is written back into that state by `CommitEdits` and announced with `host_.Deliver`
 * as an Accepted event carrying the control's name. `HandleMessage` routes button clicks, focus
 * changes, colours, moves and the Close command.
 */
#include "views/win32/extraction_view.h"

#if defined(ZOV_CONTAINERS_AVAILABLE)
#include <commctrl.h>

#include <algorithm>

#include "containers/extraction_window.h"

namespace zov::win32 {

namespace {

// WM_COMMAND tells the controls apart by these ids, which count up from 301: kSource is 301,
// kTarget 302, and so on to kFileProgress at 307.
enum : int {
  kSource = 301,
  kTarget,
  kQuery,
  kStart,
  kExit,
  kProgress,
  kFileProgress,
};

}  // namespace

ExtractionView::ExtractionView(ExtractionWindow& procedure, Win32WindowHost& host)
    : procedure_(procedure), host_(host) {
  window_ = host.Desktop().CreateHostWindow(host, WS_EX_DLGMODALFRAME,
                                            WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                            Wide(procedure_.State().caption).c_str(), 0, 0);
  // If the host window cannot be made, the view stays with every handle null.
  if (window_ == nullptr) return;
  // The fonts come first, because `du_` is derived from `font_` and every later `layout_.Add` is
  // measured in those dialog units.
  MakeFonts(WindowDpi(window_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(PictureIcon("zov_ggl_clarion_red.ico", 16)));
  // The brush is returned for every static control in WM_CTLCOLORSTATIC, so it lives as long as
  // the view and is deleted in the destructor.
  background_ = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  // Each label goes into `labels_` so `DpiChanged` can give it the new font; every label is 9
  // dialog units high.
  auto label = [&](const wchar_t* text, int x, int y, int w) {
    HWND l = MakeControl(window_, L"STATIC", text, SS_LEFT, 0, font_.Get());
    layout_.Add(l, x, y, w, 9);
    labels_.push_back(l);
    return l;
  };
  // Each field follows its label, so Tab order, mnemonics and screen readers pair them.
  downloadPrompt_ = label(L"", 22, 10, 224);
  label(L"&Source Container File Name:", 22, 32, 207);
  source_ = MakeControl(window_, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, kSource, field_.Get(),
                        WS_EX_CLIENTEDGE);
  layout_.Add(source_, 22, 42, 207, 10);
  tips_.Add(window_, source_, L"Select source container file name.");
  label(L"&Target Base Directory:", 22, 56, 207);
  target_ = MakeControl(window_, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, kTarget, field_.Get(),
                        WS_EX_CLIENTEDGE);
  layout_.Add(target_, 22, 67, 207, 10);
  tips_.Add(window_, target_, L"Enter source directory.");
  start_ = MakeControl(window_, L"BUTTON", L"S&tart", BS_DEFPUSHBUTTON | BS_ICON | WS_TABSTOP,
                       kStart, font_.Get());
  SendMessageW(start_, BM_SETIMAGE, IMAGE_ICON,
               reinterpret_cast<LPARAM>(PictureIcon("zov_ggl_triangleright_red.ico", 16)));
  layout_.Add(start_, 240, 67, 18, 18);
  tips_.Add(window_, start_, L"Start decontainerization.");
  label(L"File &Query:", 22, 81, 207);
  query_ = MakeControl(window_, L"EDIT", L"", ES_MULTILINE | ES_AUTOVSCROLL | WS_TABSTOP, kQuery,
                       field_.Get(), WS_EX_CLIENTEDGE);
  layout_.Add(query_, 22, 92, 237, 16);
  tips_.Add(window_, query_,
            L"Enter file-limiting query, or drop files here from MS Windows File Manager.\r\n"
            L"Files accumulate with each drop until filter clear button is clicked or\r\n"
            L"maximum query length is reached. \r\nDouble click for MS Windows File Manager.");
  message_ = label(L"", 22, 112, 237);
  // The progress bars get their ranges and positions only in `Refresh`.
  progress_ = MakeProgressBar(window_, L"Progress", kProgress);
  layout_.Add(progress_, 22, 125, 237, 6);
  fileProgress_ = MakeProgressBar(window_, L"File progress", kFileProgress);
  layout_.Add(fileProgress_, 22, 136, 237, 6);
  exit_ = MakeControl(window_, L"BUTTON", L"E&xit", BS_PUSHBUTTON | BS_ICON | WS_TABSTOP, kExit,
                      font_.Get());
  SendMessageW(exit_, BM_SETIMAGE, IMAGE_ICON,
               reinterpret_cast<LPARAM>(PictureIcon("zov_ggl_cancel_red.ico", 16)));
  layout_.Add(exit_, 260, 3, 17, 16);
  tips_.Add(window_, exit_, L"Close this window.");
  // `DpiChanged` sets the fonts, applies the layout and sizes the window; `Refresh({})` then fills
  // every control, because an empty name means all of them.
  DpiChanged(WindowDpi(window_));
  Refresh({});
}

ExtractionView::~ExtractionView() {
  tips_.Clear();
  // The brush is deleted only after the window whose static controls paint with it is gone.
  if (window_ != nullptr) DestroyWindow(window_);
  if (background_ != nullptr) DeleteObject(background_);
}

void ExtractionView::MakeFonts(UINT dpi) {
  font_ = Font(L"Segoe UI", 10, true, dpi);
  field_ = Font(L"Courier New", 11, true, dpi);
  du_ = DialogUnits::OfFont(font_.Get());
}

// The order matters: new fonts give a new `du_`, the controls take the fonts, the layout is placed
// in the new units, and only then is the window resized to frame a 281 by 163 dialog-unit area.
void ExtractionView::DpiChanged(UINT dpi) {
  MakeFonts(dpi);
  for (HWND l : labels_) SendMessageW(l, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), TRUE);
  for (HWND f : {source_, target_, query_})
    SendMessageW(f, WM_SETFONT, reinterpret_cast<WPARAM>(field_.Get()), TRUE);
  layout_.Apply(du_);
  const SIZE frame = FrameSize(window_, du_.X(281), du_.Y(163));
  SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// `GetWindowTextW` needs room for the terminating null, so the buffer holds n+1 characters and is
// cut back to n. An empty edit gives an empty string.
std::string ExtractionView::Text(HWND edit) const {
  const int n = GetWindowTextLengthW(edit);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(edit, s.data(), n + 1);
  s.resize(static_cast<size_t>(n));
  return Narrow(s);
}

// Only edits whose modify flag is set are written back and announced. The flag is cleared first,
// so a second call with nothing new typed sends nothing. The query is already copied into the
// state on each EN_CHANGE, so here it is only announced.
void ExtractionView::CommitEdits() {
  // The buttons are pressed after what was typed is handed over.
  if (SendMessageW(source_, EM_GETMODIFY, 0, 0) != 0) {
    SendMessageW(source_, EM_SETMODIFY, FALSE, 0);
    procedure_.State().source = Text(source_);
    host_.Deliver({EventKind::Accepted, 0, "?SOURCECONTAINERFILENAME"});
  }
  if (SendMessageW(target_, EM_GETMODIFY, 0, 0) != 0) {
    SendMessageW(target_, EM_SETMODIFY, FALSE, 0);
    procedure_.State().target = Text(target_);
    host_.Deliver({EventKind::Accepted, 0, "?TARGETDIRECTORY"});
  }
  if (queryEdited_) {
    queryEdited_ = false;
    host_.Deliver({EventKind::Accepted, 0, "?QUERY"});
  }
}

void ExtractionView::ReportGeometry() {
  // Moves made before the first placement, or by `Refresh` itself, are not reported back. The
  // reported geometry is also kept in `applied_`, so `Refresh` does not move the window back to
  // where the user has just put it.
  if (!placed_ || refreshing_) return;
  applied_ = procedure_.State().geometry = GeometryOf(window_, du_);
}

void ExtractionView::Refresh(std::string_view control) {
  const ExtractionWindowState& s = procedure_.State();
  const bool all = control.empty();
  refreshing_ = true;
  SetWindowTextW(window_, Wide(s.caption).c_str());
  // The Close command of the title bar is greyed out once the window has taken it away.
  if (HMENU menu = GetSystemMenu(window_, FALSE))
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (s.closeEnabled ? MF_ENABLED : MF_GRAYED));
  // The window is moved only on the first placement or when the state's position differs from
  // `applied_`. For example, with `applied_.x` at 40 and a state x of 40, nothing moves.
  if (s.geometry.hasPosition &&
      (!placed_ || s.geometry.x != applied_.x || s.geometry.y != applied_.y)) {
    placed_ = true;
    applied_ = s.geometry;
    MoveOnScreen(window_, POINT{du_.X(s.geometry.x), du_.Y(s.geometry.y)});
  }
  // Clearing the modify flag keeps text set here from counting as typed, so `CommitEdits` does not
  // send it back.
  auto set = [](HWND edit, const std::string& text) {
    const std::wstring w = Wide(text);
    SetWindowTextW(edit, w.c_str());
    SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
  };
  if (all || control == "?SOURCECONTAINERFILENAME") set(source_, s.source);
  if (all || control == "?TARGETDIRECTORY") set(target_, s.target);
  // The query is rewritten only when it differs, so the text and caret are left alone while the
  // user types. When it is set, the EN_CHANGE it raises finds the text equal to the state and
  // marks nothing as edited.
  if ((all || control == "?QUERY") && Text(query_) != s.query) set(query_, s.query);
  if (all || control == "?PROGRESSBAR") {
    // PBM_SETRANGE32 takes the low bound in wParam and the high bound in lParam. `std::clamp`
    // requires its lower bound to be no greater than its upper bound, so `std::max` lifts the
    // upper bound to the low one. For example, with low 0, high -5 and progress 7, the position
    // becomes 0.
    SendMessageW(progress_, PBM_SETRANGE32, static_cast<WPARAM>(s.progressLow), s.progressHigh);
    SendMessageW(progress_, PBM_SETPOS,
                 static_cast<WPARAM>(std::clamp(s.progress, s.progressLow,
                                                std::max(s.progressLow, s.progressHigh))),
                 0);
  }
  if (all || control == "?FILEPROGRESS") {
    SendMessageW(fileProgress_, PBM_SETRANGE32, static_cast<WPARAM>(s.fileProgressLow),
                 s.fileProgressHigh);
    SendMessageW(fileProgress_, PBM_SETPOS,
                 static_cast<WPARAM>(std::clamp(s.fileProgress, s.fileProgressLow,
                                                std::max(s.fileProgressLow, s.fileProgressHigh))),
                 0);
  }
  if (all || control == "?DECONTAINERIZEMESSAGE") SetWindowTextW(message_, Wide(s.message).c_str());
  if (all || control == "?DOWNLOADPROMPT")
    SetWindowTextW(downloadPrompt_, Wide(s.downloadPrompt).c_str());
  if (all || control == "?STARTBUTTON") EnableWindow(start_, s.startEnabled ? TRUE : FALSE);
  if (!s.selected.empty()) {
    const std::pair<const char*, HWND> fields[] = {{"?SOURCECONTAINERFILENAME", source_},
                                                   {"?TARGETDIRECTORY", target_},
                                                   {"?QUERY", query_},
                                                   {"?STARTBUTTON", start_},
                                                   {"?EXITBUTTON", exit_}};
    for (const auto& [name, field] : fields)
      if (s.selected == name && GetFocus() != field && IsWindowVisible(window_)) SetFocus(field);
  }
  InvalidateRect(window_, nullptr, TRUE);
  refreshing_ = false;
}

bool ExtractionView::HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(w);
      const int code = HIWORD(w);
      // Enter (the default button) starts, as the Start button does.
      if ((id == kStart && code == BN_CLICKED) || (id == IDOK && code == 0)) {
        if (!IsWindowEnabled(start_)) return true;
        // What was typed is committed before the Start event, so the procedure sees it when it
        // handles Start.
        CommitEdits();
        host_.Deliver({EventKind::Accepted, 0, "?STARTBUTTON"});
      } else if (id == kExit && code == BN_CLICKED) {
        CommitEdits();
        host_.Deliver({EventKind::Accepted, 0, "?EXITBUTTON"});
      } else if ((id == kSource || id == kTarget) && code == EN_KILLFOCUS) {
        CommitEdits();
      } else if (id == kQuery && code == EN_CHANGE) {
        const std::string text = Text(query_);
        if (text == procedure_.State().query) return true;  // shown by Refresh, not typed
        procedure_.State().query = text;
        queryEdited_ = true;
      } else if (id == kQuery && code == EN_KILLFOCUS) {
        CommitEdits();
      } else {
        return false;
      }
      result = 0;
      return true;
    }
    // Every static control gets red text on a transparent background, over the button-face brush
    // made in the constructor.
    case WM_CTLCOLORSTATIC: {
      auto* dc = reinterpret_cast<HDC>(w);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0xD9, 0, 0));
      result = reinterpret_cast<LRESULT>(background_);
      (void)l;
      return true;
    }
    case WM_CTLCOLOREDIT: {
      const uint32_t colour = procedure_.State().fieldColor;
      // A `fieldColor` of zero leaves the edits to default colouring.
      if (colour == 0) return false;
      auto* dc = reinterpret_cast<HDC>(w);
      SetTextColor(dc, Rgb(static_cast<int>(colour)));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      return true;
    }
    case WM_MOVE:
    case WM_SIZE:
      // The geometry is recorded, but returning false lets the default handling go on.
      ReportGeometry();
      return false;
    case WM_SYSCOMMAND:
      // The greyed Close command is also refused from the keyboard (Alt+F4).
      if ((w & 0xFFF0) == SC_CLOSE && !procedure_.State().closeEnabled) {
        result = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace zov::win32
#endif
