// serve_page DATA_DIR: serves the embedded page as the desktop application does (the
// port remembered in DATA_DIR), writes the start URL as one line on standard output, and
// stops when its standard input ends, or after ten minutes at most. For the browser run
// of the served page (node_app/ui/e2e/served.mjs).
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <thread>

#include "node_app/shell/page_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: serve_page DATA_DIR\n";
    return 2;
  }
  vantorel::Result<vantorel::shell::PageServer> server = vantorel::shell::start_page_server_in(argv[1]);
  if (!server) {
    std::cerr << "serve_page: " << server.error() << "\n";
    return 1;
  }
  std::cout << server->start_url() << std::endl;
  auto input_ended = std::make_shared<std::promise<void>>();
  std::future<void> ended = input_ended->get_future();
  std::thread([input_ended] {
    while (std::fgetc(stdin) != EOF) {
    }
    input_ended->set_value();
  }).detach();
  (void)ended.wait_for(std::chrono::minutes(10));
  server->stop();
  return 0;
}
