// Win32 window backend.
//
// Implements:
//   [x] application title (the error box caption)
//   [x] windows: window classes named after the window definitions,
//       exact client size, tool-window frame with no title-bar buttons,
//       centred on the screen when shown, optionally always on top
//   [x] controls at their exact positions and sizes; tab order (creation
//       order) with the keyboard handled as in dialogs
//   [x] push button, check box, read-only edit, drop-down list, label
//       (optionally sized to its text), panel (etched separator), picture
//       (stretched with halftone), HTML view (the system's web browser
//       control in a minimal OLE in-place site)
//   [x] font Verdana, character height 9 pixels at 96 dpi; the edit's font
//       with the Cyrillic character set
//   [x] per-monitor DPI: the layout and fonts scaled, rebuilt on change
//   [x] visual styles: common controls 6 (the manifest in Pelgar.rc)
//   [x] every text reaches Windows as UTF-16: own texts from UTF-8, the
//       system's (ANSI) texts through the ANSI code page
//   [x] message boxes and the error box (MessageBoxW)
//   [x] folder picker (the shell's folder dialog)
//   [x] progress strip (text over a common-controls progress bar, marquee
//       while the total is unknown; above the control it lies over),
//       control visibility
//   [x] message loop, process end
//   [x] callbacks posted from any thread (PostMessage to a message-only
//       window) and timers (SetTimer on it); both also run while a modal
//       box is open
//   [x] close requests (WM_CLOSE) and end requests (WM_ENDSESSION)
#include "ui/win32/backend.h"

#include <windows.h>

#include <commctrl.h>
#include <exdisp.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/text.h"

// The window layer's own names, not the system's macros.
#undef CreateWindow
#undef MessageBox

namespace ui {

namespace {

// --- Text -----------------------------------------------------------------

std::wstring Wide(const os::Text& text) {
  const std::u16string wide = os::ToUtf16(text);
  return {wide.begin(), wide.end()};
}

std::wstring WideFromUtf8(std::string_view utf8) { return Wide(os::Utf8(std::string(utf8))); }

// --- DPI ------------------------------------------------------------------

constexpr UINT kDesignDpi = 96;

// Functions newer than the oldest Windows the program runs on are looked up
// at run time.
template <typename Fn>
Fn UserFunction(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // Through void(*)(), which any function pointer may be cast to and from.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

UINT DpiOf(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn get_dpi_for_window = UserFunction<Fn>("GetDpiForWindow");
  if (get_dpi_for_window != nullptr && window != nullptr) {
    if (const UINT dpi = get_dpi_for_window(window)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), kDesignDpi); }

RECT FrameFor(int client_width, int client_height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT r{0, 0, Scale(client_width, dpi), Scale(client_height, dpi)};
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const Fn adjust_for_dpi = UserFunction<Fn>("AdjustWindowRectExForDpi");
  if (adjust_for_dpi != nullptr) {
    adjust_for_dpi(&r, style, FALSE, ex_style, dpi);
  } else {
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  }
  return r;
}

// --- Window classes -------------------------------------------------------

constexpr DWORD kFormStyle = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;  // no system menu
constexpr wchar_t kPictureClass[] = L"PelgarPicture";
constexpr wchar_t kHtmlViewClass[] = L"PelgarHtmlView";
constexpr wchar_t kProgressClass[] = L"PelgarProgress";
constexpr wchar_t kLoopClass[] = L"PelgarLoop";
constexpr UINT kPostedMessage = WM_APP + 1;  // lparam: a std::function<void()>*
constexpr int kFirstControlId = 100;         // clear of IDOK and IDCANCEL

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// What a form window keeps beside the core's Window.
struct Form {
  Window* window = nullptr;
  UINT dpi = kDesignDpi;
  HFONT font = nullptr;
  HFONT cyrillic_font = nullptr;  // destination_edit holds paths in the system's code page
  HWND focus = nullptr;           // restored when the form is activated again
};

Form* FormOf(HWND hwnd) { return reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }
Control* ControlOf(HWND hwnd) {
  return reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}
HWND Handle(const Control& c) { return static_cast<HWND>(c.peer); }
HWND Handle(const Window& w) { return static_cast<HWND>(w.peer); }

// --- Picture: a 32-bit DIB stretched to the control's box -------------------

struct PictureData {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* data = reinterpret_cast<PictureData*>(GetWindowLongPtrW(hwnd, 0));
  switch (message) {
    case WM_NCDESTROY:
      delete data;
      SetWindowLongPtrW(hwnd, 0, 0);
      break;
    case WM_ERASEBKGND:
      return 1;  // the picture covers it all
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT box;
      GetClientRect(hwnd, &box);
      if (data != nullptr && data->width > 0) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = data->width;
        info.bmiHeader.biHeight = -data->height;  // rows top down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchDIBits(dc, 0, 0, box.right, box.bottom, 0, 0, data->width, data->height,
                      data->bgra.data(), &info, DIB_RGB_COLORS, SRCCOPY);
      } else {
        FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// --- HTML view: the web browser control in a minimal in-place site ---------

class BrowserSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
 public:
  explicit BrowserSite(HWND host) : host_(host) {}

  // Creates and in-place activates the control; false when the system has
  // none.
  bool Create() {
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&object_)))) {
      return false;
    }
    object_->SetClientSite(this);
    OleSetContainedObject(object_, TRUE);
    RECT box;
    GetClientRect(host_, &box);
    object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, host_, &box);
    object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_));
    return browser_ != nullptr;
  }

  void Navigate(const std::wstring& path) {
    if (browser_ == nullptr) return;
    BSTR url = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    VARIANT none;  // no flags, no target frame, no post data, no headers
    VariantInit(&none);
    browser_->Navigate(url, &none, &none, &none, &none);
    SysFreeString(url);
  }

  void Resize() {
    if (object_ == nullptr) return;
    IOleInPlaceObject* in_place = nullptr;
    if (SUCCEEDED(
            object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
      RECT box;
      GetClientRect(host_, &box);
      in_place->SetObjectRects(&box, &box);
      in_place->Release();
    }
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The site lives as long as its host window, which lives to the end.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the site and the frame)
  STDMETHODIMP GetWindow(HWND* out) override {
    *out = host_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    *frame = this;
    *document = nullptr;
    GetClientRect(host_, position);
    GetClientRect(host_, clip);
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(host_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override {
    Resize();
    return S_OK;
  }

  // IOleInPlaceUIWindow
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }

  // IOleInPlaceFrame
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

 private:
  HWND host_;
  IOleObject* object_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
};

struct HtmlViewData {
  BrowserSite* site = nullptr;  // created with the first page
};

LRESULT CALLBACK HtmlViewProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* data = reinterpret_cast<HtmlViewData*>(GetWindowLongPtrW(hwnd, 0));
  switch (message) {
    case WM_SIZE:
      if (data != nullptr && data->site != nullptr) data->site->Resize();
      return 0;
    case WM_ERASEBKGND: {
      RECT box;
      GetClientRect(hwnd, &box);
      FillRect(reinterpret_cast<HDC>(wparam), &box, GetSysColorBrush(COLOR_WINDOW));
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// --- Progress strip: its text over a progress bar, on the form's face ------

constexpr int kStripPadding = 4;  // design pixels

struct ProgressData {
  HWND bar = nullptr;
  HFONT font = nullptr;
  bool marquee = false;
};

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* data = reinterpret_cast<ProgressData*>(GetWindowLongPtrW(hwnd, 0));
  switch (message) {
    case WM_NCDESTROY:
      delete data;
      SetWindowLongPtrW(hwnd, 0, 0);
      break;
    case WM_SETFONT:
      if (data != nullptr) data->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return result;
    }
    case WM_SIZE:
      if (data != nullptr && data->bar != nullptr) {
        const UINT dpi = DpiOf(hwnd);
        const int pad = MulDiv(kStripPadding, static_cast<int>(dpi), kDesignDpi);
        const int height = MulDiv(12, static_cast<int>(dpi), kDesignDpi);
        SetWindowPos(data->bar, nullptr, pad, HIWORD(lparam) - pad - height,
                     LOWORD(lparam) - 2 * pad, height, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT box;
      GetClientRect(hwnd, &box);
      FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &box, BDR_SUNKENOUTER, BF_RECT);
      const int length = GetWindowTextLengthW(hwnd);
      std::wstring text(static_cast<size_t>(length) + 1, L'\0');
      GetWindowTextW(hwnd, text.data(), length + 1);
      const HGDIOBJ old =
          data != nullptr && data->font != nullptr ? SelectObject(dc, data->font) : nullptr;
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      const int pad = MulDiv(kStripPadding, static_cast<int>(DpiOf(hwnd)), kDesignDpi);
      RECT line{box.left + pad, box.top + pad, box.right - pad, box.bottom};
      DrawTextW(dc, text.c_str(), length, &line,
                DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      if (old != nullptr) SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void ShowProgress(HWND strip, const std::optional<double>& fraction) {
  auto* data = reinterpret_cast<ProgressData*>(GetWindowLongPtrW(strip, 0));
  if (data == nullptr || data->bar == nullptr) return;
  const bool marquee = !fraction.has_value();
  if (marquee != data->marquee) {
    const LONG_PTR style = GetWindowLongPtrW(data->bar, GWL_STYLE);
    SetWindowLongPtrW(data->bar, GWL_STYLE, marquee ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    SendMessageW(data->bar, PBM_SETMARQUEE, marquee ? TRUE : FALSE, 50);
    data->marquee = marquee;
  }
  if (!marquee) {
    SendMessageW(data->bar, PBM_SETRANGE32, 0, 1000);
    SendMessageW(data->bar, PBM_SETPOS, static_cast<WPARAM>(*fraction * 1000.0), 0);
  }
}

// --- Forms ------------------------------------------------------------------

HFONT MakeFont(UINT dpi, BYTE charset) {
  return CreateFontW(-Scale(9, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"Verdana");
}

// The width of a label's text in its font, for labels sized to their text.
int TextWidth(HWND label) {
  const int length = GetWindowTextLengthW(label);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(label, text.data(), length + 1);
  HDC dc = GetDC(label);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), length, &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  return size.cx;
}

// Places the form's controls and fonts for the form's DPI.
void Layout(Form& form) {
  // The old fonts go once no control uses them any more.
  const HFONT old_font = form.font;
  const HFONT old_cyrillic_font = form.cyrillic_font;
  form.font = MakeFont(form.dpi, DEFAULT_CHARSET);
  form.cyrillic_font = MakeFont(form.dpi, RUSSIAN_CHARSET);
  const UINT dpi = form.dpi;
  for (const auto& c : form.window->controls()) {
    const HWND child = Handle(*c);
    const ControlDef& def = c->def();
    const HFONT font = def.kind == Kind::Edit ? form.cyrillic_font : form.font;
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int width = Scale(def.rect.width, dpi);
    int height = Scale(def.rect.height, dpi);
    if (def.kind == Kind::Label && def.auto_size) width = TextWidth(child);
    if (def.kind == Kind::ComboBox) {
      // The height given to a drop-down list includes its list; the closed
      // box is sized through the height of its selection field.
      SetWindowPos(child, nullptr, Scale(def.rect.left, dpi), Scale(def.rect.top, dpi), width,
                   height + Scale(12, dpi) * static_cast<int>(def.items.size() + 1),
                   SWP_NOZORDER | SWP_NOACTIVATE);
      SendMessageW(child, CB_SETITEMHEIGHT, 0, Scale(12, dpi));
      // Systems differ in what they add around the field (and in what they
      // report back), so steer by the box itself.
      LRESULT field = SendMessageW(child, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
      for (int tries = 0; tries < 4; ++tries) {
        RECT closed;
        GetWindowRect(child, &closed);
        const LRESULT off = height - (closed.bottom - closed.top);
        if (off == 0 || field + off <= 0) break;
        field += off;
        SendMessageW(child, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
      }
      continue;
    }
    SetWindowPos(child, nullptr, Scale(def.rect.left, dpi), Scale(def.rect.top, dpi), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (old_font != nullptr) DeleteObject(old_font);
  if (old_cyrillic_font != nullptr) DeleteObject(old_cyrillic_font);
  InvalidateRect(Handle(*form.window), nullptr, TRUE);
}

HWND FirstTabStop(HWND form) { return GetNextDlgTabItem(form, nullptr, FALSE); }

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Form* form = FormOf(hwnd);
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
      break;
    case WM_COMMAND: {
      const HWND child = reinterpret_cast<HWND>(lparam);
      Control* c = child != nullptr && GetParent(child) == hwnd ? ControlOf(child) : nullptr;
      if (c == nullptr) return 0;
      const WORD code = HIWORD(wparam);
      if (c->def().kind == Kind::CheckBox && code == BN_CLICKED) {
        c->UserSetChecked(SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED);
      } else if (c->def().kind == Kind::ComboBox && code == CBN_SELCHANGE) {
        c->UserSetItemIndex(static_cast<int>(SendMessageW(child, CB_GETCURSEL, 0, 0)));
      } else if (c->def().kind == Kind::Button && code == BN_CLICKED) {
        c->Click();
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // Labels show the form's face; a read-only edit keeps an edit's face.
      const HDC dc = reinterpret_cast<HDC>(wparam);
      const Control* c = ControlOf(reinterpret_cast<HWND>(lparam));
      const int face = c != nullptr && c->def().kind == Kind::Edit ? COLOR_WINDOW : COLOR_BTNFACE;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(face));
      SetBkMode(dc, face == COLOR_BTNFACE ? TRANSPARENT : OPAQUE);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(face));
    }
    case WM_ACTIVATE:
      if (form == nullptr) break;
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd, focus)) form->focus = focus;
      } else {
        const HWND focus = form->focus != nullptr && IsWindowEnabled(form->focus)
                               ? form->focus
                               : FirstTabStop(hwnd);
        if (focus != nullptr) SetFocus(focus);
      }
      return 0;
    case WM_DPICHANGED:
      if (form != nullptr) {
        form->dpi = LOWORD(wparam);
        Layout(*form);
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_CLOSE:
      // No close box; a request from elsewhere is the core's to decide.
      if (form != nullptr) form->window->RequestClose();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // What runs is ended with the program's job objects, if not before.
      if (wparam != FALSE && form != nullptr) {
        form->window->app().RequestEnd([] { ExitProcess(0); });
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool IsForm(HWND hwnd) {
  return hwnd != nullptr &&
         reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == FormProc;
}

void RegisterWindowClass(const wchar_t* name, WNDPROC proc, int extra, int background) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(1));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1));
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// --- Folder picker ------------------------------------------------------------

// The path selected when the dialog opens; kept for the callback.
std::string g_initial_path;

int CALLBACK BrowseFolderCallback(HWND dialog, UINT message, LPARAM /*param*/, LPARAM /*data*/) {
  if (message == BFFM_INITIALIZED) {
    SendMessageA(dialog, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>(g_initial_path.c_str()));
    // Wine's dialog makes its own first selection after this notification,
    // over ours: the request is made once more, after that.  The path
    // lives while the dialog does.
    if (!g_initial_path.empty()) {
      PostMessageA(dialog, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>(g_initial_path.c_str()));
    }
  }
  return 0;
}

// --- The backend ------------------------------------------------------------

class Win32Backend final : public Backend {
 public:
  Win32Backend() {
    RegisterWindowClass(kPictureClass, PictureProc, sizeof(void*), COLOR_BTNFACE);
    RegisterWindowClass(kHtmlViewClass, HtmlViewProc, sizeof(void*), COLOR_WINDOW);
    RegisterWindowClass(kProgressClass, ProgressProc, sizeof(void*), COLOR_BTNFACE);
    RegisterWindowClass(kLoopClass, LoopProc, sizeof(void*), COLOR_BTNFACE);
    loop_ = CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(),
                            nullptr);
    SetWindowLongPtrW(loop_, 0, reinterpret_cast<LONG_PTR>(this));
  }
  ~Win32Backend() override {
    for (Form* f : forms_) {
      DeleteObject(f->font);
      DeleteObject(f->cyrillic_font);
      delete f;
    }
  }
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  void SetTitle(const std::string& title) override { title_ = WideFromUtf8(title); }

  void CreateWindow(Window& window) override {
    const WindowDef& def = window.def();
    const std::wstring class_name = WideFromUtf8(def.name);
    RegisterWindowClass(class_name.c_str(), FormProc, 0, COLOR_BTNFACE);

    auto* form = new Form;
    forms_.push_back(form);
    form->window = &window;
    const DWORD ex_style = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT |
                           (def.top_most ? WS_EX_TOPMOST : 0);
    const HWND hwnd =
        CreateWindowExW(ex_style, class_name.c_str(), WideFromUtf8(def.caption).c_str(), kFormStyle,
                        0, 0, 0, 0, nullptr, nullptr, Instance(), form);
    window.peer = hwnd;
    form->dpi = DpiOf(hwnd);
    const RECT frame =
        FrameFor(def.client_width, def.client_height, kFormStyle, ex_style, form->dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);

    // Creation order is the tab order: the keyboard walks the controls in it.
    std::vector<Control*> order;
    for (const auto& c : window.controls()) order.push_back(c.get());
    std::stable_sort(order.begin(), order.end(), [](const Control* a, const Control* b) {
      const auto rank = [](const Control* c) {
        return c->def().tab_order < 0 ? INT32_MAX : c->def().tab_order;
      };
      return rank(a) < rank(b);
    });
    int id = kFirstControlId;
    for (Control* c : order) {
      const HWND child = CreateControl(hwnd, *c, id++);
      c->peer = child;
      SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    }
    for (Control* c : order) Update(*c);
    Layout(*form);
  }

  void ShowWindow(Window& window, bool visible) override {
    const HWND hwnd = Handle(window);
    if (!visible) {
      ::ShowWindow(hwnd, SW_HIDE);
      return;
    }
    // Centred on the screen it is on.
    RECT frame;
    GetWindowRect(hwnd, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& screen = monitor.rcMonitor;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(hwnd, nullptr, screen.left + (screen.right - screen.left - width) / 2,
                 screen.top + (screen.bottom - screen.top - height) / 2, 0, 0,
                 SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
    ::ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    if (GetActiveWindow() == hwnd && (GetFocus() == nullptr || !IsChild(hwnd, GetFocus()))) {
      if (const HWND first = FirstTabStop(hwnd)) SetFocus(first);
    }
  }

  void Update(Control& c) override {
    const HWND child = Handle(c);
    if (child == nullptr) return;
    const ControlDef& def = c.def();
    switch (def.kind) {
      case Kind::Button:
      case Kind::Edit:
      case Kind::Label:
        SetWindowTextW(child, Wide(c.text()).c_str());
        break;
      case Kind::CheckBox:
        SetWindowTextW(child, Wide(c.text()).c_str());
        SendMessageW(child, BM_SETCHECK, c.checked() ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      case Kind::ComboBox:
        SendMessageW(child, CB_SETCURSEL, static_cast<WPARAM>(c.item_index()), 0);
        break;
      case Kind::Progress:
        SetWindowTextW(child, Wide(c.text()).c_str());
        ShowProgress(child, c.progress());
        break;
      default:
        break;
    }
    const bool was_visible = (GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) != 0;
    if (c.visible() != was_visible) {
      // A strip is shown above whatever it lies over; the others keep their
      // place, which is the keyboard's order.
      SetWindowPos(child, HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE |
                       (def.kind == Kind::Progress || def.strip ? 0 : SWP_NOZORDER) |
                       (c.visible() ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }
    if (def.kind == Kind::Label && def.auto_size) {
      RECT box;
      GetClientRect(child, &box);
      SetWindowPos(child, nullptr, 0, 0, TextWidth(child), box.bottom,
                   SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    const bool was_enabled = IsWindowEnabled(child) != FALSE;
    if (was_enabled && !c.enabled() && GetFocus() == child) {
      // Move the keyboard on before the control stops taking it.
      SendMessageW(GetParent(child), WM_NEXTDLGCTL, 0, FALSE);
    }
    EnableWindow(child, c.enabled() ? TRUE : FALSE);
  }

  void ShowPicture(Control& c, const os::Picture& p) override {
    auto* data = reinterpret_cast<PictureData*>(GetWindowLongPtrW(Handle(c), 0));
    if (data == nullptr) return;
    data->width = p.width;
    data->height = p.height;
    data->bgra = p.rgba;
    for (size_t i = 0; i + 3 < data->bgra.size(); i += 4)
      std::swap(data->bgra[i], data->bgra[i + 2]);
    InvalidateRect(Handle(c), nullptr, FALSE);
  }

  void Navigate(Control& c, const std::string& path) override {
    const HWND host = Handle(c);
    auto* data = reinterpret_cast<HtmlViewData*>(GetWindowLongPtrW(host, 0));
    if (data == nullptr) return;
    const std::u16string wide16 = os::NativeToUtf16(path);
    const std::wstring wide(wide16.begin(), wide16.end());
    // The view's name is the page it was asked for (readable by tools).
    SetWindowTextW(host, wide.c_str());
    if (data->site == nullptr) {
      auto* site = new BrowserSite(host);
      if (!site->Create()) {
        delete site;
        return;
      }
      data->site = site;
    }
    data->site->Navigate(wide);
  }

  Answer MessageBox(Window* owner, const os::Text& text, const os::Text& caption, Buttons buttons,
                    Icon icon) override {
    const HWND hwnd = owner != nullptr ? Handle(*owner) : ActiveForm();
    UINT flags = (buttons == Buttons::YesNo ? MB_YESNO : MB_OK) |
                 (icon == Icon::Error ? MB_ICONERROR : 0) | MB_SETFOREGROUND;
    // Without a window to stay above, stay above the top-most language window.
    if (hwnd == nullptr) flags |= MB_TASKMODAL | MB_TOPMOST;
    const int answer = MessageBoxW(hwnd, Wide(text).c_str(), Wide(caption).c_str(), flags);
    if (buttons == Buttons::Ok) return Answer::Ok;
    return answer == IDYES ? Answer::Yes : Answer::No;
  }

  std::string SelectFolder(Window* owner, const FolderRequest& request) override {
    std::string result;
    IMalloc* malloc = nullptr;
    if (FAILED(SHGetMalloc(&malloc))) return result;
    // One buffer of 260 characters: the display name of the chosen item
    // (UTF-16), then its path (ANSI).
    auto* buffer = static_cast<wchar_t*>(malloc->Alloc(MAX_PATH * sizeof(wchar_t)));
    if (buffer == nullptr) {
      malloc->Release();
      return result;
    }
    buffer[0] = L'\0';
    BROWSEINFOW info{};
    info.hwndOwner = owner != nullptr ? Handle(*owner) : ActiveForm();
    IShellFolder* desktop = nullptr;
    LPITEMIDLIST root = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop))) {
      if (!request.root.empty()) {
        const std::u16string root16 = os::NativeToUtf16(request.root);
        std::wstring name(root16.begin(), root16.end());
        desktop->ParseDisplayName(info.hwndOwner, nullptr, name.data(), nullptr, &root, nullptr);
      }
      desktop->Release();
    }
    info.pidlRoot = root;
    info.pszDisplayName = buffer;
    // The prompt goes to the dialog as UTF-16, so that it reads right
    // whatever the system's code page.
    const std::wstring prompt = request.prompt ? Wide(*request.prompt) : std::wstring();
    info.lpszTitle = request.prompt ? prompt.c_str() : nullptr;
    info.ulFlags = 0;
    info.lpfn = BrowseFolderCallback;
    info.lParam = 0;
    g_initial_path = request.initial_path;

    if (LPITEMIDLIST chosen = SHBrowseForFolderW(&info)) {
      auto* path = reinterpret_cast<char*>(buffer);
      // An item without a file-system path yields nothing, as a cancel does.
      if (SHGetPathFromIDListA(chosen, path)) result = path;
      malloc->Free(chosen);
    }
    if (root != nullptr) malloc->Free(root);
    malloc->Free(buffer);
    malloc->Release();
    return result;
  }

  void Run(Window& main_window) override {
    main_window.Show();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      const HWND form = GetAncestor(msg.hwnd, GA_ROOT);
      if (IsForm(form) && IsDialogMessageW(form, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void Terminate(int code) override { std::exit(code); }

  void Post(std::function<void()> callback) override {
    PostMessageW(loop_, kPostedMessage, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(callback))));
  }

  int StartTimer(int ms, std::function<void()> callback) override {
    const int id = next_timer_++;
    timers_[id] = std::move(callback);
    SetTimer(loop_, static_cast<UINT_PTR>(id), static_cast<UINT>(ms), nullptr);
    return id;
  }

  void StopTimer(int id) override {
    KillTimer(loop_, static_cast<UINT_PTR>(id));
    timers_.erase(id);
  }

 private:
  static LRESULT CALLBACK LoopProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, 0));
    if (message == kPostedMessage) {
      const std::unique_ptr<std::function<void()>> callback(
          reinterpret_cast<std::function<void()>*>(lparam));
      (*callback)();
      return 0;
    }
    if (message == WM_TIMER && self != nullptr) {
      const auto timer = self->timers_.find(static_cast<int>(wparam));
      if (timer == self->timers_.end()) return 0;
      const std::function<void()> callback = timer->second;  // it may stop its timer
      callback();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static HWND CreateControl(HWND parent, const Control& c, int id) {
    const ControlDef& def = c.def();
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex_style = 0;
    switch (def.kind) {
      case Kind::Button:
        cls = L"BUTTON";
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case Kind::CheckBox:
        cls = L"BUTTON";
        style |= BS_AUTOCHECKBOX | WS_TABSTOP;
        break;
      case Kind::Edit:
        cls = L"EDIT";
        style |= ES_AUTOHSCROLL | WS_TABSTOP | (def.read_only ? ES_READONLY : 0);
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case Kind::ComboBox:
        cls = L"COMBOBOX";
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        break;
      case Kind::Label:
        style |= SS_NOPREFIX | (def.align_right ? SS_RIGHT : SS_LEFTNOWORDWRAP) |
                 (def.strip ? SS_PATHELLIPSIS | SS_CENTERIMAGE : 0);
        break;
      case Kind::Panel:
        style |= SS_ETCHEDHORZ;
        break;
      case Kind::Picture:
        cls = kPictureClass;
        break;
      case Kind::HtmlView:
        cls = kHtmlViewClass;
        style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;  // a strip may lie over it
        break;
      case Kind::Progress:
        cls = kProgressClass;
        style |= WS_CLIPCHILDREN;
        break;
    }
    if (!def.visible) style &= ~static_cast<DWORD>(WS_VISIBLE);
    const HWND child =
        CreateWindowExW(ex_style, cls, L"", style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
    if (def.kind == Kind::ComboBox) {
      for (std::string_view item : def.items) {
        SendMessageW(child, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(item).c_str()));
      }
    }
    if (def.kind == Kind::Picture) {
      SetWindowLongPtrW(child, 0, reinterpret_cast<LONG_PTR>(new PictureData));
    }
    if (def.kind == Kind::HtmlView) {
      SetWindowLongPtrW(child, 0, reinterpret_cast<LONG_PTR>(new HtmlViewData));
    }
    if (def.kind == Kind::Progress) {
      auto* data = new ProgressData;
      data->bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, child,
                                  nullptr, Instance(), nullptr);
      SetWindowLongPtrW(child, 0, reinterpret_cast<LONG_PTR>(data));
    }
    return child;
  }

  // The form the user is working in: the active one, else a visible one.
  HWND ActiveForm() const {
    const HWND active = GetActiveWindow();
    if (IsForm(active)) return active;
    for (const Form* f : forms_) {
      if (IsWindowVisible(Handle(*f->window))) return Handle(*f->window);
    }
    return nullptr;
  }

  std::wstring title_;
  std::vector<Form*> forms_;
  HWND loop_ = nullptr;  // message-only: posted callbacks and timers
  std::map<int, std::function<void()>> timers_;
  int next_timer_ = 1;
};

}  // namespace

std::unique_ptr<Backend> CreateWin32Backend() {
  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  return std::make_unique<Win32Backend>();
}

}  // namespace ui
