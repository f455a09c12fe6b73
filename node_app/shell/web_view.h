// The web view that shows the embedded page: the vantorel:// scheme serving the asset
// table, navigation kept on the application's origin, persistent web data, and the
// `vantorel` script-message handler that carries the page's commands to a handler run
// on a worker thread and its answer back on the UI thread. Built by app.cpp.
//
// The page posts {cmd, args} to window.webkit.messageHandlers.vantorel; the promise
// resolves with the success value (the JSON decoded) or rejects with an Error whose
// message is the error text, unchanged. Only a page on vantorel://app is answered.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "node_app/common/result.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/bridge.h"

namespace vantorel::shell {

inline constexpr const char* kMessageHandlerName = "vantorel";

struct WebViewOptions {
  std::filesystem::path data_dir;   // local storage and the rest of the page's web data
  std::filesystem::path cache_dir;
  bool developer_extras = false;
  // Starts the thread of each command; when none can be made the page's call is
  // answered with that error text.
  ThreadStarter start_thread = start_detached_thread;
};

// Answers one request; runs on a worker thread, never on the UI thread.
using CommandHandler = std::function<Result<std::string>(const CommandRequest&)>;

// A web view over the options' data, not yet loaded. One web context per process: the
// first call's directories are the ones used.
GtkWidget* create_web_view(const WebViewOptions& options, CommandHandler handler);

// Loads the start page (vantorel://app/index.html).
void load_start_page(GtkWidget* web_view);

// $XDG_DATA_HOME/<identifier> and $XDG_CACHE_HOME/<identifier>.
WebViewOptions default_web_view_options(std::string_view identifier);

}  // namespace vantorel::shell
