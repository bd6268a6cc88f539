/*
 * Implements the clipboard test fixture: SetUp checks that Xvfb and xclip can be found, makes a
 * private temp directory, starts an Xvfb, points DISPLAY at it and opens an observer clipboard
 * connection. offer_with_xclip writes the bytes to a file in that directory, starts xclip as a
 * background owner and blocks on the observer's change counter until ownership has moved. The read
 * helpers run `xclip -o` through the server. TearDown and replace_server drop the xclip owners
 * before the server they depend on.
 */
#include "integration/clipboard/clipboard_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace zarn::test {
namespace {

// The shell's `command -v` prints nothing for a missing tool, so only an exact "yes\n" counts as
// found; the name is pasted into the shell command as it stands.
bool tool_available(const std::string& name) {
  return run_command({"sh", "-c", "command -v " + name + " >/dev/null && echo yes"}).output == "yes\n";
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace

// With CI=true a missing tool fails the test; otherwise it skips. Either way the loop stops at the
// first missing tool.
void ClipboardFixture::SetUp() {
  for (const char* tool : {"Xvfb", "xclip"}) {
    if (!tool_available(tool)) {
      if (in_ci()) FAIL() << tool << " is required";
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  // mkdtemp replaces the XXXXXX in place, so `pattern` holds the created directory's path
  // afterwards.
  char pattern[] = "/tmp/zarn-clipboard-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  temp_dir_ = pattern;
  // DISPLAY is set before X11Clipboard::open, which is given no display here, and XAUTHORITY is
  // removed from this process's environment.
  server_ = std::make_unique<XvfbServer>();
  ::setenv("DISPLAY", server_->display().c_str(), 1);
  ::unsetenv("XAUTHORITY");
  // The observer is a separate connection; it is used only for change_count and wait_for_change.
  auto observer = clipboard::X11Clipboard::open();
  ASSERT_TRUE(observer.ok()) << observer.error().render();
  observer_ = std::move(*observer);
}

// Owners and the observer are released before the server they talk to, and the offer files are
// removed last.
void ClipboardFixture::TearDown() {
  owners_.clear();
  observer_.reset();
  server_.reset();
  if (!temp_dir_.empty()) std::filesystem::remove_all(temp_dir_);
}

void ClipboardFixture::offer_with_xclip(const std::string& target, std::span<const std::uint8_t> bytes) {
  // files_ gives each offer its own file, e.g. offer-0, offer-1, so a new offer never overwrites a
  // file an earlier xclip was given.
  std::string path = temp_dir_ + "/offer-" + std::to_string(files_++);
  {
    // The inner scope closes the stream, so every byte is on disk before xclip is started.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The count is taken before xclip starts, so an ownership change that happens quickly is still
  // seen as newer than `seen`.
  std::uint64_t seen = observer_->change_count();
  // /dev/null becomes xclip's stdout and stderr; the fixture's own descriptor is closed once start
  // returns.
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  owners_.push_back(ChildProcess::start(
      {"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", path},
      {{"DISPLAY", server_->display()}, {"XAUTHORITY", std::nullopt}}, devnull, devnull));
  ::close(devnull);
  // Returns only after the observer saw a change past `seen`, or fails after 10 seconds.
  ASSERT_GT(observer_->wait_for_change(seen, std::chrono::seconds(10)), seen) << "xclip did not take the clipboard";
}

void ClipboardFixture::offer_text_with_xclip(const std::string& text, const std::string& target) {
  offer_with_xclip(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

CommandResult ClipboardFixture::run_xclip_output(const std::string& target) {
  return server_->run({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

// EXPECT rather than ASSERT, so the output is still returned after a failed xclip.
std::string ClipboardFixture::read_with_xclip(const std::string& target) {
  auto result = run_xclip_output(target);
  EXPECT_EQ(result.exit_status, 0) << "xclip -o -t " << target;
  return result.output;
}

std::vector<std::uint8_t> ClipboardFixture::read_bytes_with_xclip(const std::string& target) {
  std::string out = read_with_xclip(target);
  return {out.begin(), out.end()};
}

// Reassigning server_ destroys the old server after its xclip owners are cleared; temp_dir_ and
// the earlier XAUTHORITY removal are kept.
void ClipboardFixture::replace_server() {
  owners_.clear();
  server_ = std::make_unique<XvfbServer>();
  ::setenv("DISPLAY", server_->display().c_str(), 1);
  auto observer = clipboard::X11Clipboard::open();
  ASSERT_TRUE(observer.ok()) << observer.error().render();
  observer_ = std::move(*observer);
}

// Bytes are R, G, B, A per pixel and wrap mod 256; e.g. x=3, y=2, seed=0 gives (3, 6, 0, 133).
clipboard::RgbaImage gradient_image(std::uint64_t width, std::uint64_t height, std::uint8_t seed) {
  clipboard::RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.bytes[(y * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x + seed);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x * y) >> 4);
      p[3] = static_cast<std::uint8_t>(128 + ((x + y) & 127));
    }
  }
  return image;
}

// Each byte is the low 8 bits of one mt19937 draw, so the same seed always gives the same image,
// and it hardly compresses.
clipboard::RgbaImage noise_image(std::uint64_t width, std::uint64_t height, unsigned seed) {
  clipboard::RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  std::mt19937 random(seed);
  for (auto& b : image.bytes) b = static_cast<std::uint8_t>(random());
  return image;
}

}  // namespace zarn::test
