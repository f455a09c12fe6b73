// A process whose main thread ends first while a second thread lives on, as a killed
// multi-threaded runtime can look for a moment: the second thread keeps a listening
// socket on 127.0.0.1 and ends when its standard input ends. The port is written to the
// file named by the first argument once the socket listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void* hold_until_input_ends(void*) {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 3;
  }
  const std::string tmp = std::string(argv[1]) + ".part";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) return 4;
  std::fprintf(out, "%d", ntohs(addr.sin_port));
  if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) return 4;

  pthread_t thread;
  if (pthread_create(&thread, nullptr, hold_until_input_ends, nullptr) != 0) return 5;
  pthread_exit(nullptr);  // the process lives on while the other thread does
}
