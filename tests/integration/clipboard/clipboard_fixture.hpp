#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "clipboard/png_codec.hpp"
#include "clipboard/x11_clipboard.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace zarn::test {

// A private Xvfb with DISPLAY pointing at it, `xclip` as the other application, and an
// observer connection used to wait (by XFixes event) until another owner has taken over.
class ClipboardFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts xclip as the CLIPBOARD owner offering `bytes` as `target`; returns when it owns it.
  void offer_with_xclip(const std::string& target, std::span<const std::uint8_t> bytes);
  void offer_text_with_xclip(const std::string& text, const std::string& target = "UTF8_STRING");
  // What xclip reads for `target`; fails the test when xclip does.
  std::string read_with_xclip(const std::string& target);
  std::vector<std::uint8_t> read_bytes_with_xclip(const std::string& target);
  CommandResult run_xclip_output(const std::string& target);
  // Starts a fresh server and points DISPLAY at it (the session moved to another X server).
  void replace_server();

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<clipboard::X11Clipboard> observer_;
  std::vector<ChildProcess> owners_;
  std::string temp_dir_;
  int files_ = 0;
};

clipboard::RgbaImage gradient_image(std::uint64_t width, std::uint64_t height, std::uint8_t seed = 0);
clipboard::RgbaImage noise_image(std::uint64_t width, std::uint64_t height, unsigned seed);

}  // namespace zarn::test
