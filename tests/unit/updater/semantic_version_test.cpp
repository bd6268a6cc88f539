#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/semantic_version.hpp"

namespace zarn::updater {
namespace {

// semver.org, item 11: each version ranks strictly below the next.
TEST(SemanticVersion, PrecedenceFollowsTheSemverOrgExamples) {
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
  };
  for (const auto& chain : chains) {
    for (std::size_t lower = 0; lower < chain.size(); ++lower) {
      for (std::size_t higher = lower + 1; higher < chain.size(); ++higher) {
        EXPECT_TRUE(is_newer_version(chain[higher], chain[lower])) << chain[higher] << " > " << chain[lower];
        EXPECT_FALSE(is_newer_version(chain[lower], chain[higher])) << chain[lower] << " < " << chain[higher];
      }
      EXPECT_FALSE(is_newer_version(chain[lower], chain[lower])) << chain[lower];
    }
  }
}

TEST(SemanticVersion, NewerVersionCases) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"v0.2.0", "0.1.18", true},
      {"0.1.18", "0.1.18", false},
      {"0.1.19", "0.1.18", true},
      {"0.1.18", "0.1.19", false},
      {"0.1.9", "0.1.18", false},          // numeric, not textual
      {"0.10.0", "0.9.99", true},
      {"vv0.1.19", "v0.1.18", true},        // every leading v goes
      {"V0.1.19", "0.1.18", false},         // only lower-case v
      {"0.1.19-beta.1", "0.1.18", true},
      {"0.1.18-beta.1", "0.1.18", false},   // a pre-release ranks below its release
      // Build metadata decides a tie: absent lowest, then identifier by identifier.
      {"0.1.18+build.2", "0.1.18", true},
      {"0.1.18", "0.1.18+build.2", false},
      {"0.1.18+build.10", "0.1.18+build.9", true},  // numeric identifiers numerically
      {"0.1.18+b", "0.1.18+9", true},               // text above numbers
      {"0.1.18+build.2.1", "0.1.18+build.2", true}, // longer list above its prefix
      {"0.1.18+build.B", "0.1.18+build.a", false},  // ASCII order: "B" < "a"
      {"0.1.18+0001", "0.1.18+1", false},           // numerically equal
      {"0.1.18-rc.1+b", "0.1.18", false},
      // Not semantic versions: never newer, whichever side.
      {"0.2", "0.1.18", false},
      {"0.2.0", "garbage", false},
      {"", "0.1.18", false},
      {"01.2.3", "0.1.18", false},
      {"1.2.3-01", "0.1.18", false},
      {"1.2.3-", "0.1.18", false},
      {"1.2.3+", "0.1.18", false},
      {"1.2.3-a..b", "0.1.18", false},
      {"1.2.3+a_b", "0.1.18", false},
      {" 1.2.3", "0.1.18", false},
      {"1.2.3.4", "0.1.18", false},
      {"18446744073709551616.0.0", "0.1.18", false},  // does not fit 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

TEST(SemanticVersion, ParsesEveryPart) {
  auto version = SemanticVersion::parse("18446744073709551615.0.7-alpha-1.0.x-y+001.exp-sha");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->major, 18446744073709551615ULL);
  EXPECT_EQ(version->minor, 0U);
  EXPECT_EQ(version->patch, 7U);
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"alpha-1", "0", "x-y"}));
  EXPECT_EQ(version->build, (std::vector<std::string>{"001", "exp-sha"}));
}

TEST(SemanticVersion, HugeNumericPreReleaseIdentifiersCompareByValue) {
  EXPECT_TRUE(is_newer_version("1.0.0-100000000000000000000000", "1.0.0-99999999999999999999999"));
  EXPECT_FALSE(is_newer_version("1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000"));
}

}  // namespace
}  // namespace zarn::updater
