// vantorel-node: the desktop application, the supervisor and the clean-up run.
#include "node_app/service/run_modes.h"
#ifndef _WIN32
#include "node_app/shell/app.h"
#endif
#include "node_app/update/update_service.h"

#ifdef _WIN32
#include "node_app/platform/platform.h"
#include "node_app/service/paths.h"

namespace {

// The Windows desktop application needs WebView2, which this build does not include.
int report_desktop_not_built() {
  constexpr const char* kText = "the desktop application (WebView2) is not built into this program";
  (void)vantorel::service::log_app_error(std::string("desktop_app_not_built: ") + kText + "\n");
  vantorel::platform::show_error_message("Vantorel Node", kText);
  return 1;
}

}  // namespace
#endif

int main() {
  vantorel::service::RunModeHooks hooks;
  hooks.start_update_loop = vantorel::update::start_update_loop;
#ifdef _WIN32
  hooks.run_desktop = report_desktop_not_built;
#else
  hooks.run_desktop = [] { return vantorel::shell::run_app({vantorel::update::try_start_update_loop}); };
#endif
  vantorel::service::select_run_mode(hooks);
}
