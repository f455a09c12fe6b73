#include "node_app/update/update_status.h"

#include <gtest/gtest.h>

#include "node_app/service/build_info.h"
#include "node_app/update/update_service.h"
#include "tests/service/data_dir_fixture.h"

namespace vantorel::update {
namespace {

using vantorel::testing::read_text;
using vantorel::testing::write_text;

UpdateStatus sample() {
  UpdateStatus s = default_update_status();
  s.latest_version = "1.0.0";
  s.latest_build = "b\"uild";
  s.latest_content_id = std::string(64, 'a');
  s.state = "available";
  s.update_available = true;
  s.automatic = false;
  s.last_checked_utc = "2026-12-17T04:06:39Z";
  s.error = "line\nbreak";
  s.check_interval_seconds = 18446744073709551615ull;
  return s;
}

TEST(UpdateStatusRecord, DefaultsAndBothWrittenForms) {
  const UpdateStatus d = default_update_status();
  const std::string build(service::kBuildId);
  EXPECT_EQ(update_status_to_json(d),
            "{\"currentVersion\":\"0.2.17\",\"currentChannel\":\"prod\",\"currentBuild\":\"" + build +
                "\",\"latestVersion\":\"\",\"latestBuild\":\"\",\"latestContentId\":\"\",\"state\":\"unknown\","
                "\"updateAvailable\":false,\"automatic\":true,\"lastCheckedUtc\":\"\",\"error\":\"\","
                "\"checkIntervalSeconds\":21600}");
  EXPECT_EQ(update_status_to_file_text(d),
            "{\n  \"currentVersion\": \"0.2.17\",\n  \"currentChannel\": \"prod\",\n  \"currentBuild\": \"" + build +
                "\",\n  \"latestVersion\": \"\",\n  \"latestBuild\": \"\",\n  \"latestContentId\": \"\",\n"
                "  \"state\": \"unknown\",\n  \"updateAvailable\": false,\n  \"automatic\": true,\n"
                "  \"lastCheckedUtc\": \"\",\n  \"error\": \"\",\n  \"checkIntervalSeconds\": 21600\n}");
  for (const std::string& text : {update_status_to_json(sample()), update_status_to_file_text(sample())})
    EXPECT_EQ(decode_update_status(text), sample()) << text;
}

// Ten required members (no latestBuild / latestContentId), as stored by an older program.
const std::string kTenKeys =
    R"("currentVersion":"0.1.0","currentChannel":"prod","currentBuild":"x","latestVersion":"",)"
    R"("state":"current","updateAvailable":false,"automatic":true,"lastCheckedUtc":"","error":"",)"
    R"("checkIntervalSeconds":15)";

TEST(UpdateStatusRecord, DecodingTable) {
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"{" + kTenKeys + "}", true},
      {" \t\r\n{" + kTenKeys + "}\r\n\t ", true},
      {"{" + kTenKeys + R"(,"extra":{"deep":[1,2]}})", true},
      {R"(["0.1.0","prod","x","","","","current",false,true,"","",15])", true},
      {R"(["0.1.0","prod","x","","","","current",false,true,"",""])", false},
      {"{" + kTenKeys + R"(,"state":"current"})", false},
      {"{" + kTenKeys + "} x", false},
      {"{" + kTenKeys + "}{}", false},
      {"{" + kTenKeys + "}\f", false},
      {R"({"currentVersion":"0.1.0","currentChannel":"prod","currentBuild":"x","latestVersion":"",)"
       R"("state":"current","updateAvailable":false,"automatic":true,"lastCheckedUtc":"",)"
       R"("checkIntervalSeconds":15})",
       false},  // no error
      {R"({"currentVersion":null,)" + kTenKeys.substr(kTenKeys.find(",") + 1) + "}", false},
      {"{" + kTenKeys.substr(0, kTenKeys.find("15")) + "-1}", false},
      {"{" + kTenKeys.substr(0, kTenKeys.find("15")) + "15.0}", false},
      {"{" + kTenKeys.substr(0, kTenKeys.find("15")) + "18446744073709551616}", false},
      {"{" + kTenKeys.substr(0, kTenKeys.find("false")) + "0" + kTenKeys.substr(kTenKeys.find("false") + 5) + "}",
       false},
      {"\"text\"", false},
      {"", false},
      {"{" + kTenKeys.substr(0, kTenKeys.find("prod")) + "pr\xff\"" + kTenKeys.substr(kTenKeys.find("prod") + 5) + "}",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_update_status(c.text).has_value(), c.readable) << c.text;
  const std::optional<UpdateStatus> old = decode_update_status("{" + kTenKeys + "}");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->current_version, "0.1.0");
  EXPECT_EQ(old->latest_build, "");
  EXPECT_EQ(old->latest_content_id, "");
  EXPECT_EQ(old->check_interval_seconds, 15u);
}

using UpdateStatusFile = service::testing::DataDirTest;

TEST_F(UpdateStatusFile, StoredRecordElseDefaultsWrittenWhole) {
  const fs::path file = data_dir() / "update-status.json";
  EXPECT_EQ(update_status(), default_update_status());
  write_update_status(sample());
  EXPECT_EQ(read_text(file), update_status_to_file_text(sample()));
  EXPECT_EQ(update_status(), sample());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  write_text(file, "{" + kTenKeys + "} x");
  EXPECT_EQ(update_status(), default_update_status());
  write_text(file, "{" + kTenKeys + "}");
  EXPECT_EQ(update_status().current_version, "0.1.0");
}

TEST(UpdateLoop, PauseBetweenChecks) {
  const std::pair<std::uint64_t, std::uint64_t> rows[] = {
      {0, 15}, {15, 15}, {16, 16}, {21600, 21600}, {604800, 604800}, {604801, 604800},
      {18446744073709551615ull, 604800}};
  for (auto [interval, pause] : rows) {
    UpdateStatus s = default_update_status();
    s.check_interval_seconds = interval;
    EXPECT_EQ(update_loop_pause_seconds(s), pause) << interval;
  }
}

}  // namespace
}  // namespace vantorel::update
