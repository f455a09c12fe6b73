// vantorel-node: the desktop application, the supervisor and the clean-up run.
#include "node_app/service/run_modes.h"
#ifndef _WIN32
#include "node_app/shell/app.h"
#endif

int main() {
  vantorel::service::RunModeHooks hooks;
#ifndef _WIN32
  hooks.run_desktop = [&hooks] { return vantorel::shell::run_app({hooks.start_update_loop}); };
#endif
  vantorel::service::select_run_mode(hooks);
}
