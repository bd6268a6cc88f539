#include "service/autostart_entry.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace zarn::service {
namespace {

TEST(DesktopExecQuote, EscapesInTheGivenOrder) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {"/opt/a b/$HOME/agent", R"("/opt/a b/\$HOME/agent")"},
      {R"(/x\"y`z)", R"("/x\\\"y\`z")"},
      {"/plain", R"("/plain")"},
      {"/bad\xff/name", "\"/bad\xEF\xBF\xBD/name\""},
  };
  for (const auto& c : cases) EXPECT_EQ(linux_desktop_exec_quote(c.path), c.quoted) << c.path;
}

TEST(AutostartEntry, ExactTextAndPathSources) {
  EXPECT_EQ(linux_autostart_entry_text("/home/a b/$x/ZarnHostAgent-Linux", "/home/a b/cfg.json"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=ZarnSupport Host Agent\n"
            "Comment=Start the ZarnSupport unattended host agent\n"
            "Exec=\"/home/a b/\\$x/ZarnHostAgent-Linux\" --service --config-path \"/home/a b/cfg.json\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  const char* saved_home = std::getenv("HOME");
  std::string home = saved_home ? saved_home : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(*linux_autostart_entry_path(), "/cfg/autostart/com.brimvak.zarnsupport.host-agent.desktop");
  ::setenv("HOME", "/home/u", 1);
  for (const char* unusable : {"", "relative/cfg"}) {
    ::setenv("XDG_CONFIG_HOME", unusable, 1);
    EXPECT_EQ(*linux_autostart_entry_path(), "/home/u/.config/autostart/com.brimvak.zarnsupport.host-agent.desktop")
        << unusable;
  }
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*linux_autostart_entry_path(), "/home/u/.config/autostart/com.brimvak.zarnsupport.host-agent.desktop");
  ::unsetenv("HOME");
  auto missing = linux_autostart_entry_path();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "HOME is not set; cannot locate autostart directory");
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace zarn::service
