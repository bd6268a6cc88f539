#include "agent/config/args.hpp"

#include <CLI/CLI.hpp>

namespace zarn::agent {

ParsedArgs parse_args(int argc, const char* const* argv) {
  CLI::App app{"Persistent unattended remote access host agent", "Zarn Host Agent"};
  app.set_help_flag("--help", "Print help");
  // Environment fallbacks are applied later by the configuration and enrollment code, never here.
  Args args;
  app.add_option("--server-url", args.server_url, "Control-plane base URL")->type_name("SERVER_URL");
  app.add_option("--enrollment-token", args.enrollment_token, "One-time enrollment token")
      ->type_name("ENROLLMENT_TOKEN");
  app.add_option("--config-path", args.config_path, "Configuration file to use")->type_name("CONFIG_PATH");
  app.add_flag("--non-interactive", args.non_interactive, "Never prompt; run the console runtime");
  app.add_flag("--console", args.console, "Run the console runtime");
  app.add_flag("--service", args.service, "Run as the system service");
  app.add_flag("--uninstall", args.uninstall, "Uninstall the host agent and exit");
  // An empty group hides the flag from help; the service passes it to its worker process.
  app.add_flag("--managed-worker", args.managed_worker, "Run as a worker supervised by the service")->group("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParsedArgs{std::nullopt, app.exit(e)};
  }
  return ParsedArgs{std::move(args), 0};
}

}  // namespace zarn::agent
