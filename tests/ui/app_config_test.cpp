#include "node_app/ui/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "node_app/service/build_info.h"

namespace vantorel::ui {
namespace {

TEST(AppConfig, PackageAndWindow) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Vantorel Node");
  EXPECT_EQ(c.version, "0.2.17");
  EXPECT_EQ(c.version, service::kAppVersion);
  EXPECT_EQ(c.authors, "Vantorel");
  EXPECT_EQ(c.package_name, "vantorel-node");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "Vantorel Node");
  EXPECT_EQ(c.main_window.width, 1040);
  EXPECT_EQ(c.main_window.height, 760);
  EXPECT_EQ(c.main_window.min_width, 760);
  EXPECT_EQ(c.main_window.min_height, 620);
  EXPECT_TRUE(c.main_window.resizable);
  EXPECT_TRUE(c.main_window.decorated);
  EXPECT_TRUE(c.main_window.focused);
}

// Local storage lives under the identifier: it must keep three labels and never change.
TEST(AppConfig, IdentifierIsAFixedThreeLabelName) {
  const std::string_view id = app_config().identifier;
  EXPECT_EQ(id, "net.vantorel.node");
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
}

TEST(AppConfig, DefaultIconIsOpaque256Rgba) {
  const Icon icon = default_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  ASSERT_EQ(icon.rgba.size(), 262144u);
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
  // Real artwork, not one flat colour.
  EXPECT_NE(icon.rgba[0], icon.rgba[128 * 256 * 4 + 128 * 4 + 1]);
}

// The listed icon files exist, and the PNG holds the same 256 x 256 artwork header.
TEST(AppConfig, IconFilesAreShipped) {
  ASSERT_EQ(std::size(kIconFiles), 2u);
  EXPECT_EQ(kIconFiles[0], "icons/icon.ico");
  EXPECT_EQ(kIconFiles[1], "icons/icon.png");
  for (std::string_view file : kIconFiles) {
    std::ifstream in(std::string(VANTOREL_SOURCE_DIR "/node_app/ui/") + std::string(file), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 24u) << file;
    if (file.ends_with(".png")) {
      EXPECT_EQ(bytes[1], 'P');
      EXPECT_EQ((bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19]), 256);  // width
    } else {
      EXPECT_EQ(bytes[2], 1);  // icon resource
      EXPECT_EQ(bytes[6], 0);  // first image 256 wide
    }
  }
}

}  // namespace
}  // namespace vantorel::ui
