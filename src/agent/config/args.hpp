#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zarn::agent {

// The parsed command line. Copied into every mode; read-only after parsing.
struct Args {
  std::optional<std::string> server_url;
  std::optional<std::string> enrollment_token;
  std::optional<std::filesystem::path> config_path;
  bool non_interactive = false;
  bool console = false;
  bool service = false;
  bool uninstall = false;
  bool managed_worker = false;
  // Not an option: the program whose embedded payload, bundle name and neighbouring files give
  // a staged enrollment. None means the running executable; tests point it at a fixture.
  std::optional<std::filesystem::path> executable;
};

// Either parsed arguments or the exit status the process must end with (after help, or after
// a usage error that has already been printed).
struct ParsedArgs {
  std::optional<Args> args;
  int exit_code = 0;
};

// Parses argv. Help goes to standard output, usage errors to standard error; neither ends
// the process, the caller returns `exit_code`.
ParsedArgs parse_args(int argc, const char* const* argv);

}  // namespace zarn::agent
