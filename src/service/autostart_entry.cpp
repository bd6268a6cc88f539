#include "service/autostart_entry.hpp"

#include <cstdint>

#include "common/env.hpp"

namespace zarn::service {
namespace {

}  // namespace

Result<std::filesystem::path> linux_autostart_entry_path() {
  std::filesystem::path base;
  // As the XDG base-directory rules say, an empty or relative value counts as unset: it would
  // put the entry under whatever the current directory happens to be.
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env_var("HOME")) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return fail(Error("environment variable not found").context("HOME is not set; cannot locate autostart directory"));
  }
  return base / "autostart" / (std::string(kAutostartApplicationId) + ".desktop");
}

std::string linux_desktop_exec_quote(const std::filesystem::path& path) {
  std::string text = lossy_utf8(path.string());
  std::string quoted = "\"";
  // One pass escapes the same as the four replacements in turn: no replacement adds a later target.
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string linux_autostart_entry_text(const std::filesystem::path& program, const std::filesystem::path& config) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=ZarnSupport Host Agent\n";
  text += "Comment=Start the ZarnSupport unattended host agent\n";
  text += "Exec=" + linux_desktop_exec_quote(program) + " --service --config-path " + linux_desktop_exec_quote(config) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

}  // namespace zarn::service
