#include "node_app/service/config.h"

#include <gtest/gtest.h>

#include "data_dir_fixture.h"
#include "node_app/service/paths.h"

namespace vantorel::service {
namespace {

using testing::DataDirTest;
using testing::read_text;
using testing::write_text;

nlohmann::json page_config() {
  return nlohmann::json::parse(
      R"({"repoRoot":"C:\\r","orchestratorUrl":"http://o:46100","advertiseHost":"","nodeId":"n","reputationScore":7})");
}

TEST(NodeConfigFromInvoke, ObjectAndArrayDecode) {
  nlohmann::json obj = page_config();
  obj["extra"] = nlohmann::json::array({1, 2});
  Result<NodeConfig> c = node_config_from_invoke(obj);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(*c, (NodeConfig{"C:\\r", "http://o:46100", "", "n", 7}));

  Result<NodeConfig> a = node_config_from_invoke(nlohmann::json::parse(R"(["r","u","h","id",65535])"));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, (NodeConfig{"r", "u", "h", "id", 65535}));
}

TEST(NodeConfigFromInvoke, DecoderMessages) {
  struct Row {
    std::string json;
    std::string message;
  };
  auto with = [](const char* key, const char* value) {
    nlohmann::json o = page_config();
    if (value) o[key] = nlohmann::json::parse(value);
    else o.erase(key);
    return o.dump();
  };
  const Row rows[] = {
      {with("reputationScore", nullptr), "missing field `reputationScore`"},
      {with("repoRoot", nullptr), "missing field `repoRoot`"},
      {with("reputationScore", "100.5"), "invalid type: floating point `100.5`, expected u16"},
      {with("reputationScore", "1e2"), "invalid type: floating point `100.0`, expected u16"},
      {with("reputationScore", R"("100")"), "invalid type: string \"100\", expected u16"},
      {with("reputationScore", "null"), "invalid type: null, expected u16"},
      {with("reputationScore", "65536"), "invalid value: integer `65536`, expected u16"},
      {with("reputationScore", "-1"), "invalid value: integer `-1`, expected u16"},
      {with("nodeId", "5"), "invalid type: integer `5`, expected a string"},
      {with("nodeId", "true"), "invalid type: boolean `true`, expected a string"},
      {with("advertiseHost", "[]"), "invalid type: sequence, expected a string"},
      // Type errors in ascending key order come before missing fields.
      {R"({"reputationScore":"x","advertiseHost":1})", "invalid type: integer `1`, expected a string"},
      {R"({"reputationScore":1})", "missing field `repoRoot`"},
      {R"({"nodeId":"n","reputationScore":1,"repoRoot":"r"})", "missing field `orchestratorUrl`"},
      {R"("text")", "invalid type: string \"text\", expected struct NodeConfig"},
      {"42", "invalid type: integer `42`, expected struct NodeConfig"},
      {"null", "invalid type: null, expected struct NodeConfig"},
      {R"(["r","u","h"])", "invalid length 3, expected struct NodeConfig with 5 elements"},
      {R"([])", "invalid length 0, expected struct NodeConfig with 5 elements"},
      {R"(["r","u","h","i",1,2])", "invalid length 6, expected fewer elements in array"},
      {R"(["r",2,"h","i",1,2])", "invalid type: integer `2`, expected a string"},
  };
  for (const Row& row : rows) {
    Result<NodeConfig> c = node_config_from_invoke(nlohmann::json::parse(row.json));
    ASSERT_FALSE(c.ok()) << row.json;
    EXPECT_EQ(c.error(), row.message) << row.json;
  }
}

TEST(ParseServiceConfig, ReadingRules) {
  const fs::path root = "/data/runtime";
  struct Row {
    std::string text;
    NodeConfig expected;
  };
  const NodeConfig d{"/data/runtime", std::string(kBuiltInOrchestratorUrl), "", std::string(kDefaultNodeId), 100};
  auto with = [&](auto f) {
    NodeConfig c = d;
    f(c);
    return c;
  };
  const Row rows[] = {
      {"", d},
      {"repo_root=/x\r\norchestrator_url=http://a\r\nadvertise_host=h\r\nnode_id=n\r\nreputation_score=5\r\n",
       {"/x", "http://a", "h", "n", 5}},
      {"reputation_score=+42\n", with([](NodeConfig& c) { c.reputation_score = 42; })},
      {"reputation_score=0042", with([](NodeConfig& c) { c.reputation_score = 42; })},
      {"reputation_score=70000\n", d},
      {"reputation_score=-5\n", d},
      {"reputation_score=\n", d},
      {"reputation_score= 42\n", d},
      {"reputation_score=7\nreputation_score=x\n", with([](NodeConfig& c) { c.reputation_score = 7; })},
      {" node_id=a\nNODE_ID=b\nnode_id =c\n", d},
      {"node_id=a\nnode_id=b\n", with([](NodeConfig& c) { c.node_id = "b"; })},
      {"orchestrator_url=http://h/p?a=b=c\n", with([](NodeConfig& c) { c.orchestrator_url = "http://h/p?a=b=c"; })},
      {"advertise_host= spaced \n", with([](NodeConfig& c) { c.advertise_host = " spaced "; })},
      {"no equals sign\nnode_id=z", with([](NodeConfig& c) { c.node_id = "z"; })},
      // A last line without line end keeps its carriage return.
      {"node_id=z\r", with([](NodeConfig& c) { c.node_id = "z\r"; })},
      {"mesh_key=secret\n", d},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_service_config(row.text, root), row.expected) << row.text;
}

class ServiceConfigStore : public DataDirTest {};

TEST_F(ServiceConfigStore, WriteThenReadBack) {
  const fs::path root = tmp.path() / "root";
  const NodeConfig written{"ignored", "https://o.example/orchestrator", "10.0.0.2", "node-1", 0};
  ASSERT_TRUE(save_service_config(root, written).ok());
  EXPECT_EQ(read_text(node_app_path(root, "service-config.env")),
            "repo_root=" + root.string() +
                "\norchestrator_url=https://o.example/orchestrator\nadvertise_host=10.0.0.2\nnode_id=node-1\n"
                "reputation_score=0\n");
  EXPECT_EQ(read_text(data_dir() / "repo-root.txt"), root.string());
  Result<NodeConfig> back = read_service_config(root);
  ASSERT_TRUE(back.ok()) << back.error();
  NodeConfig expected = written;
  expected.repo_root = root.string();
  EXPECT_EQ(*back, expected);

  remove_repo_root_file();
  EXPECT_FALSE(fs::exists(data_dir() / "repo-root.txt"));
  remove_repo_root_file();  // missing: nothing happens
  EXPECT_TRUE(read_service_config(root).ok());  // the store stays
}

#ifndef _WIN32
// The store holds the mesh key: it and the data directory are the user's alone, also
// when an earlier version left them open.
TEST_F(ServiceConfigStore, StoreAndDataDirectoryArePrivate) {
  const fs::path root = data_dir() / "runtime";
  const fs::path store = node_app_path(root, "service-config.env");
  write_text(store, "node_id=old\n");
  fs::permissions(store, fs::perms(0644));
  fs::permissions(data_dir(), fs::perms(0755));
  ASSERT_TRUE(save_service_config(root, NodeConfig{"", "http://o", "", "n", 1}).ok());
  EXPECT_EQ(fs::status(store).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(data_dir()).permissions(), fs::perms(0700));
  EXPECT_EQ(read_service_config(root)->node_id, "n");
  // Nothing else is left beside the store.
  EXPECT_EQ(std::distance(fs::directory_iterator(store.parent_path()), fs::directory_iterator()), 1);
}
#endif

TEST_F(ServiceConfigStore, UnreadableStoreIsAnError) {
  const fs::path root = tmp.path() / "root";
  EXPECT_FALSE(read_service_config(root).ok());
  write_text(node_app_path(root, "service-config.env"), "node_id=\xff\xfe\n");
  Result<NodeConfig> c = read_service_config(root);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "stream did not contain valid UTF-8");
  write_text(node_app_path(root, "service-config.env"), "node_id=a\n" + std::string(64 * 1024, '#'));
  Result<NodeConfig> large = read_service_config(root);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "file_too_large: more than 65536 bytes");
}

// A line end inside a setting would add or replace store lines (an injected repo_root or
// mesh key); such a value is refused and nothing is written.
TEST_F(ServiceConfigStore, ControlCharactersAreRefusedBeforeWriting) {
  const fs::path root = tmp.path() / "root";
  struct Row {
    NodeConfig config;
    std::string key;
  };
  const Row rows[] = {
      {{"", "http://o\nmesh_key=stolen", "", "n", 1}, "orchestrator_url"},
      {{"", "http://o", "h\r", "n", 1}, "advertise_host"},
      {{"", "http://o", "h", "a\tb", 1}, "node_id"},
      {{"", "http://o", "h", std::string("a\0b", 3), 1}, "node_id"},
      {{"", "http://o", "h", "a\x7f", 1}, "node_id"},
      {{"", "http://o", "h", "a\xc2\x85", 1}, "node_id"},  // U+0085 NEXT LINE
  };
  for (const Row& row : rows) {
    Status s = save_service_config(root, row.config);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "service_config_invalid_value: " + row.key + " holds a control character");
  }
  Status s = save_service_config(tmp.path() / "bad\nroot", NodeConfig{"", "http://o", "", "n", 1});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "service_config_invalid_value: repo_root holds a control character");
  EXPECT_FALSE(fs::exists(node_app_dir(root)));
  EXPECT_FALSE(fs::exists(data_dir() / "repo-root.txt"));
  // Other Unicode text is fine.
  EXPECT_TRUE(save_service_config(root, NodeConfig{"", "http://o", "", "n\xc3\xa9", 1}).ok());
}

TEST_F(ServiceConfigStore, MarkerFailureKeepsTheStore) {
  const fs::path root = tmp.path() / "root";
  write_text(tmp.path() / "appdata", "a file where the data directory must go");
  Status s = save_service_config(root, NodeConfig{"", "http://o", "", "n", 1});
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(read_service_config(root).ok());
}

TEST_F(ServiceConfigStore, MeshKeyDefaultsAndSurvivesActivation) {
  const fs::path root = tmp.path() / "root";
  EXPECT_EQ(mesh_key(root), "trial-net");
  ASSERT_TRUE(save_service_config(root, NodeConfig{"", "http://o", "", "n", 1}).ok());
  EXPECT_EQ(mesh_key(root), "trial-net");

  const fs::path store = node_app_path(root, "service-config.env");
  write_text(store, read_text(store) + "mesh_key=first\r\nmesh_key=private-net\r\n");
  EXPECT_EQ(mesh_key(root), "private-net");
  ASSERT_TRUE(save_service_config(root, NodeConfig{"", "http://o2", "", "n", 1}).ok());
  EXPECT_EQ(mesh_key(root), "private-net");
  EXPECT_EQ(read_service_config(root)->orchestrator_url, "http://o2");
  EXPECT_EQ(read_text(store).find("first"), std::string::npos);

  write_text(store, "mesh_key=\n");
  EXPECT_EQ(mesh_key(root), "trial-net");
}

TEST(SanitizeNodeId, Rules) {
  const std::pair<std::string, std::string> rows[] = {
      {"  Mon PC \xc3\xa9  ", "Mon-PC"},
      {"node_1.a-b", "node_1.a-b"},
      {"---", "vantorel-desktop-node"},
      {"", "vantorel-desktop-node"},
      {" \t\xe3\x80\x80", "vantorel-desktop-node"},  // ideographic space is white space
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(63, 'a') + "+b", std::string(63, 'a') + "-"},  // trimmed before the cut
      {"VANTOREL-DESKTOP-NODE", "VANTOREL-DESKTOP-NODE"},
      {"a\xe2\x82\xac" "b", "a-b"},  // one character of three bytes gives one "-"
      {"a\xff" "b", "a-b"},
      {"/etc/passwd", "etc-passwd"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(sanitize_node_id(in), out) << in;
}

class NodeIdentity : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    env.unset("COMPUTERNAME");
    env.unset("HOSTNAME");
  }
  fs::path id_file() const { return data_dir() / "node-id.txt"; }
};

TEST_F(NodeIdentity, DefaultIdGivesTheMachineIdCreatedOnce) {
  env.set("COMPUTERNAME", "DESK 01");
  const std::string id = resolve_node_id("vantorel-desktop-node");
  ASSERT_EQ(id.rfind("vantorel-DESK-01-", 0), 0u) << id;
  const std::string digits = id.substr(std::string("vantorel-DESK-01-").size());
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << id;
  EXPECT_EQ(read_text(id_file()), id);
  EXPECT_EQ(resolve_node_id("   "), id);
  EXPECT_EQ(load_or_create_node_id(), id);
  EXPECT_EQ(resolve_node_id("my-node"), "my-node");
  EXPECT_EQ(resolve_node_id("Vantorel-Desktop-Node"), "Vantorel-Desktop-Node");
}

TEST_F(NodeIdentity, HostFallbacks) {
  env.set("HOSTNAME", "");
  EXPECT_EQ(load_or_create_node_id().rfind("vantorel--", 0), 0u);  // an empty host is used as it is
  fs::remove(id_file());
  env.unset("HOSTNAME");
  EXPECT_EQ(load_or_create_node_id().rfind("vantorel-desktop-", 0), 0u);
}

TEST_F(NodeIdentity, StoredFileIsSanitisedOrReplaced) {
  write_text(id_file(), "  my-id \r\n");
  EXPECT_EQ(load_or_create_node_id(), "my-id");
  EXPECT_EQ(read_text(id_file()), "  my-id \r\n");  // not rewritten

  write_text(id_file(), "vantorel-desktop-node");
  const std::string id = load_or_create_node_id();
  EXPECT_NE(id, "vantorel-desktop-node");
  EXPECT_EQ(read_text(id_file()), id);
}

TEST(ValidateOrchestratorUrl, Codes) {
  const std::pair<std::string, std::string> ok_rows[] = {
      {"  https://o.example.net///  ", "https://o.example.net"},
      {"http://h:46100/api/", "http://h:46100/api"},
      {"http://h:46100/a b", "http://h:46100/a b"},
      {"https://h/orchestrator", "https://h/orchestrator"},
  };
  for (const auto& [in, out] : ok_rows) {
    Result<std::string> r = validate_orchestrator_url(in);
    ASSERT_TRUE(r.ok()) << in << ": " << r.error();
    EXPECT_EQ(*r, out);
  }
  const std::pair<std::string, std::string> bad_rows[] = {
      {"", "orchestrator_url_missing"},
      {" / // ", "orchestrator_url_invalid_scheme"},
      {"///", "orchestrator_url_missing"},
      {"http://", "orchestrator_url_invalid_scheme"},
      {"HTTP://h", "orchestrator_url_invalid_scheme"},
      {"ftp://h", "orchestrator_url_invalid_scheme"},
      {"h:46100", "orchestrator_url_invalid_scheme"},
      {"http:///path", "orchestrator_url_invalid_host"},
      {"http://a b/path", "orchestrator_url_invalid_host"},
      {"http://a\xc2\xa0" "b", "orchestrator_url_invalid_host"},
  };
  for (const auto& [in, code] : bad_rows) {
    Result<std::string> r = validate_orchestrator_url(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error(), code) << in;
  }
}

TEST(DefaultNodeConfig, BuiltInValues) {
  const NodeConfig c = default_node_config("/some/root");
  EXPECT_EQ(c.repo_root, "/some/root");
  EXPECT_EQ(c.orchestrator_url, kBuiltInOrchestratorUrl);
  EXPECT_TRUE(c.orchestrator_url.starts_with("https://"));
  EXPECT_TRUE(c.orchestrator_url.ends_with("/orchestrator"));
  EXPECT_EQ(c.advertise_host, detect_local_ip().value_or("127.0.0.1"));
  EXPECT_EQ(c.node_id, "vantorel-desktop-node");
  EXPECT_EQ(c.reputation_score, 100);
}

TEST(AppDefaultsJson, KeysInOrder) {
  EXPECT_EQ(app_defaults_to_json({"C:\\r\"", "10.0.0.1", "https://o", "id"}),
            R"({"repoRoot":"C:\\r\"","advertiseHost":"10.0.0.1","orchestratorUrl":"https://o","nodeId":"id"})");
}

class AppDefaultsCommand : public DataDirTest {};

TEST_F(AppDefaultsCommand, NoRuntimeAnywhere) {
  const AppDefaults d = app_defaults();
  EXPECT_EQ(d.repo_root, "");
  EXPECT_EQ(d.advertise_host, detect_local_ip().value_or("127.0.0.1"));
  EXPECT_EQ(d.orchestrator_url, kBuiltInOrchestratorUrl);
  EXPECT_EQ(d.node_id, load_or_create_node_id());
}

TEST_F(AppDefaultsCommand, StoredSettingsOfTheInstalledRuntime) {
  fs::create_directories(runtime_dir() / "Network");
  ASSERT_TRUE(save_service_config(runtime_dir(), NodeConfig{"", "http://stored/", "9.9.9.9", "vantorel-desktop-node", 3})
                  .ok());
  const AppDefaults d = app_defaults();
  EXPECT_EQ(d.repo_root, runtime_dir().string());
  EXPECT_EQ(d.orchestrator_url, "http://stored/");  // exactly as stored
  EXPECT_EQ(d.node_id, load_or_create_node_id());   // the default id resolved
  EXPECT_EQ(d.advertise_host, detect_local_ip().value_or("127.0.0.1"));

  ASSERT_TRUE(save_service_config(runtime_dir(), NodeConfig{"", "http://s", "", " my node ", 3}).ok());
  EXPECT_EQ(app_defaults().node_id, "my-node");
}

}  // namespace
}  // namespace vantorel::service
