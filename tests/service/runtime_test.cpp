#include "node_app/service/runtime.h"

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "data_dir_fixture.h"
#include "node_app/service/child_process.h"
#include "node_app/service/config.h"
#include "node_app/service/paths.h"

namespace vantorel::service {
namespace {

using testing::DataDirTest;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A minimal runtime: Network/ and one file.
fs::path make_runtime(const fs::path& root, const std::string& marker = "v1") {
  write_text(root / "Network" / "vantorel", marker);
  return root;
}

TEST(ValidateRepoRoot, Codes) {
  TempDir tmp;
  EXPECT_EQ(validate_repo_root(tmp.path() / "missing").error(), "repo_root_not_found");
  EXPECT_EQ(validate_repo_root(tmp.path()).error(), "network_directory_not_found");
  write_text(tmp.path() / "Network", "a file counts");
  EXPECT_TRUE(validate_repo_root(tmp.path()).ok());
}

TEST(PackagedRuntime, CandidatesInOrderBesideTheExecutable) {
  TempDir tmp;
  const fs::path exe = tmp.path() / "app" / "vantorel-node.exe";
  const std::vector<fs::path> c = packaged_runtime_candidates(exe);
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[0], tmp.path() / "app" / "runtime");
  EXPECT_EQ(c[1], tmp.path() / "app" / "resources" / "runtime");
  EXPECT_EQ(c[2].string(), (tmp.path() / "app").string() + "/../Resources/runtime");  // ".." kept
#ifdef VANTOREL_SOURCE_RUNTIME_DIR
  EXPECT_EQ(c.size(), 4u);
#endif
  EXPECT_EQ(packaged_runtime_candidates(std::nullopt).size(), c.size() - 3);

  EXPECT_EQ(find_packaged_runtime_for(exe), std::nullopt);
  // A candidate without Network/ is skipped for the next one.
  fs::create_directories(tmp.path() / "app" / "runtime" / "tools");
  make_runtime(tmp.path() / "Resources" / "runtime");
  EXPECT_EQ(find_packaged_runtime_for(exe), tmp.path() / "app" / ".." / "Resources" / "runtime");
  make_runtime(tmp.path() / "app" / "resources" / "runtime");
  EXPECT_EQ(find_packaged_runtime_for(exe), tmp.path() / "app" / "resources" / "runtime");
  make_runtime(tmp.path() / "app" / "runtime");
  EXPECT_EQ(find_packaged_runtime_for(exe), tmp.path() / "app" / "runtime");
}

TEST(PathsEqual, SameDirectoryInManySpellings) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "a" / "b");
  fs::create_directories(tmp.path() / "a" / "x");
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "link");
  const fs::path ab = tmp.path() / "a" / "b";
  EXPECT_TRUE(paths_equal(ab, tmp.path().string() + "/a//b/"));
  EXPECT_TRUE(paths_equal(ab, tmp.path() / "a" / "." / "b"));
  EXPECT_TRUE(paths_equal(ab, tmp.path() / "a" / "x" / ".." / "b"));  // canonical: resolved
  EXPECT_FALSE(paths_equal(ab, tmp.path() / "a" / "y" / ".." / "b"));  // not resolvable: as written
  EXPECT_TRUE(paths_equal(ab, tmp.path() / "link" / "b"));
  EXPECT_FALSE(paths_equal(ab, tmp.path() / "a"));
  EXPECT_FALSE(paths_equal(ab, tmp.path() / "A" / "b"));
  // Paths that do not exist compare as written, "." and separators aside.
  EXPECT_TRUE(paths_equal("/no/such//./dir/", "/no/such/dir"));
  EXPECT_FALSE(paths_equal("/no/such/dir", "/no/such/Dir"));
}

TEST(CopyRuntimeDir, CopiesOverTheTargetWithoutLegacyOpenssl) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src", dst = tmp.path() / "dst";
  make_runtime(src, "new");
  write_text(src / "tools" / "python" / "python.exe", "py");
  write_text(src / "tools" / "openssl" / "bin" / "openssl.exe", "legacy");
  write_text(src / "deep" / "tools" / "openssl" / "x", "legacy too");
  write_text(src / "openssl" / "kept", "not under tools");
  write_text(dst / "Network" / "vantorel", "old");
  write_text(dst / "only-in-target", "stays");
  fs::permissions(src / "tools" / "python" / "python.exe", fs::perms::owner_exec, fs::perm_options::add);

  ASSERT_TRUE(copy_runtime_dir(src, dst).ok());
  EXPECT_EQ(read_text(dst / "Network" / "vantorel"), "new");
  EXPECT_EQ(read_text(dst / "tools" / "python" / "python.exe"), "py");
  EXPECT_NE(fs::status(dst / "tools" / "python" / "python.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_FALSE(fs::exists(dst / "tools" / "openssl"));
  EXPECT_FALSE(fs::exists(dst / "deep" / "tools" / "openssl"));
  EXPECT_TRUE(fs::exists(dst / "deep" / "tools"));
  EXPECT_EQ(read_text(dst / "openssl" / "kept"), "not under tools");
  EXPECT_EQ(read_text(dst / "only-in-target"), "stays");
}

TEST(CopyRuntimeDir, FirstErrorEndsTheCopy) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src", dst = tmp.path() / "dst";
  write_text(src / "file", "f");
  fs::create_directories(dst / "file" / "inside");  // a directory where the file must go
  Status s = copy_runtime_dir(src, dst);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_TRUE(fs::is_directory(dst / "file" / "inside"));

  Status missing = copy_runtime_dir(tmp.path() / "nothing", tmp.path() / "out");
  EXPECT_FALSE(missing.ok());
}

// The copy goes in the order of the source listing; what it replaced before the failing
// entry stays replaced, what comes after keeps its old content.
TEST(CopyRuntimeDir, AFailedCopyKeepsTheFilesReplacedBeforeIt) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src", dst = tmp.path() / "dst";
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    write_text(src / name, std::string("new ") + name);
    write_text(dst / name, std::string("old ") + name);
  }
  std::vector<std::string> order;
  for (const auto& entry : fs::directory_iterator(src)) order.push_back(entry.path().filename().string());
  ASSERT_EQ(order.size(), 6u);
  const std::string blocked = order[3];
  fs::remove(dst / blocked);
  fs::create_directories(dst / blocked / "inside");  // cannot be replaced by a file

  ASSERT_FALSE(copy_runtime_dir(src, dst).ok());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == blocked) continue;
    EXPECT_EQ(read_text(dst / order[i]), (i < 3 ? "new " : "old ") + order[i]) << i;
  }
  EXPECT_TRUE(fs::is_directory(dst / blocked / "inside"));
}

TEST(RemoveLegacyOpenssl, RemovesOnlyThatDirectory) {
  TempDir tmp;
  write_text(tmp.path() / "tools" / "openssl" / "a" / "b", "x");
  write_text(tmp.path() / "tools" / "python" / "python.exe", "x");
  ASSERT_TRUE(remove_legacy_openssl(tmp.path()).ok());
  EXPECT_FALSE(fs::exists(tmp.path() / "tools" / "openssl"));
  EXPECT_TRUE(fs::exists(tmp.path() / "tools" / "python" / "python.exe"));
  EXPECT_TRUE(remove_legacy_openssl(tmp.path()).ok());  // nothing there
}

class ManagedRuntime : public DataDirTest {
 protected:
  std::string missing_text() const {
    return "managed_runtime_missing: no bundled runtime found. Expected an installed runtime with Network/ under " +
           runtime_dir().string();
  }
};

TEST_F(ManagedRuntime, EnsureCopiesTheShippedRuntimeEveryTime) {
  const fs::path shipped = make_runtime(tmp.path() / "app" / "runtime", "v1");
  write_text(shipped / "tools" / "openssl" / "x", "legacy");
  write_text(runtime_dir() / "tools" / "openssl" / "y", "legacy already installed");

  Result<fs::path> r = ensure_managed_runtime_from(shipped);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, runtime_dir());
  EXPECT_EQ(read_text(runtime_dir() / "Network" / "vantorel"), "v1");
  EXPECT_FALSE(fs::exists(runtime_dir() / "tools" / "openssl"));
  EXPECT_EQ(installed_runtime_root(), runtime_dir());

  write_text(shipped / "Network" / "vantorel", "v2");
  ASSERT_TRUE(ensure_managed_runtime_from(shipped).ok());
  EXPECT_EQ(read_text(runtime_dir() / "Network" / "vantorel"), "v2");
}

TEST_F(ManagedRuntime, ShippedRuntimeThatIsTheManagedDirectory) {
  make_runtime(runtime_dir(), "in place");
  write_text(runtime_dir() / "tools" / "openssl" / "x", "legacy");
  Result<fs::path> r = ensure_managed_runtime_from(data_dir() / "." / "runtime");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_text(runtime_dir() / "Network" / "vantorel"), "in place");
  EXPECT_FALSE(fs::exists(runtime_dir() / "tools" / "openssl"));
}

TEST_F(ManagedRuntime, NothingInstalledNothingShipped) {
  EXPECT_EQ(installed_runtime_root(), std::nullopt);
  EXPECT_EQ(resolve_repo_root_from(std::nullopt).error(), "managed_runtime_not_found");
  EXPECT_EQ(prepare_repo_root_from(std::nullopt).error(), "managed_runtime_not_found");
  EXPECT_EQ(ensure_managed_runtime_from(std::nullopt).error(), missing_text());
  // A managed directory without Network/ is not installed.
  fs::create_directories(runtime_dir() / "tools");
  EXPECT_EQ(resolve_repo_root_from(std::nullopt).error(), "managed_runtime_not_found");
}

TEST_F(ManagedRuntime, InstalledButNothingShipped) {
  make_runtime(runtime_dir(), "installed");
  Result<fs::path> resolved = resolve_repo_root_from(std::nullopt);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(*resolved, runtime_dir());
  EXPECT_EQ(prepare_repo_root_from(std::nullopt).error(), missing_text());
}

TEST_F(ManagedRuntime, ResolveKeepsTheInstalledRuntimePrepareRefreshesIt) {
  const fs::path shipped = make_runtime(tmp.path() / "app" / "runtime", "shipped");
  make_runtime(runtime_dir(), "installed");
  ASSERT_TRUE(resolve_repo_root_from(shipped).ok());
  EXPECT_EQ(read_text(runtime_dir() / "Network" / "vantorel"), "installed");
  ASSERT_TRUE(prepare_repo_root_from(shipped).ok());
  EXPECT_EQ(read_text(runtime_dir() / "Network" / "vantorel"), "shipped");

  fs::remove_all(runtime_dir());
  Result<fs::path> r = resolve_repo_root_from(shipped);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, runtime_dir());
  EXPECT_EQ(read_text(runtime_dir() / "Network" / "vantorel"), "shipped");
}

TEST_F(ManagedRuntime, FindPython) {
  make_runtime(runtime_dir());
  EXPECT_EQ(find_python(runtime_dir()), (runtime_dir() / "tools" / "python" / "python.exe").string());
  write_text(runtime_dir() / "python" / "python.exe", "");
  EXPECT_EQ(find_python(runtime_dir()), (runtime_dir() / "python" / "python.exe").string());
  write_text(runtime_dir() / "tools" / "python" / "python3.exe", "");
  EXPECT_EQ(find_python(runtime_dir()), (runtime_dir() / "tools" / "python" / "python3.exe").string());
  write_text(runtime_dir() / "tools" / "python" / "python.exe", "");
  EXPECT_EQ(find_python(runtime_dir()), (runtime_dir() / "tools" / "python" / "python.exe").string());

  const fs::path other = make_runtime(tmp.path() / "other");
  EXPECT_EQ(find_python(other), "python3");  // POSIX stand-in for the system launcher
  write_text(other / "python" / "python.exe", "");
  EXPECT_EQ(find_python(other), (other / "python" / "python.exe").string());
}

// The installer is started in the root by a relative name: whatever the root's path holds,
// cmd's command line is the same fixed text, with nothing for cmd to expand or run.
TEST(InstallerCommand, WindowsCommandLineHoldsNoPath) {
  EXPECT_EQ(windows_installer_args(),
            (std::vector<std::string>{"/C", ".\\install-vantorel-windows.cmd", "-SkipDockerCheck"}));
  EXPECT_EQ(platform::windows_command_line("C:\\Windows\\System32\\cmd.exe", windows_installer_args()),
            "\"C:\\Windows\\System32\\cmd.exe\" /C .\\install-vantorel-windows.cmd -SkipDockerCheck");
}

// ---- command bodies through vantorel-cmd, run from a folder with a shipped runtime ------

struct CmdRun {
  int status = -1;
  std::string out;
};

class ShippedBesideExecutable : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    const fs::path built = fs::path(VANTOREL_BINARY_DIR) / "tools" / "vantorel-cmd";
    if (!fs::exists(built)) GTEST_SKIP() << "vantorel-cmd is not built";
    fs::create_directories(app_dir());
    fs::copy_file(built, app_dir() / "vantorel-cmd");
  }
  fs::path app_dir() const { return tmp.path() / "app"; }
  fs::path shipped() const { return app_dir() / "runtime"; }

  CmdRun run_cmd(const std::string& args) const {
    const std::string command = "'" + (app_dir() / "vantorel-cmd").string() + "' " + args + " 2>&1";
    CmdRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
  }
};

TEST_F(ShippedBesideExecutable, AppDefaultsInstallsTheShippedRuntime) {
  testing::copy_stand_in_runtime(shipped());
  const CmdRun r = run_cmd("app_defaults");
  ASSERT_EQ(r.status, 0) << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["repoRoot"], runtime_dir().string());
  EXPECT_EQ(j["orchestratorUrl"], kBuiltInOrchestratorUrl);
  EXPECT_EQ(j["nodeId"], read_text(data_dir() / "node-id.txt"));
  EXPECT_EQ(r.out.substr(0, 12), "{\"repoRoot\":");
  EXPECT_TRUE(fs::exists(runtime_dir() / "Network" / "vantorel"));
  EXPECT_TRUE(fs::exists(runtime_dir() / "tools" / "python" / "python.exe"));
}

TEST_F(ShippedBesideExecutable, AppDefaultsWithoutAnyRuntime) {
  const CmdRun r = run_cmd("app_defaults");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["repoRoot"], "");
}

TEST_F(ShippedBesideExecutable, InstallRuntimeRunsTheScriptInTheManagedRoot) {
  testing::copy_stand_in_runtime(shipped());
  CmdRun r = run_cmd("install_runtime '{\"repoRoot\":\"/ignored\"}'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\"Runtime pret\"\n");
  EXPECT_EQ(read_text(runtime_dir() / "stand-in.installer.log"), runtime_dir().string() + "\n-SkipDockerCheck\n");

  write_text(shipped() / "stand-in.installer-exit", "3");
  r = run_cmd("install_runtime '{\"repoRoot\":\"\"}'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "installer_failed: exit code: 3\n");

  fs::remove(shipped() / "install-vantorel-windows.cmd");
  fs::remove(runtime_dir() / "install-vantorel-windows.cmd");
  r = run_cmd("install_runtime '{\"repoRoot\":\"\"}'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "installer_not_found: " + (runtime_dir() / "install-vantorel-windows.cmd").string() + "\n");
}

// Shell metacharacters in the profile path are plain characters of the path.
TEST_F(ShippedBesideExecutable, InstallRuntimeUnderAPathWithMetacharacters) {
  const fs::path profile = tmp.path() / "a b&c;$(touch pwned)'%PATH%^(x)";
  env.set("APPDATA", profile.string());
  testing::copy_stand_in_runtime(shipped());
  const fs::path managed = profile / "VantorelNode" / "runtime";
  CmdRun r = run_cmd("install_runtime '{\"repoRoot\":\"\"}'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_text(managed / "stand-in.installer.log"), managed.string() + "\n-SkipDockerCheck\n");
  EXPECT_FALSE(fs::exists(app_dir() / "pwned"));
  EXPECT_FALSE(fs::exists(managed / "pwned"));
}

TEST_F(ShippedBesideExecutable, InstallRuntimeWithoutShippedRuntime) {
  CmdRun r = run_cmd("install_runtime '{\"repoRoot\":\"\"}'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "managed_runtime_not_found\n");
  make_runtime(runtime_dir());
  r = run_cmd("install_runtime '{\"repoRoot\":\"\"}'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "managed_runtime_missing: no bundled runtime found. Expected an installed runtime with Network/ under " +
                runtime_dir().string() + "\n");
}


// Installers racing: two processes (the first start's app_defaults of two programs) and
// two threads of this one install the shipped runtime at once, while a reader watches
// the managed runtime: on the first install the runtime is there whole or not at all,
// and on a refresh every file it opens is one whole copy, old or new. Every installer
// succeeds, one whole copy stays, and no temporary name is left behind.
class InstallRace : public ShippedBesideExecutable {
 protected:
  static constexpr std::size_t kFileBytes = 1 << 20;
  // Files big enough that a copy takes a while; each file's bytes tell its name and version.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) names.push_back("Network/part" + std::to_string(i) + ".bin");
    for (int i = 0; i < 8; ++i) names.push_back("tools/python/lib" + std::to_string(i) + ".bin");
    names.push_back("Network/vantorel");
    return names;
  }
  static std::string content(const std::string& name, char version) {
    std::string bytes(kFileBytes, version);
    bytes.replace(0, name.size(), name);
    return bytes;
  }
  void ship(char version) {
    for (const std::string& name : files()) write_text(shipped() / name, content(name, version));
  }

  // What a reader sees of the managed runtime at one moment; "" when all is well.
  std::string look(bool first_install, const std::string& versions) {
    const fs::path root = runtime_dir();
    std::error_code ec;
    if (first_install && !fs::exists(root / "Network", ec)) return "";
    for (const std::string& name : files()) {
      std::optional<std::string> bytes;
      std::ifstream in(root / name, std::ios::binary);
      if (!in) return "missing while Network/ is there: " + name;
      bytes = std::string(std::istreambuf_iterator<char>(in), {});
      bool whole = false;
      for (char v : versions) whole = whole || *bytes == content(name, v);
      if (!whole) return "partial " + name + " (" + std::to_string(bytes->size()) + " bytes)";
    }
    return "";
  }

  void race(bool first_install, const std::string& versions) {
    std::atomic<bool> done{false};
    std::string seen;
    std::thread reader([&] {
      while (!done.load() && seen.empty()) seen = look(first_install, versions);
    });
    std::vector<platform::Child> programs;
    for (int i = 0; i < 2; ++i) {
      platform::SpawnRequest request;
      request.program = app_dir() / "vantorel-cmd";
      request.args = {"app_defaults"};
      Result<platform::Child> child = platform::spawn(request);
      ASSERT_TRUE(child) << child.error();
      programs.push_back(std::move(*child));
    }
    std::vector<Result<fs::path>> results(2, Result<fs::path>(error(std::string("not run"))));
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&result, this] { result = ensure_managed_runtime_from(shipped()); });
    for (auto& t : threads) t.join();
    for (auto& program : programs) {
      const std::optional<std::uint32_t> status = program.wait_for(std::chrono::seconds(60));
      if (!status) (void)platform::kill_process_tree(program.pid());
      EXPECT_EQ(status, std::optional<std::uint32_t>(0));
    }
    done = true;
    reader.join();
    EXPECT_EQ(seen, "");
    for (const auto& result : results) EXPECT_TRUE(result.ok()) << result.error();
  }

  // Temporary names anywhere under the data directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
      if (entry.path().filename().string().find(".install-") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }
};

TEST_F(InstallRace, FirstInstallAndRefreshEndWithOneWholeCopy) {
  ship('a');
  race(true, "a");
  EXPECT_EQ(look(false, "a"), "");
  for (const std::string& name : files()) EXPECT_TRUE(fs::exists(runtime_dir() / name)) << name;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // A newer program ships another runtime; the node's own files stay.
  write_text(runtime_dir() / ".vantorel" / "node-app" / "service-config.env", "kept");
  ship('b');
  race(false, "ab");
  EXPECT_EQ(look(false, "b"), "");
  EXPECT_EQ(read_text(runtime_dir() / ".vantorel" / "node-app" / "service-config.env"), "kept");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// An installer killed while it built the runtime under its temporary name leaves that
// directory; the next install removes it (its process has gone) and installs whole.
TEST_F(ManagedRuntime, AnInstallerThatDiedLeavesNothingBehindAfterTheNextInstall) {
  const fs::path shipped = make_runtime(tmp.path() / "app" / "runtime", "v1");
  platform::SpawnRequest gone;
  gone.program = "/bin/true";
  Result<platform::Child> ended = platform::spawn(gone);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->wait_for(std::chrono::seconds(10)).has_value());
  const fs::path leftover = data_dir() / ("runtime.install-" + std::to_string(ended->pid()) + "-0");
  write_text(leftover / "Network" / "half", "x");
  const fs::path alive = data_dir() / ("runtime.install-" + std::to_string(platform::current_pid() + 0) + "-999");
  write_text(alive / "x", "ours: a name this process may still be using");
  ASSERT_TRUE(ensure_managed_runtime_from(shipped).ok());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_EQ(read_text(runtime_dir() / "Network" / "vantorel"), "v1");

  // A file half copied by a dead installer during a refresh goes the same way; names
  // that only look alike stay.
  const fs::path half = runtime_dir() / "Network" / ("vantorel.install-" + std::to_string(ended->pid()) + "-3");
  write_text(half, "v");
  for (const char* name : {"notes.install-x-1", "notes.install-12", "notes.install-12-1a"}) {
    write_text(runtime_dir() / "Network" / name, "a file of the runtime's own");
  }
  ASSERT_TRUE(ensure_managed_runtime_from(shipped).ok());
  EXPECT_FALSE(fs::exists(half));
  for (const char* name : {"notes.install-x-1", "notes.install-12", "notes.install-12-1a"}) {
    EXPECT_TRUE(fs::exists(runtime_dir() / "Network" / name)) << name;
  }
}

}  // namespace
}  // namespace vantorel::service
