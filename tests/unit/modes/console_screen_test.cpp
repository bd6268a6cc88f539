#include <gtest/gtest.h>

#include "modes/console_mode.hpp"

namespace zarn::modes {
namespace {

// Width in terminal columns: every code point of these texts is one column.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

TEST(ConsoleScreen, BannerFrameIsFortySixColumnsInside) {
  std::string banner = console_banner();
  EXPECT_EQ(banner,
            "\n  ╔══════════════════════════════════════════════╗\n"
            "  ║        Zarn Support · Host Agent             ║\n"
            "  ╚══════════════════════════════════════════════╝\n\n");
  std::size_t start = 1;
  for (int line = 0; line < 3; ++line) {
    std::size_t end = banner.find('\n', start);
    EXPECT_EQ(columns(banner.substr(start, end - start)), 2U + 1U + 46U + 1U) << line;
    start = end + 1;
  }
}

TEST(ConsoleScreen, StartBlockAndClear) {
  std::string rule = "  ──────────────────────────────────────────────\n";
  EXPECT_EQ(console_start_block(), rule +
                                       "  Starting agent... (keep this window open)\n"
                                       "  The agent will listen for remote support\n"
                                       "  sessions from your IT team.\n" +
                                       rule + "\n");
  EXPECT_EQ(console_clear_sequence(), "\x1b[2J\x1b[H");
}

TEST(ConsoleScreen, PromptNeedsTerminalsAndNoNonInteractiveFlag) {
  agent::Args args;
  args.non_interactive = true;
  EXPECT_FALSE(can_prompt(args));
}

}  // namespace
}  // namespace zarn::modes
