#include "node_app/shell/webview_adapter.h"

#include <memory>
#include <system_error>
#include <thread>

#include "node_app/common/json.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/shell/bootstrap.h"
#include "node_app/shell/bound_call.h"
#include "node_app/shell/shell_texts.h"

namespace vantorel::shell::webview {
namespace {

template <typename Fn>
bool resolve(void* library, const char* name, Fn& target, std::string& missing) {
  target = reinterpret_cast<Fn>(platform::library_symbol(library, name));
  if (target == nullptr && missing.empty()) missing = name;
  return target != nullptr;
}

Status checked(int code, std::string_view what) {
  if (code == 0) return Status::success();
  return error(std::string(what) + " failed (" + std::to_string(code) + ")");
}

void run_dispatched(Handle, void* arg) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  run_guarded([&] { (*work)(); });
}

}  // namespace

LoadedApi load_api(const std::filesystem::path& library) {
  LoadedApi loaded;
  platform::LoadedLibrary lib = platform::load_library(library);
  if (lib.handle == nullptr) {
    loaded.failure = lib.failure;
    loaded.error = lib.error;
    return loaded;
  }
  auto* api = new Api();
  std::string missing;
  resolve(lib.handle, "webview_create", api->create, missing);
  resolve(lib.handle, "webview_destroy", api->destroy, missing);
  resolve(lib.handle, "webview_run", api->run, missing);
  resolve(lib.handle, "webview_terminate", api->terminate, missing);
  resolve(lib.handle, "webview_dispatch", api->dispatch, missing);
  resolve(lib.handle, "webview_get_window", api->get_window, missing);
  resolve(lib.handle, "webview_get_native_handle", api->get_native_handle, missing);
  resolve(lib.handle, "webview_set_title", api->set_title, missing);
  resolve(lib.handle, "webview_set_size", api->set_size, missing);
  resolve(lib.handle, "webview_navigate", api->navigate, missing);
  resolve(lib.handle, "webview_init", api->init, missing);
  resolve(lib.handle, "webview_eval", api->eval, missing);
  resolve(lib.handle, "webview_bind", api->bind, missing);
  resolve(lib.handle, "webview_return", api->return_result, missing);
  resolve(lib.handle, "webview_version", api->version, missing);
  if (!missing.empty()) {
    delete api;
    loaded.failure = platform::LibraryFailure::DependencyMissing;
    loaded.error = "missing function " + missing;
    return loaded;
  }
  loaded.api = api;
  return loaded;
}

std::string load_failure_text(const LoadedApi& loaded, const std::filesystem::path& library) {
  using service::texts::fill;
  const std::string file = library.filename().string();
  switch (loaded.failure) {
    case platform::LibraryFailure::FileMissing:
      return fill(texts::kWebviewLibraryMissing, file, library.parent_path().string());
    case platform::LibraryFailure::DependencyMissing:
      return fill(texts::kVcRuntimeMissing, file, loaded.error);
    case platform::LibraryFailure::None:
    case platform::LibraryFailure::Other:
      break;
  }
  return fill(texts::kWebviewLibraryUnusable, file, loaded.error);
}

std::string navigation_guard_script(std::string_view origin) {
  return "(function () {\n"
         "  if (location.origin === " + common::json_string(origin) + ") return;\n"
         "  try { delete window.vantorelInvoke; } catch (e) {}\n"
         "  try { delete window.__webview__; } catch (e) {}\n"
         "  window.vantorelInvoke = undefined;\n"
         "  if (window.top === window && history.length > 1) history.back();\n"
         "})();\n";
}

std::string version_text(const Api& api) {
  const VersionInfo* info = api.version != nullptr ? api.version() : nullptr;
  if (info == nullptr) return {};
  return std::to_string(info->major) + "." + std::to_string(info->minor) + "." + std::to_string(info->patch);
}

Result<View*> View::create(const Api& api, bool debug, void* parent) {
  Handle handle = api.create(debug ? 1 : 0, parent);
  if (handle == nullptr) return error(std::string("webview_create gave no view"));
  return new View(api, handle);
}

Status View::navigate(std::string_view url) { return checked(api_.navigate(handle_, std::string(url).c_str()), "webview_navigate"); }

Status View::add_init_script(std::string_view js) { return checked(api_.init(handle_, std::string(js).c_str()), "webview_init"); }

Status View::eval(std::string_view js) { return checked(api_.eval(handle_, std::string(js).c_str()), "webview_eval"); }

Status View::bind_commands(CallGate gate, CommandHandler handler) {
  gate_ = std::move(gate);
  handler_ = std::move(handler);
  return checked(api_.bind(handle_, std::string(kBoundFunctionName).c_str(), &View::on_call, this), "webview_bind");
}

// On the UI thread: the command runs elsewhere, so that a command's waits (up to
// seconds) never stall the window.
void View::on_call(const char* seq, const char* request, void* self) {
  // Called from the library's own frames: nothing may escape.
  run_guarded([&] { static_cast<View*>(self)->serve_call(seq, request); });
}

void View::refuse_call(std::string id, std::string_view command) {
  if (const std::optional<std::string> line = refusal_log_line(refusals_, command)) {
    (void)service::log_app_error(*line);
    ++refusals_;
  }
  reply(std::move(id), bound_answer(error(std::string(texts::kBoundCallRefused))));
}

void View::serve_call(const char* seq, const char* request) {
  View* view = this;
  std::string id = seq != nullptr ? seq : "";
  Result<BoundCall> parsed = bound_request(request != nullptr ? request : "");
  if (!parsed) {
    view->reply(std::move(id), bound_answer(error(parsed.error())));
    return;
  }
  if (!gate_.is_run_secret || !gate_.is_run_secret(parsed->secret)) {
    refuse_call(std::move(id), parsed->request.name);
    return;
  }
  if (gate_.on_page_call) gate_.on_page_call();
  try {
    std::thread([view, id, command = std::move(parsed->request)]() mutable {
      Result<std::string> result = error(std::string("command_failed"));
      run_guarded([&] { result = view->handler_ ? view->handler_(command) : error(std::string("command_failed")); });
      view->reply(std::move(id), bound_answer(result));
    }).detach();
  } catch (const std::system_error& e) {
    view->reply(std::move(id), bound_answer(error(std::string("command_thread_not_started: ") + e.what())));
  }
}

// Not the library's return, which answers whatever document is shown.
void View::reply(std::string seq, const BoundAnswer& answer) {
  dispatch([this, script = reply_script(gate_.page_origin, seq, answer)] { (void)api_.eval(handle_, script.c_str()); });
}

bool View::dispatch(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  if (api_.dispatch(handle_, &run_dispatched, task) != 0) {
    delete task;
    return false;
  }
  return true;
}

void View::run() { (void)api_.run(handle_); }

void View::terminate() { (void)api_.terminate(handle_); }

void View::destroy() {
  if (handle_ != nullptr) (void)api_.destroy(handle_);
  handle_ = nullptr;
}

void* View::window() const { return api_.get_window(handle_); }

void* View::widget() const { return api_.get_native_handle(handle_, kNativeWidget); }

}  // namespace vantorel::shell::webview
