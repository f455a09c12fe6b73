#include "node_app/update/version.h"

#include <gtest/gtest.h>

namespace vantorel::update {
namespace {

struct Row {
  const char* a;
  const char* b;
  int expected;  // sign of compare_versions(a, b)
};

int sign(int v) { return (v > 0) - (v < 0); }

const Row kRows[] = {
    {"1.2", "1.2.0", 0},
    {"1.2.0.0", "1.2", 0},
    {"1.10", "1.9", 1},
    {"0.3", "0.2.99", 1},
    {"v1.2.3", "1.2.3", 0},
    {"vv1.0", "1.0", 0},
    {" 1.2.3 ", "1.2.3", 0},
    {"V1.2.3", "0.2.3", 0},
    {"1.2.x", "1.2.0", 0},
    {"+1.2", "1.2", 0},
    {"1.0.0+build", "1.0.0", 0},
    {"18446744073709551616", "0", 0},
    {"", "0", 0},
    {"1.2.3-rc1", "1.2.3", -1},
    {"1.2.3-", "1.2.3", 0},
    {"1.2.3-rc.2", "1.2.3-rc.10", -1},
    {"1.2.3-alpha", "1.2.3-beta", -1},
    {"1.2.3-1", "1.2.3-alpha", -1},
    {"1.2.3-rc.1", "1.2.3-rc", -1},
    {"1.2.3-rc.x", "1.2.3-rc", 1},
    {"1.2.3-rc", "1.2.3-rc.", 0},
    {"1.2.3-RC", "1.2.3-rc", -1},
    {"1.2.3-01", "1.2.3-1", 0},
    {"1.0-rc-1", "1.0-rc", 1},
};

TEST(VersionOrder, EachRowAndItsSwap) {
  for (const Row& r : kRows) {
    EXPECT_EQ(sign(compare_versions(r.a, r.b)), r.expected) << "'" << r.a << "' vs '" << r.b << "'";
    EXPECT_EQ(sign(compare_versions(r.b, r.a)), -r.expected) << "'" << r.b << "' vs '" << r.a << "'";
  }
}

TEST(VersionOrder, ParsedPieces) {
  const ParsedVersion v = parse_version("\t vv01.2..18446744073709551615-rc-1.x\n");
  EXPECT_EQ(v.components, (std::vector<std::uint64_t>{1, 2, 0, 18446744073709551615ull}));
  EXPECT_EQ(v.suffix, "rc-1.x");
  EXPECT_EQ(parse_version("").components, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(sign(compare_versions("0.2.18", "0.2.17")), 1);
  EXPECT_EQ(sign(compare_versions("0.2.17-beta", "0.2.17")), -1);
}

}  // namespace
}  // namespace vantorel::update
