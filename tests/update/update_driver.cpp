// Test driver of the update tests, a child process because a hand-over ends the process
// that makes it.
//   update-driver check auto|manual PREFIX KEY_ID PUBLIC_KEY
//       puts the anchors in place, runs one check and prints the compact status
//   update-driver [anything else]
//       stands in for the restarted program: appends its arguments as one line to the
//       file named by VANTOREL_TEST_DRIVER_RECORD, then ends
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "node_app/update/update_service.h"
#include "node_app/update/update_settings.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "check" && argc == 6) {
#ifdef VANTOREL_UPDATE_DEVELOPMENT_ANCHORS
    vantorel::update::set_development_trust_anchors({argv[3], argv[4], argv[5]});
#else
    std::fputs("update-driver: built without VANTOREL_DEV_BUILD, the built-in anchors hold\n", stderr);
    std::_Exit(77);
#endif
    const vantorel::update::UpdateStatus status = vantorel::update::check_for_updates(std::string(argv[2]) == "auto");
    std::printf("%s\n", vantorel::update::update_status_to_json(status).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (const char* record = std::getenv("VANTOREL_TEST_DRIVER_RECORD")) {
    std::ofstream out(record, std::ios::app);
    out << "started";
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
  }
  std::_Exit(0);
}
