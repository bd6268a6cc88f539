/*
 * Tests the agent configuration: loading and migrating JSON files, normalizing registrations,
 * resolving paths from the environment and arguments, and saving with fixed formatting and
 * owner-only permissions. Each file test builds a TempEnv, whose root the path expectations show
 * standing in for the agent home, XDG data and home directories. The helpers write files with any
 * missing parent directories created, and read permission bits back for comparison.
 */
#include "agent/config/config.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/paths.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace zarn::agent {
namespace {

using test::TempEnv;

// Creates parent directories first, so a test can place a file at any depth under the temporary
// root.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using zarn::test::read_text;

// Masks to the nine permission bits so file-type bits stay out of comparisons; a failed stat fails
// the test and yields 0 from the zeroed struct.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777U;
}

AgentRegistrationConfig registration(std::string device_id, std::string api_key, std::string state = "active") {
  AgentRegistrationConfig reg;
  // Built before device_id is moved from, because a moved-from string is left in an unspecified
  // state.
  reg.registration_id = "reg-" + device_id;
  reg.device_id = std::move(device_id);
  reg.api_key = std::move(api_key);
  reg.state = std::move(state);
  return reg;
}

TEST(AgentConfigLoad, SingleTenantFileMigratesToOneActiveRegistrationWithGeneratedIds) {
  TempEnv env;
  ManualClock clock;
  write_text(shared_host_agent_config_path(),
             R"({"server_url":"https://cp.example","device_id":"dev-1","api_key":"key-1","device_name":"pc"})");
  // A top-level device_id and api_key with no registrations list become one registration; its
  // registration_id reuses the device id and its label comes from device_name.
  auto config = load_config(Args{}, clock);
  ASSERT_TRUE(config);
  ASSERT_EQ(config->registrations.size(), 1U);
  const auto& reg = config->registrations[0];
  EXPECT_EQ(reg.registration_id, "dev-1");
  EXPECT_EQ(reg.device_id, "dev-1");
  EXPECT_EQ(reg.api_key, "key-1");
  EXPECT_EQ(reg.state, "active");
  EXPECT_EQ(reg.device_label, "pc");
  EXPECT_TRUE(reg.tenant_id.empty() && reg.tenant_name.empty() && reg.customer_org_id.empty());
  // ManualClock holds one fixed time, so both generated ids carry the same nanosecond stamp,
  // "inst_N" and "host_N" with the same N.
  const std::string nanos = std::to_string(unix_nanos(clock.system_now()));
  EXPECT_EQ(config->installation_id, "inst_" + nanos);
  EXPECT_EQ(config->host_instance_id, "host_" + nanos);
}

TEST(AgentConfigNormalize, MirrorsFirstUsableRegistrationAndKeepsTopLevelWhenAllRevoked) {
  AgentConfig config;
  config.server_url = "https://cp.example";
  config.device_id = "old-dev";
  config.api_key = "old-key";
  config.registrations = {registration("a", "ka", "revoked"), registration("b", "kb", "revoked")};
  // With every registration revoked, the top-level identity is left as it was rather than cleared.
  auto all_revoked = normalize(config);
  EXPECT_EQ(all_revoked.device_id, "old-dev");
  EXPECT_EQ(all_revoked.api_key, "old-key");
  EXPECT_TRUE(active_registrations(all_revoked).empty());

  config.registrations.push_back(registration("c", "kc", "Revoked"));  // only exactly "revoked" is revoked
  config.registrations.back().device_label = "label-c";
  auto mirrored = normalize(config);
  // Mirroring copies device_id, api_key and device_label (into device_name) from the first
  // registration whose state is not exactly "revoked"; here that is c, the third.
  EXPECT_EQ(mirrored.device_id, "c");
  EXPECT_EQ(mirrored.api_key, "kc");
  EXPECT_EQ(mirrored.device_name, "label-c");
  ASSERT_EQ(active_registrations(mirrored).size(), 1U);
  EXPECT_EQ(active_registrations(mirrored)[0].device_id, "c");
}

TEST(AgentConfigPaths, LocationsFollowTheEnvironment) {
  TempEnv env;
  // These defaults show TempEnv setting ZARN_AGENT_HOME to root/agent and XDG_DATA_HOME to
  // root/xdg.
  EXPECT_EQ(shared_host_agent_dir(), env.root() / "agent");
  EXPECT_EQ(legacy_user_host_agent_dir(), env.root() / "xdg" / "ZarnSupport" / "HostAgent");
  EXPECT_EQ(runtime_log_path(), env.root() / "agent" / "zarn_host_agent_runtime.log");
  EXPECT_EQ(shared_host_agent_binary_path(), env.root() / "agent" / "ZarnHostAgent-Linux");

  env.unset("XDG_DATA_HOME");
  // Without XDG_DATA_HOME the legacy directory falls back to .local/share under the home
  // directory, here root/home.
  EXPECT_EQ(legacy_user_host_agent_dir(), env.root() / "home" / ".local" / "share" / "ZarnSupport" / "HostAgent");
  env.unset("ZARN_AGENT_HOME");
  // Without ZARN_AGENT_HOME the shared directory becomes the legacy per-user directory.
  EXPECT_EQ(shared_host_agent_dir(), legacy_user_host_agent_dir());

  // Set but empty: the current directory.
  env.set("ZARN_AGENT_HOME", "");
  EXPECT_EQ(shared_host_agent_config_path(), std::filesystem::path("zarn_agent_config.json"));
  EXPECT_EQ(get_config_path(Args{}), std::filesystem::path("zarn_agent_config.json"));

  // Precedence: an explicit Args::config_path beats ZARN_AGENT_CONFIG_PATH, which beats the
  // default location.
  env.set("ZARN_AGENT_CONFIG_PATH", (env.root() / "env.json").string());
  EXPECT_EQ(get_config_path(Args{}), env.root() / "env.json");
  Args explicit_path;
  explicit_path.config_path = env.root() / "arg.json";
  EXPECT_EQ(get_config_path(explicit_path), env.root() / "arg.json");
}

TEST(AgentConfigLoad, LegacyFileIsUsedOnlyWithoutAnExplicitPath) {
  TempEnv env;
  write_text(*legacy_user_host_agent_config_path(),
             R"({"server_url":"https://legacy","registrations":[{"device_id":"d","api_key":"k"}]})");
  // The legacy per-user file is read only as a fallback, and loading does not copy it into the
  // shared location.
  auto legacy = load_config(Args{});
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->server_url, "https://legacy");
  EXPECT_FALSE(std::filesystem::exists(shared_host_agent_config_path()));  // nothing written back

  env.set("ZARN_AGENT_CONFIG_PATH", (env.root() / "missing.json").string());
  // Once a path is named, by environment or by argument, a missing file means no config, with no
  // fallback to the legacy file.
  EXPECT_FALSE(load_config(Args{}));
  env.unset("ZARN_AGENT_CONFIG_PATH");
  Args explicit_path;
  explicit_path.config_path = env.root() / "missing.json";
  EXPECT_FALSE(load_config(explicit_path));
}

TEST(AgentConfigLoad, InvalidFilesAreTreatedAsMissing) {
  const char* cases[] = {
      "",
      "not json",
      R"({"device_id":"d","api_key":"k"})",                                              // no server_url
      R"({"server_url":"u","server_url":"v"})",                                          // duplicate key
      R"({"server_url":"u","registrations":[{"api_key":"k"}]})",                         // no device_id
      R"({"server_url":"u","registrations":[{"device_id":"d"}]})",                       // no api_key
      R"({"server_url":"u","device_name":null})",                                        // wrong type
      R"({"server_url":"u","registrations":{}})",                                        // not an array
      R"({"server_url":"u","registrations":[{"device_id":"d","api_key":"k","state":1}]})",
      "{\"server_url\":\"\xff\"}",                                                       // not UTF-8
      R"(["server_url"])",
  };
  TempEnv env;
  Args args;
  args.config_path = env.root() / "config.json";
  // Every case overwrites the same file, and each must load as no config at all, the same as a
  // missing file.
  for (const char* text : cases) {
    write_text(*args.config_path, text);
    EXPECT_FALSE(load_config(args)) << text;
  }
  // Unknown keys are ignored.
  write_text(*args.config_path, R"({"server_url":"u","extra":{"x":[1]}})");
  EXPECT_TRUE(load_config(args));
}

TEST(AgentConfigSave, WritesExactPrettyJsonOwnerOnlyAndKeepsModeOnRewrite) {
  TempEnv env;
  Args args;
  args.config_path = env.root() / "nested" / "dir" / "config.json";
  AgentConfig config;
  config.installation_id = "inst_1";
  config.host_instance_id = "host_2";
  config.server_url = "https://cp.example";
  config.device_name = "pc";
  config.registrations = {registration("dev", "secret")};
  config.registrations[0].tenant_name = "Tenant \"A\"";
  ASSERT_TRUE(save_config(args, config));

  // Key order is fixed: identities, server, name, then registrations with every field even when
  // empty, then the mirrored device_id and api_key last; quotes inside values are escaped.
  const std::string expected = R"({
  "installation_id": "inst_1",
  "host_instance_id": "host_2",
  "server_url": "https://cp.example",
  "device_name": "pc",
  "registrations": [
    {
      "registration_id": "reg-dev",
      "tenant_id": "",
      "tenant_name": "Tenant \"A\"",
      "customer_org_id": "",
      "customer_org_name": "",
      "device_id": "dev",
      "api_key": "secret",
      "state": "active",
      "device_label": ""
    }
  ],
  "device_id": "dev",
  "api_key": "secret"
})";
  EXPECT_EQ(read_text(*args.config_path), expected);
  EXPECT_EQ(mode_of(*args.config_path), 0600U);

  // Loosens the mode to 0640, so the rewrite below has to leave the file at 0600 again.
  std::filesystem::permissions(*args.config_path, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write |
                                                      std::filesystem::perms::group_read);
  config.device_name = "renamed";
  ASSERT_TRUE(save_config(args, config));
  EXPECT_EQ(mode_of(*args.config_path), 0600U);
  auto reloaded = load_config(args);
  ASSERT_TRUE(reloaded);
  // The reloaded config equals the normalized form, since the saved text already carries the first
  // active registration mirrored to the top level.
  EXPECT_EQ(*reloaded, normalize(config));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(args.config_path->parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  AgentConfig empty;
  empty.installation_id = "i";
  empty.host_instance_id = "h";
  empty.server_url = "u";
  ASSERT_TRUE(save_config(args, empty));
  // With no registrations the array is written as [] and the mirrored fields as empty strings; the
  // text ends at the closing brace with no trailing newline.
  EXPECT_EQ(read_text(*args.config_path),
            "{\n  \"installation_id\": \"i\",\n  \"host_instance_id\": \"h\",\n  \"server_url\": \"u\",\n"
            "  \"device_name\": \"\",\n  \"registrations\": [],\n  \"device_id\": \"\",\n  \"api_key\": \"\"\n}");
}

TEST(AgentConfigSave, BareFileNameSavesInTheCurrentDirectoryAndDeleteIsIdempotent) {
  TempEnv env;
  std::filesystem::create_directories(env.root() / "cwd");
  std::filesystem::current_path(env.root() / "cwd");
  Args args;
  // A path with no directory part resolves against the current directory, which the test has just
  // moved into root/cwd.
  args.config_path = "bare.json";
  AgentConfig config;
  config.server_url = "u";
  ASSERT_TRUE(save_config(args, config));
  EXPECT_TRUE(std::filesystem::exists(env.root() / "cwd" / "bare.json"));
  EXPECT_TRUE(load_config(args));

  EXPECT_TRUE(delete_config(args));
  EXPECT_FALSE(std::filesystem::exists(env.root() / "cwd" / "bare.json"));
  EXPECT_TRUE(delete_config(args));  // missing file is success
}

TEST(AgentConfigSave, DirectoryCreationErrorIsReturned) {
  TempEnv env;
  // A regular file named "file" blocks creating any directories beneath it.
  write_text(env.root() / "file", "x");
  Args args;
  args.config_path = env.root() / "file" / "sub" / "config.json";
  AgentConfig config;
  config.server_url = "u";
  auto status = save_config(args, config);
  ASSERT_FALSE(status);
  // The rendered error must contain "os error", showing that the underlying system failure is
  // reported.
  EXPECT_NE(status.error().render().find("os error"), std::string::npos) << status.error().render();
}

TEST(PushUniquePath, AppendsOnlyNewPaths) {
  std::vector<std::filesystem::path> paths;
  push_unique_path(paths, "/a");
  push_unique_path(paths, "/b");
  // A repeated path is dropped and the first insertion order is kept.
  push_unique_path(paths, "/a");
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/a", "/b"}));
}

}  // namespace
}  // namespace zarn::agent
