// vantorel-node: the desktop application, the supervisor and the clean-up run.
#include <cstdio>
#include <cstdlib>

int main() {
  std::fputs("vantorel-node: no run mode is built yet\n", stderr);
  std::_Exit(1);
}
