// run_app on Windows: the main window with the page in the webview library's web view
// (WebView2), served by the loopback page server; the tray icon; the command bridge.
// Everything the application needs is checked before anything starts: the library and
// its runtime, the main window, the web view (the WebView2 Runtime), the page server,
// and the command function bound with its guard; only then the legacy clean-up, the
// update loop and the tray's start-up thread run. The page is navigated to again while
// it has made no call (the library tells nothing of a failed navigation), with a growing
// pause. The page server is stopped (its connections reset, so that the next start binds
// the same port) by the process's end steps, on every way out that runs code: the loop's
// end, a failed start after the server, a failed setup, the update hand-over, the end of
// the Windows session. The twin of app.cpp.
#include "node_app/shell/app.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "node_app/common/process_end.h"
#include "node_app/platform/platform.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/bridge.h"
#include "node_app/shell/main_window_win32.h"
#include "node_app/shell/page_load.h"
#include "node_app/shell/page_server.h"
#include "node_app/shell/shell_texts.h"
#include "node_app/shell/tray_logic.h"
#include "node_app/shell/tray_win32.h"
#include "node_app/shell/ui_thread.h"
#include "node_app/shell/ui_thread_win32.h"
#include "node_app/shell/webview_adapter.h"
#include "node_app/ui/app_config.h"
#include "node_app/ui/assets.h"

namespace vantorel::shell {
namespace {

using service::texts::fill;


// Everything the UI thread's handlers reach; built once, never freed (the process
// ends with _Exit while detached threads may still hold parts of it).
struct Shell {
  const ui::AppConfig* config = nullptr;
  bool background = false;
  service::ProcessState state;
  BridgeContext bridge{state, linked_update_commands()};
  TrayActions* actions = nullptr;
  HWND window = nullptr;
  webview::View* view = nullptr;
  win32::Tray* tray = nullptr;
  Reachability reach;
  std::chrono::milliseconds no_host_grace = no_tray_host_grace();
  PageServer* page = nullptr;
  PageLoad page_load;  // UI thread only
};

// The timers of the main window: the reachability check, the page's load check.
constexpr UINT_PTR kReachabilityTimer = 1;
constexpr UINT_PTR kPageLoadTimer = 2;
Shell* the_shell = nullptr;

void log_line(std::string_view line) { (void)service::log_app_error(line); }

// The start cannot go on: one line in the application error log, the same sentence in
// a message box, status 1. Nothing has been started yet.
int refuse_start(std::string_view sentence) {
  log_line(fill(texts::kDesktopUnavailableLog, sentence));
  platform::show_error_message(ui::app_config().product_name, sentence);
  return 1;
}

void quit(Shell& shell) {
  if (shell.view != nullptr) shell.view->terminate();  // run() returns; run_app gives 0
}

void on_tray_item(Shell& shell, std::string_view id) {
  if (id == kTrayOpenId) {
    win32::show_main_window(shell.window);
  } else if (id == kTrayStartId) {
    shell.actions->spawn(TrayAction::Start);
  } else if (id == kTrayStopId) {
    shell.actions->spawn(TrayAction::Stop);
  } else if (id == kTrayRestartId) {
    shell.actions->spawn(TrayAction::Restart);
  } else if (id == kTrayQuitId) {
    quit(shell);
  }
}

// The facts of Reachability as they are now.
void note_reachability_now(Shell& shell) {
  shell.reach.icon_shown = shell.tray != nullptr && shell.tray->icon_shown();
  shell.reach.window_shown = shell.window != nullptr && IsWindowVisible(shell.window);
  note_reachability(shell.reach, std::chrono::steady_clock::now());
}

void arm_reachability_check(Shell& shell, std::chrono::milliseconds after);

// Due when the grace of an unreachable time may have passed: ends the program then, or
// waits for the rest of the grace; a reachable program waits for the next change. (An
// icon the taskbar never took, with the window hidden, leaves no way in.)
void CALLBACK check_reachability(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  run_guarded([] {
    Shell& shell = *the_shell;
    note_reachability_now(shell);
    const std::optional<std::chrono::milliseconds> left =
        time_before_unreachable_end(shell.reach, std::chrono::steady_clock::now(), shell.no_host_grace);
    if (left && left->count() == 0) {
      quit(shell);  // run_app returns 0; the service runs on in its own processes
    } else if (left) {
      arm_reachability_check(shell, *left);
    }
  });
}

void arm_reachability_check(Shell& shell, std::chrono::milliseconds after) {
  SetTimer(shell.window, kReachabilityTimer, static_cast<UINT>(std::max<long long>(after.count(), 1)), check_reachability);
}

// After a change of the icon, the window or the start-up work: a new unreachable time
// gets its check at the end of the grace. Read once the change has been made.
void update_reachability(Shell& shell) {
  post_to_ui([&shell] {
    const bool was_unreachable = shell.reach.unreachable_since.has_value();
    note_reachability_now(shell);
    if (!was_unreachable && shell.reach.unreachable_since) arm_reachability_check(shell, shell.no_host_grace);
  });
}

// The start-up thread's work is over (or it could not run).
void start_work_done(Shell& shell) {
  post_to_ui([&shell] {
    shell.reach.start_work_done = true;
    update_reachability(shell);
  });
}

// Navigates to the page and arms the check of its load.
Status navigate_to_page(Shell& shell);

// Due after each navigation (page_load_check_after): a page that has not called yet (an
// error page of a failed navigation, a script that did not load) is navigated to again.
void CALLBACK check_page_load(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  run_guarded([] {
    Shell& shell = *the_shell;
    const PageLoadStep step = next_page_load_step(shell.page_load);
    if (step == PageLoadStep::Loaded) return;
    if (step == PageLoadStep::NavigateAgainAndLog) {
      log_line(fill(texts::kPageNotLoadedLog, std::to_string(shell.page_load.navigations)));
    }
    if (Status navigated = navigate_to_page(shell); !navigated) log_line(fill(texts::kRunErrorLog, navigated.error()));
  });
}

Status navigate_to_page(Shell& shell) {
  ++shell.page_load.navigations;
  const std::chrono::milliseconds check = page_load_check_after(shell.page_load.navigations);
  Status navigated = shell.view->navigate(shell.page->start_url());
  // Checked again even after a refused navigation: the next one may be taken.
  SetTimer(shell.window, kPageLoadTimer, static_cast<UINT>(check.count()), check_page_load);
  return navigated;
}

// The setup hook, once the message loop runs: the tray, then the start-up thread.
Status setup_tray(Shell& shell) {
  win32::TrayCallbacks callbacks;
  callbacks.on_item = [&shell](std::string_view id) { on_tray_item(shell, id); };
  callbacks.on_open = [&shell] { win32::show_main_window(shell.window); };
  callbacks.on_icon_changed = [&shell](bool) { update_reachability(shell); };
  // The menu starts as stopped; the start-up thread reads the real state off the UI
  // thread (finding the root may install the runtime, the port probe may wait).
  Result<win32::Tray*> tray = win32::create_tray(tray_menu(false), ui::default_icon(), callbacks);
  if (!tray) return error(tray.error());
  shell.tray = *tray;
  update_reachability(shell);
  Shell* s = &shell;
  shell.actions->start_startup_work(shell.background, [s] { start_work_done(*s); });
  return Status::success();
}

}  // namespace

int run_app(const AppHooks& hooks) {
  install_panic_hook();

  auto* shell = new Shell();
  the_shell = shell;
  shell->background = background_flag(platform::command_line_args());
  shell->actions = new TrayActions(
      locked_service_operations(shell->state),
      [shell](std::string text) {
        post_to_ui([shell, text = std::move(text)] {
          if (shell->tray != nullptr) shell->tray->set_status(text);
        });
      },
      log_line);

  shell->config = read_app_context();
  if (shell->config == nullptr) return kStartFailedStatus;

  // The library, from the program's own directory only, with its runtime.
  const std::filesystem::path library = platform::current_executable().parent_path() / webview::kLibraryFileName;
  const webview::LoadedApi loaded = webview::load_api(library);
  if (loaded.api == nullptr) return refuse_start(webview::load_failure_text(loaded, library));

  win32::use_per_monitor_dpi();
  // WebView2 embedded in a window of ours needs a single-threaded apartment.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!win32::bind_ui_thread()) {
    return refuse_start(fill(texts::kMainWindowFailed, platform::error_description(platform::last_error_code())));
  }
  win32::MainWindowCallbacks window_callbacks;
  // With no icon in the notification area the window could not be brought back:
  // closing it then ends the application instead of hiding it.
  window_callbacks.can_hide = [shell] { return shell->tray != nullptr && shell->tray->icon_shown(); };
  window_callbacks.on_last_close = [shell] { quit(*shell); };
  window_callbacks.on_visibility_changed = [shell] { update_reachability(*shell); };
  window_callbacks.on_session_end = [] { common::run_process_end_steps(); };
  shell->window = win32::create_main_window(shell->config->main_window, ui::default_icon(), window_callbacks);
  if (shell->window == nullptr) {
    return refuse_start(fill(texts::kMainWindowFailed, platform::error_description(platform::last_error_code())));
  }

  // The web view (its developer tools in a development build only): none without the
  // WebView2 Runtime.
  Result<webview::View*> view = webview::View::create(*loaded.api, development_build(), shell->window);
  if (!view) {
    DestroyWindow(shell->window);
    return refuse_start(texts::kWebView2RuntimeMissing);
  }
  shell->view = *view;

  // The page, on this user's remembered loopback port under a secret of this run (the
  // data directory made first, so that the first run already remembers its port).
  (void)service::ensure_app_data_dir();
  Result<PageServer> server = start_page_server_in(service::app_data_dir());
  if (!server) {
    shell->view->destroy();
    DestroyWindow(shell->window);
    return refuse_start(fill(texts::kPageServerFailed, server.error()));
  }
  // Whichever way the process ends from here on (run_app's return included, which ends
  // it through the same steps), the server's connections are reset first.
  shell->page = keep_until_process_end(std::move(*server));

  // The commands, for calls that carry this run's secret only; and the guard that
  // takes the library's functions from documents of other origins. Either failing ends
  // the start, said as any other missing piece.
  webview::CallGate gate;
  gate.is_run_secret = [page = shell->page](std::string_view secret) { return page->is_run_secret(secret); };
  gate.on_page_call = [shell] { shell->page_load.page_called = true; };
  gate.page_origin = shell->page->origin();
  Status guarded = shell->view->bind_commands(std::move(gate), [shell](const CommandRequest& request) {
    return answer_request(request, shell->bridge);
  });
  if (guarded) guarded = shell->view->add_init_script(webview::navigation_guard_script(shell->page->origin()));
  if (!guarded) {
    shell->page->stop();
    shell->view->destroy();
    DestroyWindow(shell->window);
    return refuse_start(fill(texts::kPageGuardFailed, guarded.error()));
  }

  // Everything is there: the start-up proper.
  remove_legacy_runtime_tools();
  if (const std::optional<int> failed = start_update_loop_step(hooks.start_update_loop)) return *failed;

  win32::set_main_window_content(shell->window, static_cast<HWND>(shell->view->widget()));
  if (Status navigated = navigate_to_page(*shell); !navigated) {
    log_line(fill(texts::kRunErrorLog, navigated.error()));
    return 1;
  }
  if (!shell->background) win32::show_main_window(shell->window);

  post_to_ui([shell] {
    Status ready = error(std::string("setup_tray threw"));
    run_guarded([&] { ready = setup_tray(*shell); });
    if (!ready) {
      log_panic("setup_tray failed: " + ready.error());
      common::end_process(1);
    }
  });
  shell->view->run();
  if (shell->tray != nullptr) shell->tray->remove_icon();
  shell->page->stop();  // at once, before the process's end steps (where it is a no-op)
  return 0;
}

}  // namespace vantorel::shell
