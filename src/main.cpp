#include <malloc.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/args.hpp"
#include "agent/live_session/session_handler.hpp"
#include "modes/run_modes.hpp"
#include "modes/worker_modes.hpp"
#include "common/log.hpp"
#include "updater/package_install.hpp"

namespace {

// Every session starts its own threads (GStreamer, capture, encoder). With glibc's defaults each
// got a fresh arena and large blocks moved from mmap into the heap as the dynamic threshold rose,
// so memory a finished session freed stayed resident and the agent grew session by session.
// Frame buffers are recycled, so the fixed threshold costs no per-frame mmap.
void keep_freed_memory_returnable() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // The privileged half of a package installation (run by pkexec): not a run mode, no logger,
  // nothing but verify and install.
  if (argc > 1 && argv[1] == zarn::updater::kInstallUpdateCommand) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto& key = zarn::updater::built_in_release_key();
    return zarn::updater::run_install_update_command(args, key ? &*key : nullptr);
  }
  keep_freed_memory_returnable();
  auto parsed = zarn::agent::parse_args(argc, argv);
  if (!parsed.args) return parsed.exit_code;
  zarn::log::init_from_env();
  // libxcb and Xlib write to the X socket without MSG_NOSIGNAL: an X server that goes away
  // (greeter to desktop) must give the capture and input threads an error, not end the agent.
  std::signal(SIGPIPE, SIG_IGN);
  zarn::modes::AgentEnvironment environment;
  environment.service_running = &zarn::modes::query_service_running;
  std::optional<zarn::agent::LiveSessionSupport> live_sessions;
  if (zarn::modes::mode_runs_sessions(zarn::modes::select_run_mode(*parsed.args))) {
    live_sessions.emplace();
    environment.run_session = &zarn::agent::handle_unattended_session;
  }
  zarn::modes::run_selected_mode(*parsed.args, environment);
  return 0;
}
