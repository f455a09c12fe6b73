// run_app with GTK: the main window with the page in a WebKitGTK view, the tray icon, the
// command bridge. The display is opened and the window built before anything starts; only
// then the legacy clean-up, the update loop and the tray's start-up thread run. The twin
// of app_win32.cpp.
#include "node_app/shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <gtk/gtk.h>

#include "node_app/common/process_end.h"
#include "node_app/platform/platform.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/bridge.h"
#include "node_app/shell/main_window.h"
#include "node_app/shell/shell_texts.h"
#include "node_app/shell/tray.h"
#include "node_app/shell/tray_logic.h"
#include "node_app/shell/ui_thread.h"
#include "node_app/shell/web_view.h"
#include "node_app/ui/app_config.h"
#include "node_app/ui/assets.h"

namespace vantorel::shell {
namespace {

using service::texts::fill;

constexpr const char* kTrayIconFileName = "tray-icon.png";

// Everything the UI thread's handlers reach; built once, never freed (the process
// ends with _Exit while detached threads may still hold parts of it).
struct Shell {
  const ui::AppConfig* config = nullptr;
  bool background = false;
  service::ProcessState state;
  BridgeContext bridge{state, linked_update_commands()};
  TrayActions* actions = nullptr;
  GtkWidget* window = nullptr;
  Tray* tray = nullptr;
  bool tray_host = false;
  Reachability reach;
  std::chrono::milliseconds no_host_grace = no_tray_host_grace();
};

void log_line(std::string_view line) { (void)service::log_app_error(line); }

void on_tray_item(Shell& shell, std::string_view id) {
  if (id == kTrayOpenId) {
    show_main_window(shell.window);
  } else if (id == kTrayStartId) {
    shell.actions->spawn(TrayAction::Start);
  } else if (id == kTrayStopId) {
    shell.actions->spawn(TrayAction::Stop);
  } else if (id == kTrayRestartId) {
    shell.actions->spawn(TrayAction::Restart);
  } else if (id == kTrayQuitId) {
    gtk_main_quit();  // run_app returns 0; the process ends without waiting for any thread
  }
}

// The facts of Reachability as they are now.
void note_reachability_now(Shell& shell) {
  shell.reach.icon_shown = shell.tray_host;
  shell.reach.window_shown = shell.window != nullptr && gtk_widget_get_visible(shell.window);
  note_reachability(shell.reach, std::chrono::steady_clock::now());
}

// Due when the grace of an unreachable time may have passed: ends the program then, or
// waits for the rest of the grace; a reachable program waits for the next change.
gboolean check_reachability(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  note_reachability_now(shell);
  const std::optional<std::chrono::milliseconds> left =
      time_before_unreachable_end(shell.reach, std::chrono::steady_clock::now(), shell.no_host_grace);
  if (left && left->count() == 0) {
    gtk_main_quit();  // run_app returns 0; the service runs on in its own processes
  } else if (left) {
    g_timeout_add(static_cast<guint>(left->count()), check_reachability, &shell);
  }
  return G_SOURCE_REMOVE;
}

// After a change of the icon, the window or the start-up work: a new unreachable time
// gets its check at the end of the grace.
void update_reachability(Shell& shell) {
  const bool was_unreachable = shell.reach.unreachable_since.has_value();
  note_reachability_now(shell);
  if (!was_unreachable && shell.reach.unreachable_since) {
    g_timeout_add(static_cast<guint>(shell.no_host_grace.count()), check_reachability, &shell);
  }
}

// The start-up thread's work is over (or it could not run).
void start_work_done(Shell& shell) {
  post_to_ui([&shell] {
    shell.reach.start_work_done = true;
    update_reachability(shell);
  });
}

// The setup hook, once the main loop runs: the tray, then the start-up thread.
Status setup_tray(Shell& shell) {
  const std::filesystem::path png =
      std::filesystem::path(g_get_user_cache_dir()) / std::string(shell.config->identifier) / kTrayIconFileName;
  TrayCallbacks callbacks;
  callbacks.on_item = [&shell](std::string_view id) { on_tray_item(shell, id); };
  callbacks.on_icon_shown = [&shell](bool shown) {
    shell.tray_host = shown;
    update_reachability(shell);
  };
  // The menu starts as stopped; the start-up thread reads the real state off the UI
  // thread (finding the root may install the runtime, the port probe may wait).
  Result<Tray*> tray = create_tray(tray_menu(false), ui::default_icon(), png, callbacks);
  if (!tray) return error(tray.error());
  shell.tray = *tray;
  Shell* s = &shell;
  shell.actions->start_startup_work(shell.background, [s] { start_work_done(*s); });
  return Status::success();
}

// The process ends right after the loop (with _Exit): a menu click that ended the loop
// ("Quitter") must still get its answer to the panel, so what is queued is handed over
// and the session bus flushed first. Only a bus already in use is flushed.
void send_pending_bus_replies() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  (void)g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace

int run_app(const AppHooks& hooks) {
  install_panic_hook();

  auto* shell = new Shell();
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

  // The display first: a start that cannot show anything must leave nothing behind (no
  // update check under way, no check lock).
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const std::string detail = display != nullptr && *display != '\0' ? display : "DISPLAY is not set";
    log_line(fill(texts::kRunErrorLog, "cannot open the display: " + detail));
    std::fputs(fill(texts::kDisplayFailedStderr, detail).c_str(), stderr);
    return 1;
  }

  shell->window = create_main_window(shell->config->main_window, ui::default_icon());
  GtkWidget* view = create_web_view(default_web_view_options(shell->config->identifier),
                                    [shell](const CommandRequest& request) { return answer_request(request, shell->bridge); });
  gtk_container_add(GTK_CONTAINER(shell->window), view);

  // Everything is there: the start-up proper.
  remove_legacy_runtime_tools();
  if (const std::optional<int> failed = start_update_loop_step(hooks.start_update_loop)) return *failed;
  // With no tray host the icon is out of reach: closing the window then ends the
  // application instead of hiding it where nothing can bring it back.
  hide_on_close(shell->window, [shell] { return shell->tray_host; }, [] { gtk_main_quit(); });
  g_signal_connect_swapped(shell->window, "hide", G_CALLBACK(+[](gpointer data) { update_reachability(*static_cast<Shell*>(data)); }), shell);
  load_start_page(view);
  if (!shell->background) show_main_window(shell->window);

  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Shell*>(data);
        Status ready = error(std::string("setup_tray threw"));
        run_guarded([&] { ready = setup_tray(*s); });
        if (!ready) {
          log_panic("setup_tray failed: " + ready.error());
          common::end_process(1);
        }
        return G_SOURCE_REMOVE;
      },
      shell);
  gtk_main();
  send_pending_bus_replies();
  return 0;
}

}  // namespace vantorel::shell
