#include "node_app/shell/tray_win32.h"

#include <shellapi.h>

#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/main_window_win32.h"
#include "node_app/shell/ui_thread_win32.h"

namespace vantorel::shell::win32 {
namespace {

constexpr wchar_t kClassName[] = L"VantorelNodeTrayWindow";
constexpr UINT kIconId = 1;

Tray* tray_of(HWND window) { return reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LRESULT CALLBACK tray_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (Tray* tray = tray_of(window); tray != nullptr && message != WM_NCCREATE) return tray->handle(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

std::string last_error_text() {
  const int code = platform::last_error_code();
  return platform::error_description(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::wstring menu_label(std::string_view utf8) {
  const std::wstring wide = platform::to_wide(utf8).value_or(L"?");
  std::wstring out;
  out.reserve(wide.size() + 4);
  for (const wchar_t c : wide) {
    out.push_back(c);
    if (c == L'&') out.push_back(L'&');
  }
  return out;
}

bool Tray::build(const ui::Icon& icon, std::string& failure) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!register_window_class(kClassName, tray_proc)) {
    failure = "tray_window_not_created: " + last_error_text();
    return false;
  }
  // A hidden top-level window (never shown): it receives the icon's messages, the
  // menu's commands and the taskbar's broadcast when Explorer starts again.
  window_ = CreateWindowExW(0, kClassName, L"Vantorel Node tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  if (window_ == nullptr) {
    failure = "tray_window_not_created: " + last_error_text();
    return false;
  }
  menu_ = CreatePopupMenu();
  if (menu_ == nullptr) {
    failure = "tray_menu_not_created: " + last_error_text();
    return false;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const MenuEntry& entry = entries_[i];
    const UINT command = kFirstMenuCommand + static_cast<UINT>(i);
    BOOL added = FALSE;
    if (entry.separator) {
      added = AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      const std::wstring label = menu_label(entry.label);
      added = AppendMenuW(menu_, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), command, label.c_str());
      if (entry.id == kTrayStatusId) status_command_ = command;
    }
    if (!added) {
      failure = "tray_menu_not_created: " + last_error_text();
      return false;
    }
  }
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  icon_ = create_icon(icon, GetSystemMetrics(SM_CXSMICON));
  (void)add_icon();
  return true;
}

bool Tray::add_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = icon_;
  const std::wstring tip = platform::to_wide(kTrayTitle).value_or(L"");
  wcsncpy(data.szTip, tip.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
  const bool shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (shown != icon_shown_) {
    icon_shown_ = shown;
    if (callbacks_.on_icon_changed) run_guarded([&] { callbacks_.on_icon_changed(shown); });
  }
  return shown;
}

void Tray::remove_icon() {
  if (!icon_shown_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  icon_shown_ = false;
}

void Tray::set_status(std::string_view text) {
  if (status_command_ == 0) return;
  std::wstring label = menu_label(text);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = label.data();
  SetMenuItemInfoW(menu_, status_command_, FALSE, &info);
}

void Tray::open_menu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if our window is in front.
  SetForegroundWindow(window_);
  TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

LRESULT Tray::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayCallbackMessage) {
    switch (LOWORD(lparam)) {
      case WM_LBUTTONUP:
        if (callbacks_.on_open) run_guarded([&] { callbacks_.on_open(); });
        break;
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        open_menu();
        break;
      default:
        break;  // button presses, double clicks and moves do nothing
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    const UINT command = LOWORD(wparam);
    if (command >= kFirstMenuCommand && command < kFirstMenuCommand + entries_.size()) {
      const MenuEntry& entry = entries_[command - kFirstMenuCommand];
      // No exception may cross the system's frames of the message dispatch.
      if (!entry.separator && callbacks_.on_item) run_guarded([&] { callbacks_.on_item(entry.id); });
    }
    return 0;
  }
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    icon_shown_ = false;
    (void)add_icon();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

Result<Tray*> create_tray(const std::vector<MenuEntry>& entries, const ui::Icon& icon, TrayCallbacks callbacks) {
  auto* tray = new Tray(entries, std::move(callbacks));
  std::string failure;
  if (!tray->build(icon, failure)) {
    // The window, if any, keeps a pointer to the tray: both stay for the process's life.
    return error(failure);
  }
  return tray;
}

}  // namespace vantorel::shell::win32
