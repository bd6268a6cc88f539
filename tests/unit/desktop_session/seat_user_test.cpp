/*
 * Checks reading the active user of a seat from logind's seat state text: ACTIVE_UID is taken from
 * its key=value lines, and the file reader gives nullopt for a missing file.
 */
#include "desktop_session/seat_user.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

namespace zarn::desktop_session {
namespace {

TEST(SeatUser, ReadsTheActiveUidFromLogindsSeatState) {
  struct Case {
    const char* text;
    std::optional<uid_t> uid;
  };
  // An empty or non-numeric value gives nullopt, while a final line without a newline and uid 0
  // are still read.
  const Case cases[] = {
      {"# This is private data. Do not parse.\nIS_SEAT0=1\nACTIVE=3\nACTIVE_UID=1000\nSESSIONS=3 c1\nUIDS=1000 120\n", 1000},
      {"IS_SEAT0=1\nCAN_GRAPHICAL=1\n", std::nullopt},  // nobody active
      {"ACTIVE_UID=\n", std::nullopt},
      {"ACTIVE_UID=10x0\n", std::nullopt},
      {"UIDS=1000\nACTIVE_UID=0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_active_seat_uid(c.text), c.uid) << c.text;

  test::TempDir dir("seat");
  test::write_text(dir.path() / "seat0", "ACTIVE=2\nACTIVE_UID=1001\n");
  EXPECT_EQ(active_seat_uid(dir.path() / "seat0"), uid_t{1001});
  EXPECT_EQ(active_seat_uid(dir.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace zarn::desktop_session
