/*
 * Creates the Win32 top-level window and answers its messages. create_main_window hands a
 * heap-allocated WindowState to CreateWindowExW; window_proc stores it in the window's user data,
 * where later messages and set_main_window_content find it. Configured sizes are logical pixels of
 * the client area, so they pass through outer_size_for_inner both at creation and when the system
 * asks for the minimum size.
 */
#include "node_app/shell/main_window_win32.h"

#include <string>

#include "node_app/platform/wide_text.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/ui_thread_win32.h"

namespace vantorel::shell::win32 {
namespace {

constexpr wchar_t kClassName[] = L"VantorelNodeMainWindow";

// Reached through the window's raw user data pointer, so it must stay allocated while the window
// can receive messages. `child` is null until set_main_window_content.
struct WindowState {
  ui::WindowConfig config;
  MainWindowCallbacks callbacks;
  HWND child = nullptr;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
};

// Null until WM_NCCREATE has stored the pointer, so callers check it.
WindowState* state_of(HWND window) { return reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// GetDpiForWindow exists from Windows 10 1607 on: looked up, 96 before.
UINT window_dpi(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn get = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get != nullptr && window != nullptr ? get(window) : 0;
  return dpi != 0 ? dpi : 96;
}

// MulDiv rounds to the nearest pixel and multiplies in 64 bits: 800 logical pixels at 144 DPI give
// 1200.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

void fit_child(HWND window) {
  WindowState* state = state_of(window);
  if (state == nullptr || state->child == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  MoveWindow(state->child, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The pointer is stored before the lookup below, so the state is available from this message on.
  // Earlier ones, such as the first WM_GETMINMAXINFO, find none and take the default path.
  // WM_NCCREATE itself must still reach DefWindowProcW, or creation would stop.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  WindowState* state = state_of(window);
  if (state != nullptr) {
    switch (message) {
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // The system wants an outer size while the configuration gives an inner one. Computing it
        // at each request makes the minimum follow the window's current DPI.
        const SIZE min = outer_size_for_inner(window, state->config.min_width, state->config.min_height, window_dpi(window));
        info->ptMinTrackSize.x = min.cx;
        info->ptMinTrackSize.y = min.cy;
        return 0;
      }
      case WM_SIZE:
        fit_child(window);
        return 0;
      case WM_SHOWWINDOW:
        if (state->callbacks.on_visibility_changed) run_guarded([&] { state->callbacks.on_visibility_changed(); });
        break;
      case WM_DPICHANGED: {
        // The system's suggested rectangle is already scaled for the new DPI. If the size changes,
        // the move brings a WM_SIZE, which refits the child.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_ENDSESSION:
        // A FALSE wparam means that the session end was called off, so the callback must not run.
        if (wparam != FALSE && state->callbacks.on_session_end) run_guarded([&] { state->callbacks.on_session_end(); });
        return 0;
      case WM_CLOSE:
        // The window is never destroyed by a close request.
        // No exception may cross the system's frames of the message dispatch.
        run_guarded([&] {
          // An unset can_hide counts as a no: the request then goes to on_last_close.
          if (state->callbacks.can_hide && state->callbacks.can_hide()) {
            ShowWindow(window, SW_HIDE);
          } else if (state->callbacks.on_last_close) {
            state->callbacks.on_last_close();
          }
        });
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void use_per_monitor_dpi() {
  using Fn = BOOL(WINAPI*)(HANDLE);
  const auto set = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is (HANDLE)-4.
  if (set != nullptr) (void)set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
}

SIZE outer_size_for_inner(HWND window, int width, int height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  // Before the window exists, an ordinary overlapped frame is assumed; create_main_window computes
  // the size again once the real styles can be read.
  const DWORD style = window != nullptr ? static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) : WS_OVERLAPPEDWINDOW;
  const DWORD ex_style = window != nullptr ? static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)) : 0;
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  // The adjustment moves left and top below zero to make room for the frame, so the size is the
  // difference, not right and bottom alone.
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

HICON create_icon(const ui::Icon& icon, int size) {
  // The image must hold exactly four bytes per pixel, 4096 for 32 x 32, because the loop below
  // indexes it without further checks.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || size <= 0) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // rows top first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) return nullptr;
  // Nearest-neighbour scaling into premultiplied-free BGRA, which icons take as is.
  auto* out = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Integer division maps each target pixel back to a source one: from 256 to 32 pixels, x = 5
      // reads column 40 and the last, x = 31, reads 248.
      const int sx = x * icon.width / size;
      const int sy = y * icon.height / size;
      const std::uint8_t* p = icon.rgba.data() + (static_cast<std::size_t>(sy) * icon.width + sx) * 4;
      std::uint8_t* q = out + (static_cast<std::size_t>(y) * size + x) * 4;
      // Red and blue change places: the source is RGBA, while the masks above put blue in the
      // lowest byte.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON handle = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded. The
  // caller owns the returned icon.
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  return handle;
}

HWND create_main_window(const ui::WindowConfig& config, const ui::Icon& icon, MainWindowCallbacks callbacks) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!register_window_class(kClassName, window_proc, true)) return nullptr;

  // Allocated before the window, because messages that need it arrive while CreateWindowExW is
  // still running.
  auto* state = new WindowState{config, std::move(callbacks)};
  const std::wstring title = platform::to_wide(config.title).value_or(L"");
  DWORD style = config.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  // Keeps the parent's painting off the area that the web view covers.
  style |= WS_CLIPCHILDREN;
  // Without a window the DPI is taken as 96, so this size is provisional: a configured width of
  // 1000 becomes 1500 below on a 144 DPI monitor.
  const SIZE outer = outer_size_for_inner(nullptr, config.width, config.height, window_dpi(nullptr));
  HWND window = CreateWindowExW(0, kClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy,
                                nullptr, nullptr, instance, state);
  if (window == nullptr) {
    // No window is left to refer to the state, so it is freed here.
    delete state;
    return nullptr;
  }
  // Now that the window knows its monitor: the inner size at that monitor's DPI.
  const SIZE scaled_outer = outer_size_for_inner(window, config.width, config.height, window_dpi(window));
  SetWindowPos(window, nullptr, 0, 0, scaled_outer.cx, scaled_outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  state->big_icon = create_icon(icon, GetSystemMetrics(SM_CXICON));
  state->small_icon = create_icon(icon, GetSystemMetrics(SM_CXSMICON));
  if (state->big_icon != nullptr) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state->big_icon));
  if (state->small_icon != nullptr) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state->small_icon));
  return window;
}

void set_main_window_content(HWND window, HWND child) {
  WindowState* state = state_of(window);
  if (state == nullptr) return;
  // Stored before the fit, which reads the child from the state; later WM_SIZE messages use it
  // too.
  state->child = child;
  fit_child(window);
}

void show_main_window(HWND window) {
  if (window == nullptr) return;
  ShowWindow(window, SW_SHOW);
  // SW_SHOW leaves a minimised window minimised, hence the separate restore before it is brought
  // forward and given the focus.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  SetFocus(window);
}

}  // namespace vantorel::shell::win32
