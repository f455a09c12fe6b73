// Runs the real vantorel-raytracer: exit statuses, error and summary lines, image
// bytes across regions, thread counts and standard-error states.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/raytracer/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

enum class StderrMode { pipe, closed, broken_pipe };

struct RunResult {
  int status = -1;       // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string err;
  std::string out;
};

// Kills and reaps the child if a test fails half way.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

RunResult run(const std::vector<std::string>& args, const fs::path& cwd,
              const std::map<std::string, std::optional<std::string>>& env = {},
              StderrMode mode = StderrMode::pipe) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  EXPECT_EQ(::pipe(err_pipe), 0);
  if (mode == StderrMode::broken_pipe) ::close(err_pipe[0]);
  ChildGuard guard;
  guard.pid = ::fork();
  if (guard.pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    if (mode == StderrMode::closed) {
      ::close(2);
    } else {
      ::dup2(err_pipe[1], 2);
    }
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    ::unsetenv("VANTOREL_RAYTRACER_THREADS");
    for (const auto& [key, value] : env) {
      if (value) ::setenv(key.c_str(), value->c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(RAYTRACER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(RAYTRACER_BIN, argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  std::vector<pollfd> fds{{out_pipe[0], POLLIN, 0}};
  if (mode != StderrMode::broken_pipe) fds.push_back({err_pipe[0], POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::size_t open_fds = fds.size();
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(guard.pid, &status, 0), guard.pid);
  guard.pid = -1;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

class RaytracerCli : public vantorel::raytracer::test::ScratchDirTest {};

const char* kScene =
    "camera: { width = 37 height = 23 fieldOfView = 60 x = -6 z = 1.5 }\n"
    "sphere: { x = 0 y = 0 z = 1 radius = 1 r = 230 g = 230 b = 240 reflectivity = 0.8 }\n"
    "sphere: { x = 1 y = -1.8 z = 0.6 radius = 0.6 r = 220 g = 60 b = 50 reflectivity = 0.3 }\n"
    "sphere: { x = 1 y = 1.8 z = 0.6 radius = 0.6 r = 60 g = 90 b = 220 }\n"
    "plane: { z = 0 normal_z = 1 reflectivity = 0.4 }\n"
    "point: { x = -4 y = -3 z = 6 intensity = 80 }\n"
    "point: { x = -2 y = 4 z = 3 intensity = 30 r = 120 g = 160 b = 255 }\n";

TEST_F(RaytracerCli, ErrorLines) {
  write("scene.cfg", "camera: { width = 4 height = 3 }");
  write("bad.cfg", "camera: { \xC0\xAF }");
  fs::create_directories(dir_ / "taken");
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, "vantorel_raytracer_error:usage: vantorel-raytracer <scene.cfg> --output <render.ppm>\n"},
      {{"scene.cfg"}, "vantorel_raytracer_error:--output is required\n"},
      {{"missing.cfg"}, "vantorel_raytracer_error:--output is required\n"},
      {{"scene.cfg", "--output"}, "vantorel_raytracer_error:missing value for --output\n"},
      {{"scene.cfg", "--verbose"}, "vantorel_raytracer_error:missing value for --verbose\n"},
      {{"scene.cfg", "-o", "a.ppm", "--output", ""}, "vantorel_raytracer_error:--output is required\n"},
      {{"missing.cfg", "-o", "out.ppm"}, "vantorel_raytracer_error:No such file or directory (os error 2)\n"},
      {{".", "-o", "out.ppm"}, "vantorel_raytracer_error:Is a directory (os error 21)\n"},
      {{"bad.cfg", "-o", "out.ppm"}, "vantorel_raytracer_error:stream did not contain valid UTF-8\n"},
      {{"scene.cfg", "-o", "taken"}, "vantorel_raytracer_error:Is a directory (os error 21)\n"},
      {{"scene.cfg", "-o", "scene.cfg/x.ppm"}, "vantorel_raytracer_error:File exists (os error 17)\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args, dir_);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.line) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.ppm"));
  EXPECT_FALSE(fs::exists(dir_ / "a.ppm"));
}

TEST_F(RaytracerCli, DefaultSceneFromAnEmptyFile) {
  write("empty.cfg", "");
  const RunResult r = run({"empty.cfg", "--output", "deep/er/render.ppm", "--threads", "3"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("\\{\"renderer\":\"vantorel-raytracer-cxx\",\"threads\":3,\"width\":320,\"height\":200,"
                        "\"duration_ms\":(0|[1-9][0-9]*)\\}\n")))
      << r.err;
  const std::string image = read_file(dir_ / "deep/er/render.ppm");
  ASSERT_EQ(image.size(), 192015u);
  EXPECT_EQ(image.substr(0, 15), "P6\n320 200\n255\n");
  // Top row: sky looking up; bottom row: sky looking down (no objects).
  EXPECT_GT(static_cast<unsigned char>(image[15 + 2]), static_cast<unsigned char>(image[image.size() - 1]));
}

TEST_F(RaytracerCli, ImageAxes) {
  // 2 x 2, field of view 90: the top-left ray is (1, 0.5, 0.5) before normalising.
  write("axes.cfg", "camera: { width = 2 height = 2 fieldOfView = 90 } sphere: { x = 4 y = 2 z = 2 radius = 0.5 }");
  const RunResult r = run({"axes.cfg", "-o", "axes.ppm"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string px = read_file(dir_ / "axes.ppm").substr(std::string("P6\n2 2\n255\n").size());
  ASSERT_EQ(px.size(), 12u);
  EXPECT_NE(px.substr(0, 3), px.substr(3, 3));  // top-left shows the sphere, top-right the sky
  EXPECT_NE(px.substr(3, 3), px.substr(9, 3));  // top-right sky is brighter than bottom-right
}

TEST_F(RaytracerCli, RegionsAreCropsAndThreadsDoNotMatter) {
  write("scene.cfg", kScene);
  const RunResult full = run({"scene.cfg", "-o", "full.ppm", "--threads", "1"}, dir_);
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string full_image = read_file(dir_ / "full.ppm");
  const std::string header = "P6\n37 23\n255\n";
  ASSERT_EQ(full_image.size(), header.size() + 37 * 23 * 3);
  const std::string pixels = full_image.substr(header.size());

  for (const char* threads : {"3", "8"}) {
    const RunResult r = run({"scene.cfg", "-o", "t.ppm", "--threads", threads}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_ / "t.ppm"), full_image) << threads << " threads";
  }
  const RunResult env = run({"scene.cfg", "-o", "e.ppm"}, dir_, {{"VANTOREL_RAYTRACER_THREADS", "5"}});
  ASSERT_EQ(env.status, 0);
  EXPECT_NE(env.err.find("\"threads\":5,"), std::string::npos) << env.err;
  EXPECT_EQ(read_file(dir_ / "e.ppm"), full_image);

  std::mt19937 rng(7);
  for (int n = 0; n < 12; ++n) {
    const std::uint64_t xs = rng() % 45, xe = rng() % 45, ys = rng() % 30, ye = rng() % 30;
    const RunResult r = run({"scene.cfg", "-o", "r.ppm", "--x-start", std::to_string(xs), "--x-end",
                             std::to_string(xe), "--y-start", std::to_string(ys), "--y-end", std::to_string(ye),
                             "--threads", std::to_string(1 + n % 4)},
                            dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::uint64_t x0 = std::min<std::uint64_t>(xs, 37), y0 = std::min<std::uint64_t>(ys, 23);
    const std::uint64_t x1 = xe < x0 ? x0 : std::min<std::uint64_t>(xe, 37);
    const std::uint64_t y1 = ye < y0 ? y0 : std::min<std::uint64_t>(ye, 23);
    std::string expected = "P6\n" + std::to_string(x1 - x0) + " " + std::to_string(y1 - y0) + "\n255\n";
    for (std::uint64_t y = y0; y < y1; ++y) expected += pixels.substr((y * 37 + x0) * 3, (x1 - x0) * 3);
    EXPECT_EQ(read_file(dir_ / "r.ppm"), expected) << xs << " " << xe << " " << ys << " " << ye;
    EXPECT_NE(r.err.find("\"width\":" + std::to_string(x1 - x0) + ",\"height\":" + std::to_string(y1 - y0) + ","),
              std::string::npos)
        << r.err;
  }
}

TEST_F(RaytracerCli, EmptyRegions) {
  write("empty.cfg", "");
  RunResult r = run({"empty.cfg", "-o", "cols.ppm", "--x-start", "1000", "--progress-file", "p.json"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "cols.ppm"), "P6\n0 200\n255\n");
  EXPECT_NE(r.err.find("\"width\":0,\"height\":200,"), std::string::npos);
  const std::string record = read_file(dir_ / "p.json");
  EXPECT_NE(record.find("\"progress_percent\":100.000,\"completed_units\":200,\"total_units\":200,\"unit\":\"rows\","
                        "\"pixels_completed\":0,\"pixels_total\":0,\"throughput_units_per_second\":0.000,"
                        "\"eta_seconds\":0.000,"),
            std::string::npos)
      << record;

  r = run({"empty.cfg", "-o", "rows.ppm", "--y-start", "200", "--threads", "8", "--progress-file", "q/p.json"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "rows.ppm"), "P6\n320 0\n255\n");
  EXPECT_NE(r.err.find("\"threads\":1,\"width\":320,\"height\":0,"), std::string::npos) << r.err;
  EXPECT_NE(read_file(dir_ / "q/p.json").find("\"progress_percent\":100.000,\"completed_units\":0,\"total_units\":0,"),
            std::string::npos);
}

TEST_F(RaytracerCli, WorkerCounts) {
  write("tall.cfg", "camera: { width = 1 height = 1100 }");
  const struct {
    std::vector<std::string> extra;
    std::map<std::string, std::optional<std::string>> env;
    const char* threads;
  } cases[] = {
      {{"--y-end", "5", "--threads", "64"}, {}, "5"},
      {{"--threads", "0"}, {}, "1"},
      {{"--threads", "2"}, {{"VANTOREL_RAYTRACER_THREADS", "8"}}, "2"},
      {{}, {{"VANTOREL_RAYTRACER_THREADS", "+3"}}, "3"},
      {{"--threads", "4000000000"}, {}, "1024"},
      {{"--threads", "x"}, {{"VANTOREL_RAYTRACER_THREADS", "7"}}, "7"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"tall.cfg", "-o", "t.ppm"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run(args, dir_, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("\"threads\":") + c.threads + ","), std::string::npos)
        << testing::PrintToString(c.extra) << " " << r.err;
  }
  const RunResult r = run({"tall.cfg", "-o", "t.ppm", "--progress-file", "p.json", "--threads", "4000000000"}, dir_);
  EXPECT_NE(read_file(dir_ / "p.json").find("\"completed_units\":1100,\"total_units\":1100,"), std::string::npos);
  EXPECT_NE(read_file(dir_ / "p.json").find("\"threads\":1024}"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

TEST_F(RaytracerCli, ImageTooLargeIsAnInternalFailure) {
  write("huge.cfg", "camera: { width = 1e300 height = 1e300 }");
  RunResult r = run({"huge.cfg", "-o", "huge.ppm", "--progress-file", "p.json"}, dir_);
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("image too large"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "huge.ppm"));
  EXPECT_FALSE(fs::exists(dir_ / "p.json"));
  // The same scene with a small region renders.
  r = run({"huge.cfg", "-o", "small.ppm", "--x-start", "1000", "--x-end", "1004", "--y-start", "7", "--y-end", "9"},
          dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "small.ppm").size(), std::string("P6\n4 2\n255\n").size() + 24);
}

TEST_F(RaytracerCli, NoRowsOfAnImageTooWideToHoldIsAnEmptyImage) {
  write("wide.cfg", "camera: { width = inf height = 5 }");
  const RunResult r = run({"wide.cfg", "-o", "wide.ppm", "--y-start", "9", "--progress-file", "p.json"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "wide.ppm"), "P6\n18446744073709551615 0\n255\n");
  EXPECT_NE(r.err.find("\"threads\":1,\"width\":18446744073709551615,\"height\":0,"), std::string::npos) << r.err;
  EXPECT_NE(read_file(dir_ / "p.json").find("\"progress_percent\":100.000,\"completed_units\":0,\"total_units\":0,"
                                            "\"unit\":\"rows\",\"pixels_completed\":0,\"pixels_total\":0,"),
            std::string::npos);
}

TEST_F(RaytracerCli, ImageThatMemoryCannotHoldIsAnInternalFailure) {
  std::ifstream policy("/proc/sys/vm/overcommit_memory");
  int mode = -1;
  policy >> mode;
  if (mode != 0 && mode != 2) GTEST_SKIP() << "the kernel grants any allocation";
  write("big.cfg", "camera: { width = 1000000 height = 1000000 }");  // 3 TB of pixels
  const RunResult r = run({"big.cfg", "-o", "big.ppm"}, dir_);
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "big.ppm"));
}

TEST_F(RaytracerCli, ProgressRecordsWithoutAndWithAFile) {
  write("scene.cfg", kScene);
  RunResult r = run({"scene.cfg", "-o", "a.ppm"}, dir_);
  ASSERT_EQ(r.status, 0);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) (void)e, ++entries;
  EXPECT_EQ(entries, 2u);  // scene and image only
  r = run({"scene.cfg", "-o", "b.ppm", "--threads", "2", "--progress-file", "x/y/progress.json"}, dir_);
  ASSERT_EQ(r.status, 0);
  const std::string record = read_file(dir_ / "x/y/progress.json");
  EXPECT_TRUE(std::regex_match(
      record, std::regex("\\{\"schema\":\"vantorel.task-progress.v1\",\"phase\":\"rendering\",\"progress_percent\":"
                         "100.000,\"completed_units\":23,\"total_units\":23,\"unit\":\"rows\",\"pixels_completed\":851,"
                         "\"pixels_total\":851,\"throughput_units_per_second\":[0-9]+\\.[0-9]{3},\"eta_seconds\":"
                         "0.000,\"elapsed_ms\":[0-9]+,\"threads\":2\\}")))
      << record;
  // A progress path that cannot be written changes nothing else.
  fs::create_directories(dir_ / "pdir");
  r = run({"scene.cfg", "-o", "c.ppm", "--progress-file", "pdir"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "c.ppm"), read_file(dir_ / "a.ppm"));
}

TEST_F(RaytracerCli, StandardErrorStates) {
  write("scene.cfg", kScene);
  RunResult r = run({"scene.cfg", "-o", "a.ppm"}, dir_);
  ASSERT_EQ(r.status, 0);
  // Closed standard error: nothing written, same image, success; the image never
  // takes the descriptor of standard error.
  r = run({"scene.cfg", "-o", "b.ppm"}, dir_, {}, StderrMode::closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "b.ppm"), read_file(dir_ / "a.ppm"));
  r = run({"missing.cfg", "-o", "c.ppm"}, dir_, {}, StderrMode::closed);
  EXPECT_EQ(r.status, 2);
  // A broken pipe is a failed write: status 101, not a death by SIGPIPE.
  r = run({"scene.cfg", "-o", "d.ppm"}, dir_, {}, StderrMode::broken_pipe);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(read_file(dir_ / "d.ppm"), read_file(dir_ / "a.ppm"));
  r = run({"missing.cfg", "-o", "e.ppm"}, dir_, {}, StderrMode::broken_pipe);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 101);
}

}  // namespace
