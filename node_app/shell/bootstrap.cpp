#include "node_app/shell/bootstrap.h"

#include <cstdlib>

#include "node_app/service/control_texts.h"
#include "node_app/service/paths.h"
#include "node_app/service/runtime.h"
#include "node_app/shell/shell_texts.h"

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
    std::abort();
  });
}

void remove_legacy_runtime_tools() {
  const Status removed = service::remove_legacy_openssl(service::managed_runtime_dir());
  if (!removed) (void)service::log_app_error(service::texts::fill(texts::kLegacyCleanupFailedLog, removed.error()));
}

}  // namespace vantorel::shell
