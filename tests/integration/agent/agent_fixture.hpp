#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "agent/config/args.hpp"
#include "agent/config/config.hpp"
#include "agent/enrollment/launch_enrollment.hpp"
#include "common/async_runtime.hpp"
#include "event_recorder.hpp"
#include "support/control_plane.hpp"

namespace zarn::agent::test {

inline zarn::test::DevControlPlane::Options control_plane_options(bool tls) {
  zarn::test::DevControlPlane::Options options;
  options.tls = tls;
  return options;
}

inline AgentRegistrationConfig registration_with(std::string device_id, std::string api_key, std::string state) {
  AgentRegistrationConfig registration;
  registration.device_id = std::move(device_id);
  registration.api_key = std::move(api_key);
  registration.state = std::move(state);
  return registration;
}

// A private agent home (configuration and runtime log), a runtime and an event recorder per
// test. The process environment is the agent's input, so it is set here and restored after.
class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zarn-agent-control-XXXXXX";
    home_ = std::filesystem::path(mkdtemp(pattern));
    for (const char* name : {"ZARN_AGENT_HOME", "ZARN_AGENT_CONFIG_PATH", "ZARN_SERVER_URL", "ZARN_ENROLLMENT_TOKEN",
                             "SSL_CERT_FILE", "TEMP"}) {
      const char* value = getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("ZARN_AGENT_HOME", home_.c_str(), 1);
    // Staged-enrollment lookups must not see whatever lies beside the test binary.
    std::filesystem::create_directories(home_ / "bin");
    std::ofstream(home_ / "bin/ZarnHostAgent-Linux") << "not an executable";
    auto runtime = AsyncRuntime::create(2, 4);
    ASSERT_TRUE(runtime.ok()) << runtime.error().render();
    runtime_ = std::move(*runtime);
  }

  void TearDown() override {
    runtime_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(home_);
  }

  boost::asio::any_io_executor blocking() { return runtime_->blocking_pool().get_executor(); }

  // A command line whose staged-enrollment lookups see the private bin/ folder, not whatever lies
  // beside the test binary.
  Args agent_args() const {
    Args args;
    args.executable = home_ / "bin/ZarnHostAgent-Linux";
    return args;
  }

  // Trusts the control plane's test CA (no-op for plain HTTP).
  void trust(const zarn::test::DevControlPlane& cp) {
    if (!cp.ca_file().empty()) setenv("SSL_CERT_FILE", cp.ca_file().c_str(), 1);
  }

  std::string read_runtime_log() {
    std::ifstream in(home_ / "zarn_host_agent_runtime.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path home_;
  std::unique_ptr<AsyncRuntime> runtime_;
  EventRecorder recorder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace zarn::agent::test
