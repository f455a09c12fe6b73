#include "node_app/common/files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::common {
namespace {

using Lines = std::vector<std::string>;

// A fresh directory per test under the build tree.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(VANTOREL_BINARY_DIR) / "test-tmp" / "common" /
           (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST(IoErrorText, SystemMessageWithOsErrorNumber) {
  EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::generic_category())),
            "No such file or directory (os error 2)");
#ifndef _WIN32
  EXPECT_EQ(io_error_text(std::error_code(EACCES, std::system_category())), "Permission denied (os error 13)");
#endif
}

TEST_F(FilesTest, ReadMissingFile) {
  const auto r = read_file(dir_ / "missing.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  const auto maybe = read_file_if_exists(dir_ / "missing.txt");
  ASSERT_TRUE(maybe.ok());
  EXPECT_FALSE(maybe->has_value());
  // A missing directory on the way is "missing" too.
  const auto deeper = read_file_if_exists(dir_ / "no-dir" / "x.txt");
  ASSERT_TRUE(deeper.ok());
  EXPECT_FALSE(deeper->has_value());
}

TEST_F(FilesTest, WholeReadsStopAtTheirBound) {
  const fs::path p = dir_ / "export.json";
  std::ofstream(p, std::ios::binary) << std::string(1000, ' ');
  struct Row {
    std::uint64_t bound;
    bool read;
  } rows[] = {{1000, true}, {999, false}, {0, false}, {kAnyFileSize, true}};
  for (const Row& row : rows) {
    const auto whole = read_file(p, row.bound);
    const auto maybe = read_file_if_exists(p, row.bound);
    ASSERT_EQ(whole.ok(), row.read) << row.bound;
    ASSERT_EQ(maybe.ok(), row.read) << row.bound;
    if (row.read) {
      EXPECT_EQ(whole->size(), 1000u);
    } else {
      EXPECT_EQ(whole.error(), "file_too_large: more than " + std::to_string(row.bound) + " bytes");
      EXPECT_EQ(maybe.error(), file_too_large_text(row.bound));
    }
  }
  EXPECT_FALSE(read_file_if_exists(dir_ / "missing", 10)->has_value());
#ifdef __linux__
  // A file that grows past its size as taken (a pipe has none) is not held past the bound.
  std::signal(SIGPIPE, SIG_IGN);  // the writer finds the pipe closed when the read stops
  const fs::path fifo = dir_ / "endless";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string block(65536, 'x');
    for (int i = 0; i < 64 && out; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  });
  const auto grown = read_file(fifo, 100000);
  writer.join();
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error(), file_too_large_text(100000));
#endif
}

TEST_F(FilesTest, ReadDirectoryIsAnError) {
  const auto r = read_file_if_exists(dir_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesWhole) {
  const fs::path p = dir_ / "status.json";
  ASSERT_TRUE(write_file_atomic(p, std::string("first version, rather long\0bytes", 32)).ok());
  EXPECT_EQ(*read_file(p), std::string("first version, rather long\0bytes", 32));
  ASSERT_TRUE(write_file_atomic(p, "short").ok());
  EXPECT_EQ(*read_file(p), "short");
  ASSERT_TRUE(write_file_atomic(p, "").ok());
  EXPECT_EQ(*read_file(p), "");
  EXPECT_EQ(entries(), 1u);  // no temporary file is left behind
}

TEST_F(FilesTest, AtomicWriteFailsWithoutParentAndLeavesNothing) {
  const auto s = write_file_atomic(dir_ / "missing-dir" / "f.txt", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(FilesTest, AtomicWriteOntoDirectoryFailsAndCleansUp) {
  fs::create_directories(dir_ / "taken");
  put(dir_ / "taken" / "inside", "x");
  const auto s = write_file_atomic(dir_ / "taken", "data");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(entries(), 1u);
}

#ifndef _WIN32
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(FilesTest, AtomicWriteModeFollowsTheAccessAndTightensAnExistingFile) {
  const mode_t mask = ::umask(022);
  const struct {
    FileAccess access;
    mode_t expected;
  } rows[] = {{FileAccess::Private, 0600}, {FileAccess::Shared, 0644}};
  for (const auto& row : rows) {
    const fs::path p = dir_ / ("f" + std::to_string(row.expected));
    put(p, "old");
    ::chmod(p.c_str(), 0666);  // an existing file open to everyone
    ASSERT_TRUE(write_file_atomic(p, "new", row.access).ok());
    EXPECT_EQ(mode_of(p), row.expected);
    EXPECT_EQ(*read_file(p), "new");
  }
  ::umask(mask);
}

// The temporary names of this thread's writes: "<name>.tmp-<pid>-<thread>-<serial>".
std::vector<fs::path> this_threads_temporary_names(const fs::path& target, std::uint64_t serials) {
  const std::size_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id()) % 1000000007u;
  std::vector<fs::path> names;
  for (std::uint64_t serial = 0; serial < serials; ++serial) {
    names.push_back(target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(thread) + "-" +
                    std::to_string(serial));
  }
  return names;
}

TEST_F(FilesTest, AtomicWriteNeverWritesThroughALinkAtItsTemporaryName) {
  const fs::path victim = dir_ / "victim";
  put(victim, "precious");
  const fs::path target = dir_ / "status.json";
  const std::vector<fs::path> names = this_threads_temporary_names(target, 300);
  for (const fs::path& name : names) fs::create_symlink(victim, name);
  const Status s = write_file_atomic(target, "written");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "File exists (os error 17)");
  EXPECT_EQ(*read_file(victim), "precious");
  EXPECT_FALSE(fs::exists(target));
  for (const fs::path& name : names) fs::remove(name);
  ASSERT_TRUE(write_file_atomic(target, "written").ok());
  EXPECT_EQ(*read_file(target), "written");
}

TEST_F(FilesTest, AtomicWriteRemovesTheLeftoversOfWritersThatHaveGone) {
  const fs::path target = dir_ / "vantorel-node.pid";
  const std::string self = std::to_string(::getpid());
  const struct {
    std::string name;
    bool removed;
  } rows[] = {
      {"vantorel-node.pid.tmp-99999999-12-3", true},   // a writer that is gone
      {"vantorel-node.pid.tmp-" + self + "-12-3", false},  // this process may be writing it
      {"vantorel-node.pid.tmp-1-12-3", false},          // a running writer
      {"vantorel-node.pid.tmp-99999999", false},        // not a name of ours
      {"vantorel-node.pid.tmp-99999999-12-3-4", false},
      {"other.pid.tmp-99999999-12-3", false},          // another target's
  };
  for (const auto& row : rows) put(dir_ / row.name, "1");
  ASSERT_TRUE(write_file_atomic(target, "42").ok());
  for (const auto& row : rows) EXPECT_EQ(fs::exists(dir_ / row.name), !row.removed) << row.name;
  EXPECT_EQ(*read_file(target), "42");
}
#endif

TEST_F(FilesTest, ConcurrentWritersAndReadersNeverSeeHalfAFile) {
  const fs::path p = dir_ / "shared.json";
  const std::string a(200000, 'a');
  const std::string b(70000, 'b');
  ASSERT_TRUE(write_file_atomic(p, a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, torn{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i)
        if (!write_file_atomic(p, (i + t) % 2 ? a : b).ok()) ++failures;
    });
  }
  std::thread reader([&] {
    while (!stop) {
      const auto r = read_file(p);
      if (!r.ok() || (*r != a && *r != b)) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FilesTest, AppendCreatesThenAppends) {
  const fs::path p = dir_ / "app.log";
  ASSERT_TRUE(append_to_file(p, "one\n").ok());
  ASSERT_TRUE(append_to_file(p, "two\n").ok());
  ASSERT_TRUE(append_to_file(p, "").ok());
  EXPECT_EQ(*read_file(p), "one\ntwo\n");
  const auto s = append_to_file(dir_ / "nope" / "app.log", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No such file or directory (os error 2)");
}

TEST_F(FilesTest, CreateDirectories) {
  ASSERT_TRUE(common::create_directories(dir_ / "a" / "b" / "c").ok());
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b" / "c"));
  EXPECT_TRUE(common::create_directories(dir_ / "a" / "b").ok());  // already there
  put(dir_ / "file", "x");
  const auto s = common::create_directories(dir_ / "file" / "sub");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("(os error "), std::string::npos);
}

struct LastLinesCase {
  std::string name;
  std::string contents;
  std::size_t count;
  Lines expected;
};

TEST_F(FilesTest, ReadLastLinesTable) {
  const LastLinesCase cases[] = {
      {"empty", "", 5, {}},
      {"count zero", "a\nb\n", 0, {}},
      {"one line no end", "only", 3, {"only"}},
      {"fewer than asked", "a\nb\n", 5, {"a", "b"}},
      {"exact", "a\nb\nc\n", 3, {"a", "b", "c"}},
      {"last two", "a\nb\nc\n", 2, {"b", "c"}},
      {"no final newline", "a\nb\nc", 2, {"b", "c"}},
      {"crlf", "a\r\nb\r\nc\r\n", 2, {"b", "c"}},
      {"crlf no final end", "a\r\nb\r\nc", 3, {"a", "b", "c"}},
      {"final cr kept", "a\nb\r", 2, {"a", "b\r"}},
      {"only one cr removed", "a\r\r\nb\n", 2, {"a\r", "b"}},
      {"empty lines count", "a\n\n\nb\n", 3, {"", "", "b"}},
      {"just newline", "\n", 3, {""}},
      {"two newlines", "\n\n", 3, {"", ""}},
      {"bytes as they are", "x\xFF\n\xC3\xA9\n", 2, {"x\xFF", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / "log.txt";
    put(p, c.contents);
    const auto r = read_last_lines(p, c.count);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(FilesTest, ReadLastLinesAcrossBlocks) {
  const fs::path p = dir_ / "big.log";
  std::string contents;
  Lines all;
  for (int i = 0; i < 30000; ++i) {
    all.push_back("line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 37), '*'));
    contents += all.back() + (i % 3 ? "\n" : "\r\n");
  }
  ASSERT_GT(contents.size(), 4u * 65536u);
  put(p, contents);
  for (std::size_t count : {std::size_t{1}, std::size_t{30}, std::size_t{500}, std::size_t{4000},
                            std::size_t{29999}, std::size_t{30000}, std::size_t{100000}}) {
    SCOPED_TRACE(count);
    const auto r = read_last_lines(p, count);
    ASSERT_TRUE(r.ok());
    const std::size_t n = std::min(count, all.size());
    EXPECT_EQ(*r, Lines(all.end() - static_cast<std::ptrdiff_t>(n), all.end()));
  }
}

TEST_F(FilesTest, ReadLastLinesWithLinesLongerThanABlock) {
  const fs::path p = dir_ / "long.log";
  const std::string huge(200000, 'h');
  constexpr std::size_t kRoom = 300000;  // no line is cut here
  put(p, "first\n" + huge + "\r\nx\n");
  EXPECT_EQ(*read_last_lines(p, 1, kRoom), Lines({"x"}));
  EXPECT_EQ(*read_last_lines(p, 2, kRoom), Lines({huge, "x"}));
  EXPECT_EQ(*read_last_lines(p, 9, kRoom), Lines({"first", huge, "x"}));
  put(p, huge);
  EXPECT_EQ(*read_last_lines(p, 2, kRoom), Lines({huge}));
  // A block boundary right before a line end.
  put(p, std::string(65535, 'y') + "\n" + std::string(65535, 'z') + "\n");
  EXPECT_EQ(*read_last_lines(p, 3, kRoom), Lines({std::string(65535, 'y'), std::string(65535, 'z')}));
}

// Lines of at most 8 bytes: a window of count * 10 bytes.
TEST_F(FilesTest, ReadLastLinesCutsOverLongLines) {
  const std::string mark(kCutLineMark);
  const std::string long_line = "0123456789abcdefghijklmnopqrstuvwxyz";
  const LastLinesCase cases[] = {
      {"fits", "12345678\nx\n", 2, {"12345678", "x"}},
      {"last bytes kept", "123456789\nx\n", 2, {mark + "23456789", "x"}},
      {"cr not counted", "12345678\r\nx", 2, {"12345678", "x"}},
      {"final line cut", "x\nabcdefghij", 2, {"x", mark + "cdefghij"}},
      // Four three-byte signs: the two bytes left over from the cut one go too.
      {"utf-8 kept whole", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\n", 1,
       {mark + "\xE2\x82\xAC\xE2\x82\xAC"}},
      // The window (20 bytes) begins inside the long line: only its end was read.
      {"line begun before the window", long_line + "\nab\n", 2, {mark + "stuvwxyz", "ab"}},
      {"no line feed at all", std::string(100000, 'a'), 5, {mark + "aaaaaaaa"}},
      // The byte before the window tells whether its first line is whole.
      {"window begins at a line", "xxxx\n12345678\r\n", 1, {"12345678"}},
      {"window begins in a line", "xxxxx12345678\r\n", 1, {mark + "12345678"}},
      {"short lines after a long one", long_line + "\na\nb\nc\n", 3, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir_ / "log.txt";
    put(p, c.contents);
    const auto r = read_last_lines(p, c.count, 8);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(FilesTest, ReadLastLinesContaining) {
  const std::string mark(kCutLineMark);
  const std::string text = "a claim 1\nb\nxx claim 2\r\nc\nclaimclaim 3\nd\nno\n";
  struct Case {
    std::string name;
    std::size_t count;
    std::uint64_t window;
    std::size_t max_line;
    Lines expected;
  };
  const Case cases[] = {
      {"newest kept", 2, 1000, 100, {"xx claim 2", "claimclaim 3"}},
      {"all of them", 9, 1000, 100, {"a claim 1", "xx claim 2", "claimclaim 3"}},
      {"none asked", 0, 1000, 100, {}},
      // The window begins inside "xx claim 2": the part read still holds the match.
      {"window", 9, 29, 100, {mark + " claim 2", "claimclaim 3"}},
      {"window begins after the match's start", 9, 27, 100, {"claimclaim 3"}},
      {"no match in the window", 9, 5, 100, {}},
      {"cut line", 1, 1000, 5, {mark + "aim 3"}},
  };
  const fs::path p = dir_ / "events.log";
  put(p, text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_last_lines_containing(p, "claim", c.count, c.window, c.max_line);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
  }
  // The match is looked for in the whole line, before it is cut.
  put(p, "claim " + std::string(50, 'x') + "\nclaim\n");
  EXPECT_EQ(*read_last_lines_containing(p, "claim", 2, 1000, 8), Lines({mark + "xxxxxxxx", "claim"}));
  EXPECT_EQ(read_last_lines_containing(dir_ / "missing.log", "claim", 2, 1000).error(),
            "No such file or directory (os error 2)");
}

#ifdef __linux__
// Bytes this process has read through system calls so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST_F(FilesTest, OnlyABoundedWindowOfAHugeFileIsRead) {
  // 1 GiB without a line feed (a sparse file: nothing is written), three lines after it.
  const fs::path p = dir_ / "huge.log";
  put(p, "");
  fs::resize_file(p, std::uint64_t{1} << 30);
  { std::ofstream(p, std::ios::binary | std::ios::app) << "\nclaim 1\nx\nclaim 2\n"; }
  const std::string mark(kCutLineMark);
  const std::string nul8(8, '\0');
  // What is read goes through a stdio buffer: a few blocks more than the window.

  std::uint64_t before = bytes_read_so_far();
  ASSERT_GT(before, 0u) << "no /proc/self/io";
  EXPECT_EQ(*read_last_lines(p, 5, 8), Lines({mark + nul8, "claim 1", "x", "claim 2"}));
  EXPECT_LE(bytes_read_so_far() - before, 5u * 10 + 65536);

  before = bytes_read_so_far();
  EXPECT_EQ(*read_last_lines_containing(p, "claim", 5, 1 << 20), Lines({"claim 1", "claim 2"}));
  EXPECT_LE(bytes_read_so_far() - before, (1u << 20) + 65536);
}
#endif

TEST_F(FilesTest, ReadLastLinesErrors) {
  const auto r = read_last_lines(dir_ / "missing.log", 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  const auto d = read_last_lines(dir_, 10);
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().find("(os error "), std::string::npos) << d.error();
}

TEST_F(FilesTest, FileAge) {
  const fs::path p = dir_ / "aged";
  EXPECT_FALSE(file_age_seconds(p).has_value());
  put(p, "x");
  const auto fresh = file_age_seconds(p);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_LT(std::abs(*fresh), 60.0);
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(400));
  EXPECT_NEAR(*file_age_seconds(p), 400.0, 60.0);
  fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(400));
  EXPECT_NEAR(*file_age_seconds(p), -400.0, 60.0);
}

}  // namespace
}  // namespace vantorel::common
