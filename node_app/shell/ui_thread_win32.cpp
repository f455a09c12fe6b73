#include "node_app/shell/ui_thread_win32.h"

#include <atomic>
#include <memory>

#include "node_app/shell/bootstrap.h"
#include "node_app/shell/ui_thread.h"

namespace vantorel::shell {
namespace {

constexpr wchar_t kClassName[] = L"VantorelNodeUiThread";
constexpr UINT kRunWork = WM_APP + 2;
std::atomic<HWND> ui_window{nullptr};

LRESULT CALLBACK ui_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunWork) {
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    run_guarded([&] { (*work)(); });
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

namespace win32 {

bool register_window_class(const wchar_t* name, WNDPROC proc, bool visible) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  if (visible) {
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  }
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool bind_ui_thread() {
  if (ui_window.load() != nullptr) return true;
  if (!register_window_class(kClassName, ui_proc)) return false;
  HWND window =
      CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return false;
  ui_window = window;
  return true;
}

}  // namespace win32

void post_to_ui(std::function<void()> work) {
  HWND window = ui_window.load();
  if (window == nullptr) return;
  auto* task = new std::function<void()>(std::move(work));
  if (!PostMessageW(window, kRunWork, 0, reinterpret_cast<LPARAM>(task))) delete task;
}

}  // namespace vantorel::shell
