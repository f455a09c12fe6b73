// The Windows desktop shell's own pieces under Wine, in an X session (scripts/
// windows-smoke runs this program under xvfb-run): the tray's window and menu through
// messages, the main window's size rules and close, work handed to the UI thread, and
// the webview library loaded from this program's directory. libwebview.dll lies beside
// this program; win32_needs_absent.dll, beside it too, imports a library that exists
// nowhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "node_app/platform/library.h"
#include "node_app/platform/platform.h"
#include "node_app/platform/wide_text.h"
#include "node_app/shell/main_window_win32.h"
#include "node_app/shell/shell_texts.h"
#include "node_app/shell/tray_logic.h"
#include "node_app/shell/tray_win32.h"
#include "node_app/shell/ui_thread.h"
#include "node_app/shell/ui_thread_win32.h"
#include "node_app/shell/webview_adapter.h"
#include "node_app/ui/app_config.h"

namespace vantorel::shell {
namespace {

using namespace std::chrono_literals;

std::filesystem::path here() { return platform::current_executable().parent_path(); }

std::wstring menu_text(HMENU menu, UINT position) {
  wchar_t buffer[256] = {};
  GetMenuStringW(menu, position, buffer, 255, MF_BYPOSITION);
  return buffer;
}

// Runs this thread's messages until `done` or the limit.
template <typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct TrayFixture {
  std::vector<std::string> items;
  int opened = 0;
  win32::Tray* tray = nullptr;

  TrayFixture() {
    win32::TrayCallbacks callbacks;
    callbacks.on_item = [this](std::string_view id) { items.emplace_back(id); };
    callbacks.on_open = [this] { ++opened; };
    Result<win32::Tray*> created = win32::create_tray(tray_menu(false), ui::default_icon(), callbacks);
    if (created) tray = *created;
    else ADD_FAILURE() << created.error();
  }
};

TEST(Win32Tray, MenuHoldsTheEightEntriesWithTheirTextsInOrder) {
  TrayFixture f;
  ASSERT_NE(f.tray, nullptr);
  HMENU menu = f.tray->menu();
  ASSERT_EQ(GetMenuItemCount(menu), 8);
  const std::vector<MenuEntry> entries = tray_menu(false);
  const std::vector<std::wstring> expected = {
      L"Ouvrir Vantorel Node", L"\u00c9tat : service arr\u00eat\u00e9", L"", L"D\u00e9marrer le service",
      L"Arr\u00eater le service", L"Red\u00e9marrer le service", L"", L"Quitter l\u2019application"};
  for (UINT i = 0; i < 8; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
    ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info));
    EXPECT_EQ((info.fType & MFT_SEPARATOR) != 0, entries[i].separator) << i;
    EXPECT_EQ(menu_text(menu, i), expected[i]) << i;
    if (!entries[i].separator) {
      EXPECT_EQ(info.wID, win32::kFirstMenuCommand + i) << i;
      EXPECT_EQ((info.fState & MFS_GRAYED) != 0, !entries[i].enabled) << i;
    }
  }
  // Only the status entry is disabled.
  MENUITEMINFOW status{};
  status.cbSize = sizeof status;
  status.fMask = MIIM_STATE;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 1, TRUE, &status));
  EXPECT_NE(status.fState & MFS_GRAYED, 0u);
}

TEST(Win32Tray, CommandsOfTheMenuReachTheHandlerWithTheirIds) {
  TrayFixture f;
  ASSERT_NE(f.tray, nullptr);
  for (UINT i = 0; i < 8; ++i) SendMessageW(f.tray->window(), WM_COMMAND, MAKEWPARAM(win32::kFirstMenuCommand + i, 0), 0);
  // Separators have no command; the status entry's command reaches the handler, which ignores it.
  const std::vector<std::string> expected = {"tray-open", "tray-status", "tray-start", "tray-stop", "tray-restart", "tray-quit"};
  EXPECT_EQ(f.items, expected);
  // A command id outside the menu does nothing.
  SendMessageW(f.tray->window(), WM_COMMAND, MAKEWPARAM(win32::kFirstMenuCommand + 8, 0), 0);
  EXPECT_EQ(f.items.size(), expected.size());
}

TEST(Win32Tray, OnlyALeftButtonReleaseOnTheIconOpensTheWindow) {
  TrayFixture f;
  ASSERT_NE(f.tray, nullptr);
  for (const UINT mouse : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_MBUTTONUP, WM_RBUTTONDOWN}) {
    SendMessageW(f.tray->window(), win32::kTrayCallbackMessage, 1, mouse);
  }
  EXPECT_EQ(f.opened, 0);
  SendMessageW(f.tray->window(), win32::kTrayCallbackMessage, 1, WM_LBUTTONUP);
  EXPECT_EQ(f.opened, 1);
  EXPECT_TRUE(f.items.empty());
}

TEST(Win32Tray, StatusLineChangesAndShowsAnAmpersandAsWritten) {
  TrayFixture f;
  ASSERT_NE(f.tray, nullptr);
  f.tray->set_status(std::string(texts::kStatusStarting));
  EXPECT_EQ(menu_text(f.tray->menu(), 1), L"\u00c9tat : d\u00e9marrage\u2026");
  f.tray->set_status(error_status_text("a & b"));
  // "&&" is how a menu shows one "&".
  EXPECT_EQ(menu_text(f.tray->menu(), 1), L"\u00c9tat : erreur (a && b)");
  EXPECT_EQ(win32::menu_label("R&D"), L"R&&D");
}

TEST(Win32MainWindow, TakesItsTitleSizeAndMinimumSizeFromTheConfiguration) {
  const ui::WindowConfig& config = ui::app_config().main_window;
  HWND window = win32::create_main_window(config, ui::default_icon(), {});
  ASSERT_NE(window, nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 63);
  EXPECT_EQ(std::wstring(title), L"Vantorel Node");
  RECT client{};
  GetClientRect(window, &client);
  // Wine reports 96 DPI here: the logical size is the pixel size.
  EXPECT_EQ(client.right - client.left, config.width);
  EXPECT_EQ(client.bottom - client.top, config.height);
  MINMAXINFO info{};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const SIZE min = win32::outer_size_for_inner(window, config.min_width, config.min_height, 96);
  EXPECT_EQ(info.ptMinTrackSize.x, min.cx);
  EXPECT_EQ(info.ptMinTrackSize.y, min.cy);
  EXPECT_GT(min.cx, config.min_width);
  // A resize below the minimum ends at the minimum.
  SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right - outer.left, min.cx);
  EXPECT_EQ(outer.bottom - outer.top, min.cy);
  DestroyWindow(window);
}

TEST(Win32MainWindow, ContentFollowsTheClientAreaAndCloseHidesWhileItMay) {
  bool may_hide = true;
  int last_closes = 0;
  win32::MainWindowCallbacks callbacks;
  callbacks.can_hide = [&] { return may_hide; };
  callbacks.on_last_close = [&] { ++last_closes; };
  HWND window = win32::create_main_window(ui::app_config().main_window, ui::default_icon(), callbacks);
  ASSERT_NE(window, nullptr);
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, window, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  win32::set_main_window_content(window, child);
  SetWindowPos(window, nullptr, 0, 0, 1300, 900, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{}, inner{};
  GetClientRect(window, &client);
  GetClientRect(child, &inner);
  EXPECT_EQ(inner.right, client.right);
  EXPECT_EQ(inner.bottom, client.bottom);

  win32::show_main_window(window);
  EXPECT_TRUE(IsWindowVisible(window));
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(last_closes, 0);

  // Minimised, then brought back as the tray's "Ouvrir" does.
  win32::show_main_window(window);
  ShowWindow(window, SW_MINIMIZE);
  win32::show_main_window(window);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));

  may_hide = false;
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(last_closes, 1);
  EXPECT_TRUE(IsWindow(window));
  DestroyWindow(window);
}

TEST(Win32UiThread, WorkPostedFromAnotherThreadRunsOnTheUiThread) {
  ASSERT_TRUE(win32::bind_ui_thread());
  const DWORD ui = GetCurrentThreadId();
  std::atomic<DWORD> ran_on{0};
  std::thread([&] { post_to_ui([&] { ran_on = GetCurrentThreadId(); }); }).join();
  ASSERT_TRUE(pump_until([&] { return ran_on.load() != 0; }));
  EXPECT_EQ(ran_on.load(), ui);
}

TEST(Win32Webview, LibraryLoadsFromTheProgramsDirectoryAndReports0120) {
  const std::filesystem::path library = here() / webview::kLibraryFileName;
  const webview::LoadedApi loaded = webview::load_api(library);
  ASSERT_NE(loaded.api, nullptr) << loaded.error;
  EXPECT_EQ(webview::version_text(*loaded.api), "0.12.0");
}

TEST(Win32Webview, MissingFileAndMissingDependencyAreToldApart) {
  const webview::LoadedApi missing = webview::load_api(here() / "absent" / "libwebview.dll");
  EXPECT_EQ(missing.failure, platform::LibraryFailure::FileMissing);
  EXPECT_NE(webview::load_failure_text(missing, here() / "absent" / "libwebview.dll").find("libwebview.dll is missing"),
            std::string::npos);

  const std::filesystem::path needs_absent = here() / "win32_needs_absent.dll";
  ASSERT_TRUE(std::filesystem::exists(needs_absent));
  const platform::LoadedLibrary dependency = platform::load_library(needs_absent);
  EXPECT_EQ(dependency.handle, nullptr);
  EXPECT_EQ(dependency.failure, platform::LibraryFailure::DependencyMissing) << dependency.error;
  webview::LoadedApi as_api;
  as_api.failure = dependency.failure;
  as_api.error = dependency.error;
  EXPECT_NE(webview::load_failure_text(as_api, needs_absent).find("Visual C++ Redistributable"), std::string::npos);
}

// Wine has no WebView2 Runtime: the library gives no view, which the application
// reports as the runtime missing.
TEST(Win32Webview, NoViewWithoutTheWebView2Runtime) {
  const webview::LoadedApi loaded = webview::load_api(here() / webview::kLibraryFileName);
  ASSERT_NE(loaded.api, nullptr) << loaded.error;
  HWND window = win32::create_main_window(ui::app_config().main_window, ui::default_icon(), {});
  ASSERT_NE(window, nullptr);
  Result<webview::View*> view = webview::View::create(*loaded.api, false, window);
  EXPECT_FALSE(view);
  DestroyWindow(window);
}

}  // namespace
}  // namespace vantorel::shell
