// vantorel-node: the desktop application, the supervisor and the clean-up run.
#include "node_app/service/run_modes.h"
#include "node_app/shell/app.h"
#include "node_app/update/update_service.h"

int main() {
  vantorel::service::RunModeHooks hooks;
  hooks.start_update_loop = vantorel::update::start_update_loop;
  hooks.run_desktop = [] { return vantorel::shell::run_app({vantorel::update::try_start_update_loop}); };
  vantorel::service::select_run_mode(hooks);
}
