// The process's end steps: each runs once, in the order added, whoever asks and however
// often; a step that throws or asks again does not stop the others; end_process runs them
// before the process ends with its status.
#include "node_app/common/process_end.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::common {
namespace {

TEST(ProcessEnd, StepsRunOnceInOrderThenTheProcessEndsWithItsStatus) {
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    const int out = channel[1];
    auto say = [out](const char* text) { (void)!::write(out, text, 1); };
    add_process_end_step([say] { say("a"); throw std::runtime_error("a step that fails"); });
    add_process_end_step([say] {
      run_process_end_steps();  // asked again from inside: returns at once
      say("b");
    });
    add_process_end_step([say] { say("c"); });
    std::thread other([] { run_process_end_steps(); });
    run_process_end_steps();
    other.join();
    say("|");
    end_process(7);  // the steps have run: none again
  }
  ::close(channel[1]);
  std::string said;
  char c = 0;
  while (said.size() < 100 && ::read(channel[0], &c, 1) == 1) said += c;
  ::close(channel[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(said, "abc|");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace vantorel::common
