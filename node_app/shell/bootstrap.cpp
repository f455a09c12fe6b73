#include "node_app/shell/bootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "node_app/common/process_end.h"
#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime.h"
#include "node_app/shell/shell_texts.h"
#include "node_app/ui/assets.h"

namespace vantorel::shell {

std::string panic_text(std::string_view message, const std::source_location& where) {
  const std::string description = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                                  std::to_string(where.column()) + ":\n" + std::string(message);
  return service::texts::fill(texts::kPanicLog, description);
}

void log_panic(std::string_view message, const std::source_location& where) {
  (void)service::log_app_error(panic_text(message, where));
}

std::string current_exception_text() {
  try {
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    return "terminate called without an exception";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void install_panic_hook() {
  std::set_terminate([] {
    log_panic(current_exception_text());
    // The process ends anyway: what must happen before its end still does.
    common::run_process_end_steps();
    std::abort();
  });
}

bool development_build() {
#ifdef VANTOREL_SHELL_DEV_BUILD
  return true;
#else
  return false;
#endif
}

Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] { run_guarded(body); }).detach();
    return Status::success();
  } catch (const std::system_error& e) {
    return error(service::texts::fill(texts::kThreadStartFailed, e.what()));
  } catch (const std::bad_alloc& e) {
    return error(service::texts::fill(texts::kThreadStartFailed, e.what()));
  }
}

std::optional<int> start_update_loop_step(const std::function<Status()>& start) {
  if (!start) return std::nullopt;
  Status started = error(std::string("update loop not started"));
  run_guarded([&] { started = start(); });
  if (started) return std::nullopt;
  log_panic(service::texts::fill(texts::kThreadStartFailed, started.error()));
  return kStartFailedStatus;
}

void remove_legacy_runtime_tools() {
  const Status removed = service::remove_legacy_openssl(service::managed_runtime_dir());
  if (!removed) (void)service::log_app_error(service::texts::fill(texts::kLegacyCleanupFailedLog, removed.error()));
}

const ui::AppConfig* read_app_context() {
  try {
    const ui::AppConfig* config = &ui::app_config();
    if (ui::find_asset("/index.html") == nullptr) throw std::runtime_error("the page has no /index.html");
    if (ui::default_icon().rgba.empty()) throw std::runtime_error("the application has no icon");
    return config;
  } catch (...) {
    log_panic(current_exception_text());
    std::fputs(std::string(texts::kContextFailedStderr).c_str(), stderr);
    return nullptr;
  }
}

}  // namespace vantorel::shell
