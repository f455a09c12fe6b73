// The webview library (a web view on WebView2 on Windows, on GTK 4 / WebKitGTK 6.0 on
// Linux) loaded at run time from one file, and a small layer over its C API: create a
// view, load a page, bind the page's command function, answer it, hand work to the UI
// thread, run and end the event loop. The same code on both systems; the library's
// header is not used: its C API is declared here.
//
// Thread rule: every member runs on the thread that created the view, except
// dispatch, reply and terminate, which any thread may call.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "node_app/common/result.h"
#include "node_app/platform/library.h"
#include "node_app/shell/bound_call.h"
#include "node_app/shell/bridge.h"

namespace vantorel::shell::webview {

// The library's file name: beside the program on Windows; the Linux build of the same
// library in the package the build takes it from.
#ifdef _WIN32
inline constexpr std::string_view kLibraryFileName = "libwebview.dll";
#else
inline constexpr std::string_view kLibraryFileName = "libwebview-x64.so";
#endif

using Handle = void*;
using DispatchFn = void (*)(Handle, void*);
using BindFn = void (*)(const char* seq, const char* request, void* arg);

// The library's version record (its first three members are the numbers).
struct VersionInfo {
  unsigned int major;
  unsigned int minor;
  unsigned int patch;
  char version_number[32];
  char pre_release[48];
  char build_metadata[48];
};

// The functions used, as the library exports them (C linkage; the error-returning ones
// give 0 on success and a negative code on failure).
struct Api {
  Handle (*create)(int debug, void* window) = nullptr;
  int (*destroy)(Handle) = nullptr;
  int (*run)(Handle) = nullptr;
  int (*terminate)(Handle) = nullptr;
  int (*dispatch)(Handle, DispatchFn, void*) = nullptr;
  void* (*get_window)(Handle) = nullptr;
  void* (*get_native_handle)(Handle, int kind) = nullptr;
  int (*set_title)(Handle, const char*) = nullptr;
  int (*set_size)(Handle, int, int, int hints) = nullptr;
  int (*navigate)(Handle, const char*) = nullptr;
  int (*init)(Handle, const char*) = nullptr;
  int (*eval)(Handle, const char*) = nullptr;
  int (*bind)(Handle, const char*, BindFn, void*) = nullptr;
  int (*return_result)(Handle, const char* seq, int status, const char* result) = nullptr;
  const VersionInfo* (*version)() = nullptr;
};

// Native handle kinds of get_native_handle.
inline constexpr int kNativeWindow = 0;
inline constexpr int kNativeWidget = 1;

struct LoadedApi {
  const Api* api = nullptr;  // null on failure; never freed
  platform::LibraryFailure failure = platform::LibraryFailure::None;
  std::string error;             // the loader's text, or "missing function {name}"
};

// Loads the library file at this absolute path and resolves every function of Api; a
// library without one of them fails as a dependency problem (a wrong or old file).
LoadedApi load_api(const std::filesystem::path& library);

// What a user is told when the library does not load: which file or which runtime is
// missing and where to get it (shell_texts.h).
std::string load_failure_text(const LoadedApi& loaded, const std::filesystem::path& library);

// A script for every document (View::add_init_script, after bind_commands): a document
// of another origin than the page's loses the library's functions and, at the top level,
// goes back in the view's history to the page it left, when there is one. It names the
// origin only, never the secret: it runs in foreign documents too. A foreign document
// that gets to run its own scripts (one with no history to go back to, or one that
// cancels the way back) can still post to the library's message channel; such calls are
// refused for want of the secret (CallGate).
std::string navigation_guard_script(std::string_view origin);

// "major.minor.patch" as the library reports it.
std::string version_text(const Api& api);

// Answers one request of the page; runs on a worker thread, never on the UI thread.
using CommandHandler = std::function<Result<std::string>(const CommandRequest&)>;

// Who may reach the commands through the bound function.
struct CallGate {
  // True for this run's secret, compared in constant time (PageServer::is_run_secret).
  // A call that does not carry it runs no command: it is answered kBoundCallRefused and
  // leaves a line in the application error log (refusal_log_line).
  std::function<bool(std::string_view secret)> is_run_secret;
  // Told of each call let through, on the UI thread, before its command runs: the page
  // has loaded and calls. Optional.
  std::function<void()> on_page_call;
  // The page's origin (PageServer::origin): every answer goes only to a document of it
  // (reply_script), whichever document is shown when the command ends.
  std::string page_origin;
};

class View {
 public:
  // A view with its own window (parent null) or embedded in the native window `parent`
  // (an HWND on Windows, a GtkWindow* on Linux). Fails when the library gives none,
  // on Windows when the WebView2 Runtime is missing.
  static Result<View*> create(const Api& api, bool debug, void* parent);

  Status navigate(std::string_view url);
  // Script run in every document before the page's own scripts.
  Status add_init_script(std::string_view js);
  Status eval(std::string_view js);

  // Binds window.vantorelInvoke: each call that the gate lets through runs its command
  // on a thread of its own through `handler`, and its answer settles the page's promise.
  Status bind_commands(CallGate gate, CommandHandler handler);

  // Settles the page's call `seq` in a document of the gate's page origin, if one is
  // shown; any thread (the answer is given on the UI thread).
  void reply(std::string seq, const BoundAnswer& answer);
  // Runs `work` on the UI thread later; any thread. False when the library refused it.
  bool dispatch(std::function<void()> work);

  // The event loop, until terminate.
  void run();
  // Ends run; any thread.
  void terminate();
  // Destroys the view (and the window it created itself). UI thread, after run.
  void destroy();

  void* window() const;
  void* widget() const;
  const Api& api() const { return api_; }

 private:
  View(const Api& api, Handle handle) : api_(api), handle_(handle) {}
  static void on_call(const char* seq, const char* request, void* self);
  void serve_call(const char* seq, const char* request);

  void refuse_call(std::string id, std::string_view command);

  const Api& api_;
  Handle handle_ = nullptr;
  CallGate gate_;
  CommandHandler handler_;
  int refusals_ = 0;  // UI thread only
};

}  // namespace vantorel::shell::webview
