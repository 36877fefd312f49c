/*
 * Hosts the system's web control inside a container window through OLE, with BrowserSite as the
 * container's side. When embedding fails, addresses go to an external opener and a status line
 * explains why. Create runs Embed once. Embed starts OLE, probes for the HTML engine, creates the
 * control, attaches the site and activates it in place, recording a reason in unavailable_ at the
 * first step that fails. Navigate, Reload and HasDocument use the embedded IWebBrowser2 when it
 * exists and the fallback state otherwise. Resize keeps the status line at the bottom and the
 * control sized to the container's client area.
 */
#include "views/win32/web_browser.h"

#include <mshtml.h>
#include <ole2.h>
#include <shellapi.h>

#include <atomic>

#include "views/win32/win32_desktop.h"

namespace zov::win32 {

namespace {

// Process-wide switch read by every Embed call and set through SetControlDisabled; being atomic,
// it may be set from another thread than the one embedding.
std::atomic<bool> controlDisabled{false};

// {8856F961-340A-11D0-A96B-00C04FD705A2}: the web control.
constexpr CLSID kWebBrowserClass = {
    0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
// {25336920-03F9-11CF-8FD0-00AA00686F13}: the HTML document of the system's HTML engine.
constexpr CLSID kHtmlDocumentClass = {
    0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

bool ShellOpen(const std::wstring& address) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value greater than 32; values up to 32 are error codes.
  return result > 32;
}

}  // namespace

// The container's side of the web control: client site and in-place site in one object.
class BrowserSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
 public:
  // The window is reported to the control as the in-place window, and its root ancestor as the
  // frame.
  explicit BrowserSite(HWND window) : window_(window) {}
  void SetRect(const RECT& r) { rect_ = r; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IOleWindow is a base of both IOleInPlaceSite and IOleInPlaceFrame, so the cast picks one
    // base to keep the conversion unambiguous. Every successful lookup adds a reference, as COM
    // requires of QueryInterface.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
      *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow))
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(riid, IID_IOleInPlaceFrame) || IsEqualIID(riid, IID_IOleInPlaceUIWindow))
      *out = static_cast<IOleInPlaceFrame*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    // The last Release destroys the site; the destructor is private so that nothing else can.
    if (n == 0) delete this;
    return n;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  // The site offers no container, so the control cannot enumerate sibling objects.
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override {
    *w = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // The frame is handed out as an owned reference, hence the AddRef. There is no separate document
  // window. Position and clip are both the rect last given through SetRect. No accelerators are
  // offered.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT pos, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *doc = nullptr;
    *pos = rect_;
    *clip = rect_;
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(window_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: the window has no tool space to give.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE tells the control that the frame did not handle the keystroke.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

 private:
  virtual ~BrowserSite() = default;
  HWND window_;
  RECT rect_{};
  // Starts at 1: the reference made by new belongs to WebBrowser::site_ and is given back in
  // WebBrowser::Release.
  ULONG refs_ = 1;
};

void WebBrowser::SetControlDisabled(bool disabled) {
  controlDisabled = disabled;
}

// With no opener supplied, addresses are handed to the shell's "open" verb.
WebBrowser::WebBrowser(HWND container, HFONT statusFont, OpenExternal openExternal)
    : container_(container),
      statusFont_(statusFont),
      openExternal_(openExternal ? std::move(openExternal) : OpenExternal(&ShellOpen)) {}

// The COM objects are released while OLE is still initialized. OleUninitialize runs only when this
// object's own OleInitialize succeeded, so the two calls stay balanced.
WebBrowser::~WebBrowser() {
  Release();
  if (statusLine_ != nullptr) DestroyWindow(statusLine_);
  if (comReady_) OleUninitialize();
}

// Teardown order: navigation is stopped and the browser interface dropped, then the object is
// closed without saving and detached from the site so it lets go of its site reference, and the
// site's own reference goes last. Null checks let this undo a half-finished Embed.
void WebBrowser::Release() {
  if (browser_ != nullptr) {
    browser_->Stop();
    browser_->Release();
    browser_ = nullptr;
  }
  if (object_ != nullptr) {
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
    object_->Release();
    object_ = nullptr;
  }
  if (site_ != nullptr) {
    site_->Release();
    site_ = nullptr;
  }
}

bool WebBrowser::Embed() {
  if (controlDisabled) {
    unavailable_ = "the system's web control is turned off for this program";
    return false;
  }
  // Tried until it succeeds; comReady_ then records that the destructor owes an OleUninitialize.
  if (!comReady_) comReady_ = SUCCEEDED(OleInitialize(nullptr));
  if (!comReady_) {
    unavailable_ = "the system's component services could not be started";
    return false;
  }
  // The web control starts without an HTML engine and shows nothing; ask for the engine first.
  IUnknown* engine = nullptr;
  if (FAILED(CoCreateInstance(kHtmlDocumentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(&engine)))) {
    unavailable_ = "the system has no HTML engine";
    return false;
  }
  // Only whether the engine can be created matters here; the instance is dropped at once.
  engine->Release();
  if (FAILED(CoCreateInstance(kWebBrowserClass, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&object_)))) {
    unavailable_ = "the system's web control (Shell.Explorer) cannot be created";
    return false;
  }
  // The new site's single reference is held by site_.
  site_ = new BrowserSite(container_);
  RECT r{};
  GetClientRect(container_, &r);
  site_->SetRect(r);
  // The site is attached before activation so the control can ask it for its window and rectangles
  // during DoVerb.
  object_->SetClientSite(static_cast<IOleClientSite*>(site_));
  if (FAILED(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site_),
                             0, container_, &r)) ||
      FAILED(object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_)))) {
    unavailable_ = "the system's web control cannot be shown in the window";
    // Clearing the partial state leaves browser_ and object_ null, so Navigate and Resize take
    // their fallback paths afterwards.
    Release();
    return false;
  }
  // The Silent property keeps the control from showing its own dialog boxes, such as script error
  // prompts.
  browser_->put_Silent(VARIANT_TRUE);
  return true;
}

// The argument is ignored. created_ is set before Embed, so a failed embedding is not retried by
// later calls, and the result is true either way.
bool WebBrowser::Create(std::string_view) {
  if (created_) return true;
  created_ = true;
  if (!Embed())
    SetStatus(L"The system's web control cannot be shown here (" + Wide(unavailable_) +
              L"); pages open in your default web browser.");
  Resize();
  return true;
}

// The STATIC child is created on the first call and reused afterwards. SS_NOPREFIX shows an "&" in
// an address literally instead of as a mnemonic marker.
void WebBrowser::SetStatus(std::wstring text) {
  status_ = std::move(text);
  if (statusLine_ == nullptr) {
    statusLine_ =
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0,
                        0, container_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (statusLine_ != nullptr && statusFont_ != nullptr)
      SendMessageW(statusLine_, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_), TRUE);
  }
  if (statusLine_ != nullptr) SetWindowTextW(statusLine_, status_.c_str());
  Resize();
}

void WebBrowser::Resize() {
  RECT r{};
  GetClientRect(container_, &r);
  if (statusLine_ != nullptr) {
    // Two lines of the status font at the bottom of the area.
    HDC dc = GetDC(statusLine_);
    HGDIOBJ old =
        SelectObject(dc, statusFont_ != nullptr ? statusFont_ : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(statusLine_, dc);
    // Two text lines plus 4 px. With tmHeight 16 the line is 36 px tall, placed 36 px above the
    // bottom and 8 px narrower than the area. The max calls keep both values at 0 or above in tiny
    // windows.
    const int h = tm.tmHeight * 2 + 4;
    SetWindowPos(statusLine_, nullptr, 4, std::max(0L, r.bottom - h), std::max(0L, r.right - 8), h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The site's stored rect and the control's position and clip rects both follow the container's
  // whole client area.
  if (object_ != nullptr && site_ != nullptr) {
    site_->SetRect(r);
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(
            object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->SetObjectRects(&r, &r);
      inPlace->Release();
    }
  }
}

void WebBrowser::Navigate(std::string_view address) {
  const std::wstring url = Wide(address);
  if (browser_ != nullptr) {
    BSTR b = SysAllocString(url.c_str());
    VARIANT empty;
    VariantInit(&empty);
    // VT_EMPTY variants leave flags, target frame, post data and headers at the control's
    // defaults.
    browser_->Navigate(b, &empty, &empty, &empty, &empty);
    SysFreeString(b);
    return;
  }
  // Before Create has run, the fallback does nothing, so no browser is launched early.
  if (!created_) return;
  // The same page is not opened twice in a row; each new one is.
  if (url == lastExternal_) return;
  lastExternal_ = url;
  externalDocument_ = openExternal_(url);
  SetStatus(L"The system's web control cannot be shown here (" + Wide(unavailable_) + L"). " +
            (externalDocument_ ? L"The page opened in your default web browser: "
                               : L"No web browser could open the page: ") +
            url);
}

void WebBrowser::Reload() {
  // In the fallback there is nothing to reload; the external browser owns the page.
  if (browser_ != nullptr) browser_->Refresh();
}

bool WebBrowser::HasDocument() const {
  // In the fallback, a page counts as shown when the last external open was handed over.
  if (browser_ == nullptr) return externalDocument_;
  READYSTATE state = READYSTATE_UNINITIALIZED;
  if (FAILED(browser_->get_ReadyState(&state))) return false;
  // Pages still loading or interactive are not counted; only READYSTATE_COMPLETE is.
  return state == READYSTATE_COMPLETE;
}

}  // namespace zov::win32
