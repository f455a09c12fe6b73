// vantorel-node: the desktop application, the supervisor and the clean-up run.
#include "node_app/service/run_modes.h"

int main() {
  vantorel::service::RunModeHooks hooks;
  vantorel::service::select_run_mode(hooks);
}
