#include "agent/config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/paths.hpp"
#include "common/env.hpp"
#include "common/try.hpp"

namespace zarn::agent {
namespace {

Error os_error(int code) {
  return Error(std::generic_category().message(code) + " (os error " + std::to_string(code) + ")");
}

Error os_error(const std::error_code& ec) {
  return Error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

Result<AgentRegistrationConfig> parse_registration(const Json& value) {
  ZARN_TRY(auto object, JsonObject::from(value, "registration"));
  AgentRegistrationConfig reg;
  struct Field {
    const char* key;
    std::string* target;
    bool required;
  };
  std::string state = default_registration_state();
  const Field fields[] = {
      {"registration_id", &reg.registration_id, false},
      {"tenant_id", &reg.tenant_id, false},
      {"tenant_name", &reg.tenant_name, false},
      {"customer_org_id", &reg.customer_org_id, false},
      {"customer_org_name", &reg.customer_org_name, false},
      {"device_id", &reg.device_id, true},
      {"api_key", &reg.api_key, true},
      {"state", &reg.state, false},
      {"device_label", &reg.device_label, false},
  };
  for (const auto& field : fields) {
    ZARN_TRY(auto text, field.required ? object.string(field.key) : object.string_or(field.key, *field.target));
    *field.target = std::move(text);
  }
  return reg;
}

Json registration_json(const AgentRegistrationConfig& reg) {
  Json out = Json::object();
  out["registration_id"] = reg.registration_id;
  out["tenant_id"] = reg.tenant_id;
  out["tenant_name"] = reg.tenant_name;
  out["customer_org_id"] = reg.customer_org_id;
  out["customer_org_name"] = reg.customer_org_name;
  out["device_id"] = reg.device_id;
  out["api_key"] = reg.api_key;
  out["state"] = reg.state;
  out["device_label"] = reg.device_label;
  return out;
}

std::optional<AgentConfig> read_config_file(const std::filesystem::path& path, const Clock& clock) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto parsed = parse_agent_config(text);
  if (!parsed) return std::nullopt;
  return normalize(std::move(*parsed), clock);
}

std::string generated_id(std::string_view prefix, const Clock& clock) {
  return std::string(prefix) + "_" + std::to_string(unix_nanos(clock.system_now()));
}

// A file descriptor closed on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces `path` with `text`: a reader sees the old file or the new one, never a torn write.
// The temporary file is created 0600, so the secrets are never readable by others.
Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::string temp = path.string() + ".tmp.XXXXXX";
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  auto status = write_all(fd.get(), text);
  if (status && ::fchmod(fd.get(), 0600) != 0) status = fail(os_error(errno));
  if (status && ::fsync(fd.get()) != 0) status = fail(os_error(errno));
  if (status && ::close(fd.release()) != 0) status = fail(os_error(errno));
  if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = fail(os_error(errno));
  if (!status) ::unlink(temp.c_str());
  return status;
}

}  // namespace

std::string default_registration_state() { return "active"; }

Json to_json(const AgentConfig& config) {
  Json registrations = Json::array();
  for (const auto& reg : config.registrations) registrations.push_back(registration_json(reg));
  Json out = Json::object();
  out["installation_id"] = config.installation_id;
  out["host_instance_id"] = config.host_instance_id;
  out["server_url"] = config.server_url;
  out["device_name"] = config.device_name;
  out["registrations"] = std::move(registrations);
  out["device_id"] = config.device_id;
  out["api_key"] = config.api_key;
  return out;
}

std::string serialize_agent_config(const AgentConfig& config) { return to_pretty_json(to_json(config)); }

Result<AgentConfig> parse_agent_config(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  ZARN_TRY(auto object, JsonObject::from(json, "agent config"));

  AgentConfig config;
  ZARN_TRY(config.server_url, object.string("server_url"));
  struct Field {
    const char* key;
    std::string* target;
  };
  const Field optional_fields[] = {
      {"installation_id", &config.installation_id}, {"host_instance_id", &config.host_instance_id},
      {"device_name", &config.device_name},         {"device_id", &config.device_id},
      {"api_key", &config.api_key},
  };
  for (const auto& field : optional_fields) {
    ZARN_TRY(auto value, object.string_or(field.key, ""));
    *field.target = std::move(value);
  }
  if (object.has("registrations")) {
    ZARN_TRY(auto array, object.array("registrations"));
    for (const auto& item : *array) {
      ZARN_TRY(auto reg, parse_registration(item));
      config.registrations.push_back(std::move(reg));
    }
  }
  return config;
}

std::filesystem::path get_config_path(const Args& args) {
  if (args.config_path) return *args.config_path;
  if (auto env = env_var("ZARN_AGENT_CONFIG_PATH")) return std::filesystem::path(*env);
  return shared_host_agent_config_path();
}

std::optional<AgentConfig> load_config(const Args& args, const Clock& clock) {
  auto path = get_config_path(args);
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) == 0) return read_config_file(path, clock);
  // An explicitly chosen path never falls back to the legacy location.
  if (args.config_path || env_var("ZARN_AGENT_CONFIG_PATH")) return std::nullopt;
  auto legacy = legacy_user_host_agent_config_path();
  if (!legacy) return std::nullopt;
  return read_config_file(*legacy, clock);
}

Status save_config(const Args& args, const AgentConfig& config, const Clock& clock) {
  auto path = get_config_path(args);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error(ec));
  }
  return write_file_atomically(path, serialize_agent_config(normalize(config, clock)));
}

Status delete_config(const Args& args) {
  auto path = get_config_path(args);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  if (!std::filesystem::remove(path, ec) && ec) {
    return fail(os_error(ec).context("Failed to delete config at " + path.string()));
  }
  return {};
}

AgentConfig normalize(AgentConfig config, const Clock& clock) {
  if (config.registrations.empty() && !config.device_id.empty() && !config.api_key.empty()) {
    AgentRegistrationConfig migrated;
    migrated.registration_id = config.device_id;
    migrated.device_id = config.device_id;
    migrated.api_key = config.api_key;
    migrated.device_label = config.device_name;
    config.registrations.push_back(std::move(migrated));
  }
  auto first_usable = std::find_if(config.registrations.begin(), config.registrations.end(),
                                   [](const AgentRegistrationConfig& reg) { return reg.usable(); });
  if (first_usable != config.registrations.end()) {
    config.device_id = first_usable->device_id;
    config.api_key = first_usable->api_key;
    if (config.device_name.empty() && !first_usable->device_label.empty()) {
      config.device_name = first_usable->device_label;
    }
  }
  if (config.installation_id.empty()) config.installation_id = generated_id("inst", clock);
  if (config.host_instance_id.empty()) config.host_instance_id = generated_id("host", clock);
  return config;
}

std::vector<AgentRegistrationConfig> active_registrations(const AgentConfig& config) {
  std::vector<AgentRegistrationConfig> active;
  std::copy_if(config.registrations.begin(), config.registrations.end(), std::back_inserter(active),
               [](const AgentRegistrationConfig& reg) { return reg.usable(); });
  return active;
}

void push_unique_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

}  // namespace zarn::agent
