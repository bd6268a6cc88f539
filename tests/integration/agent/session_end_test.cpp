// Sessions that end while they start, against one agent executable in console mode: the
// development control plane relays the signaling, and an in-process webrtcbin peer takes the
// technician's place. The agent must end every such session, keep running, and join the next
// request.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/webrtc/ice_candidate.hpp"
#include "support/console_agent.hpp"
#include "support/control_plane.hpp"
#include "support/files.hpp"
#include "support/temp.hpp"
#include "support/xvfb.hpp"
#include "unit/session_webrtc/technician_peer.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ConsoleAgent;
using test::DevControlPlane;
using test::TechnicianPeer;

const std::vector<std::string> kChannels{"input", "pointer", "clipboard"};

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The technician's side of one session through the control plane's admin API: sends the offer
// and our candidates, applies the agent's answer and candidates, and notes the agent's
// "session.ended".
class SignaledTechnician {
 public:
  SignaledTechnician(const DevControlPlane& cp, std::string session_id)
      : cp_(cp), id_(std::move(session_id)), peer_(std::make_unique<TechnicianPeer>(1, kChannels)) {}

  TechnicianPeer* peer() { return peer_.get(); }
  const std::string& id() const { return id_; }
  bool answered() const { return answered_; }
  std::optional<std::string> agent_ended() const { return ended_reason_; }

  Clock::time_point send_offer() {
    std::string offer = peer_->create_offer();
    cp_.send_to_session(id_, "session.offer", Json{{"sdp", offer}, {"type", "offer"}});
    return Clock::now();
  }

  // Sends what we gathered and applies what the agent sent, waiting at most `wait` for it.
  // Without `exchange` it only notes what the agent sent, as a page that is already gone.
  void step(std::chrono::milliseconds wait, bool exchange = true) {
    if (peer_ && exchange) {
      for (const auto& candidate : peer_->take_local_candidates()) {
        cp_.send_to_session(id_, "session.ice-candidate", session::webrtc::ice_candidate_to_payload(candidate));
      }
    }
    std::string path = "/admin/events?kind=agent-message&sessionId=" + id_ + "&after=" + std::to_string(after_) +
                       "&timeoutMs=" + std::to_string(std::max<std::int64_t>(wait.count(), 0));
    Json events = cp_.admin("GET", path).at("events");
    for (const auto& event : events) {
      after_ = std::max(after_, event.at("seq").get<std::uint64_t>());
      const Json& message = event.at("message");
      const std::string type = message.value("type", "");
      const Json& payload = message.contains("payload") ? message.at("payload") : Json(nullptr);
      if (type == "session.answer") {
        answered_ = true;
        if (peer_ && exchange) peer_->set_answer(payload.at("sdp").get<std::string>());
      } else if (type == "session.ice-candidate" && peer_ && exchange) {
        if (auto candidate = session::webrtc::ice_candidate_from_payload(payload)) peer_->add_remote_candidate(*candidate);
      } else if (type == "session.ended") {
        ended_reason_ = payload.value("reason", "");
      }
    }
  }

  // Keeps the exchange going until `until`.
  void run_until(Clock::time_point until) {
    while (Clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      step(std::min(left, std::chrono::milliseconds(20)));
    }
  }

  // The technician's page is gone: its peer closes without a word.
  void close_peer() { peer_.reset(); }

 private:
  const DevControlPlane& cp_;
  std::string id_;
  std::unique_ptr<TechnicianPeer> peer_;
  std::uint64_t after_ = 0;
  bool answered_ = false;
  std::optional<std::string> ended_reason_;
};

class SessionEndTest : public ::testing::Test {
 protected:
  static constexpr int kTenants = 3;

  static void SetUpTestSuite() {
    home_ = std::make_unique<test::ScratchDir>("zarn-end");
    std::ofstream(fs::path(home_->path()) / "Xauthority").close();
    xvfb_ = std::make_unique<test::XvfbServer>();
    cp_ = std::make_unique<DevControlPlane>();
    // A STUN server nobody answers on: no lookups leave the machine.
    cp_->admin("PUT", "/admin/ice-servers",
               Json{{"body", Json{{"iceServers", Json::array({Json{{"urls", "stun:127.0.0.1:9"}}})}}}});
    // Three tenants, so a session can start on one while a dropped connection waits to reconnect.
    Json registrations = Json::array();
    for (int i = 0; i < kTenants; ++i) {
      auto registration = cp_->create_registration("Tenant " + std::to_string(i), "inst_end");
      devices_.push_back(registration.device_id);
      registrations.push_back(Json{{"registration_id", registration.registration_id},
                                   {"tenant_id", registration.tenant_id},
                                   {"tenant_name", registration.tenant_name},
                                   {"customer_org_id", ""},
                                   {"customer_org_name", ""},
                                   {"device_id", registration.device_id},
                                   {"api_key", registration.api_key},
                                   {"state", "active"},
                                   {"device_label", "end-host"}});
    }
    Json config{{"installation_id", "inst_end"},     {"host_instance_id", "host_end"},
                {"server_url", cp_->base_url()},     {"device_name", "end-host"},
                {"registrations", registrations},    {"device_id", devices_.front()},
                {"api_key", registrations.front().at("api_key")}};
    std::ofstream(fs::path(home_->path()) / "zarn_agent_config.json") << to_compact_json(config);
    agent_ = std::make_unique<ConsoleAgent>(ConsoleAgent::Options{.home = home_->path(),
                                                                  .server_url = cp_->base_url(),
                                                                  .enrollment_token = {},
                                                                  .display = xvfb_->display(),
                                                                  .xauthority = (fs::path(home_->path()) / "Xauthority").string(),
                                                                  .log_filter = {}});
    for (const auto& device : devices_) connected_ = connected_ && cp_->wait_for_connection(device, 30s);
  }

  static void TearDownTestSuite() {
    agent_.reset();
    cp_.reset();
    xvfb_.reset();
    home_.reset();
    devices_.clear();
  }

  void SetUp() override { ASSERT_TRUE(connected_) << "the agent never connected:\n" << agent_->output(); }

  // A session request on a device whose connection is up (round robin), once the agent joined.
  static std::string start_session() {
    // Drops in quick succession can leave every tenant waiting out its reconnect delay at once.
    const auto any_connected = [] {
      for (const auto& device : devices_) {
        if (cp_->connection_count(device) > 0) return true;
      }
      return false;
    };
    (void)test::wait_until(any_connected, 20s);
    for (int attempt = 0; attempt < 2 * kTenants; ++attempt) {
      const std::string& device = devices_[next_device_++ % devices_.size()];
      if (cp_->connection_count(device) == 0) continue;
      std::string id = cp_->request_session(device, "push");
      auto joined = cp_->wait_for_agent_message(id, "session.join", 10s);
      if (!joined) {
        ADD_FAILURE() << "session " << id << " was not joined; the agent sent:\n"
                      << cp_->recent_device_messages(device) << "\n"
                      << agent_->output();
        return {};
      }
      session_device_ = device;
      return id;
    }
    ADD_FAILURE() << "no connected device";
    return {};
  }

  // Waits until the agent has released the session (it accepts the next request only then).
  static bool wait_released(const std::string& id, std::chrono::milliseconds timeout) {
    return agent_->wait_for_output("Session " + id + " ended\n", timeout);
  }

  static inline std::unique_ptr<test::ScratchDir> home_;
  static inline std::unique_ptr<test::XvfbServer> xvfb_;
  static inline std::unique_ptr<DevControlPlane> cp_;
  static inline std::unique_ptr<ConsoleAgent> agent_;
  static inline std::vector<std::string> devices_;
  static inline bool connected_ = true;
  static inline std::size_t next_device_ = 0;
  static inline std::string session_device_;
};

// A full session: streams, then the technician ends it. Returns when the channels opened
// relative to the offer.
std::chrono::milliseconds run_streaming_session(const DevControlPlane& cp, const std::string& id, ConsoleAgent& agent) {
  SignaledTechnician technician(cp, id);
  auto offered = technician.send_offer();
  std::optional<Clock::time_point> opened;
  while (since(offered) < 20s && !(opened = technician.peer()->channels_open_at())) technician.step(20ms);
  EXPECT_TRUE(opened.has_value()) << "the data channels never opened:\n" << agent.output();
  auto streaming = technician.peer()->wait_for_packets(0, 30);
  EXPECT_TRUE(streaming) << "no video arrived:\n" << agent.output();
  cp.send_to_session(id, "session.ended", Json{{"reason", "technician-ended"}});
  return opened ? std::chrono::duration_cast<std::chrono::milliseconds>(*opened - offered) : 0ms;
}

TEST_F(SessionEndTest, APeerThatNeverConnectsOrIsLostBeforeDtlsEndsItsSessionWithinFifteenSeconds) {
  struct Case {
    const char* name;
    bool exchange;    // false: the page closed right after the offer, before any candidate
    bool block_dtls;  // true: ICE completes, DTLS never does
  };
  const Case cases[] = {
      {"closed right after the offer", false, false},
      {"closed after ICE, before DTLS", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = start_session();
    ASSERT_FALSE(id.empty());
    SignaledTechnician technician(*cp_, id);
    const std::size_t mark = agent_->output().size();
    auto offered = technician.send_offer();
    if (c.block_dtls) technician.peer()->ignore_dtls();
    // Until ICE is done on the agent's side (or, for the page that left, until the agent answered).
    auto reached = [&] {
      std::string output = agent_->output();
      if (!c.exchange) return technician.answered();
      return output.find("ICE state: Connected", mark) != std::string::npos ||
             output.find("ICE state: Completed", mark) != std::string::npos;
    };
    while (since(offered) < 10s && !reached()) technician.step(20ms, c.exchange);
    ASSERT_TRUE(reached()) << agent_->output().substr(mark);
    // Give DTLS the time it would need, to show it is held up.
    if (c.block_dtls) technician.run_until(Clock::now() + 500ms);
    EXPECT_EQ(agent_->output().find("Peer connection state: Connected", mark), std::string::npos);
    technician.close_peer();
    auto left = Clock::now();
    auto ended = cp_->wait_for_agent_message(id, "session.ended", 20s);
    auto took = since(left);
    ASSERT_TRUE(ended.has_value()) << agent_->output();
    EXPECT_EQ(ended->at("payload").value("reason", ""), "host-ended");
    EXPECT_LT(took, 15s);
    std::printf("%s: the agent ended the session %lld ms after the technician left\n", c.name,
                static_cast<long long>(took.count()));
    ASSERT_TRUE(wait_released(id, 10s)) << agent_->output();
    ASSERT_FALSE(agent_->ended()) << agent_->output();
  }
  std::string next = start_session();
  ASSERT_FALSE(next.empty());
  run_streaming_session(*cp_, next, *agent_);
  ASSERT_TRUE(wait_released(next, 10s)) << agent_->output();
}

// How the technician's side goes away.
enum class Leave { kTechnicianEnds, kClosesPage, kControlPlaneDrops };

const char* leave_name(Leave leave) {
  switch (leave) {
    case Leave::kTechnicianEnds: return "the technician ends it";
    case Leave::kClosesPage: return "the technician closes the page";
    case Leave::kControlPlaneDrops: return "the control plane drops";
  }
  return "?";
}

TEST_F(SessionEndTest, EndingAtEveryStageOfTheStartLeavesTheAgentRunningAndReadyForTheNext) {
  // When the data channels open after the offer on this machine: the stages reach 1.5 s past it.
  std::string first = start_session();
  ASSERT_FALSE(first.empty());
  const auto open_after = run_streaming_session(*cp_, first, *agent_);
  ASSERT_TRUE(wait_released(first, 10s)) << agent_->output();

  constexpr int kSessions = 150;
  const auto step = std::max(std::chrono::milliseconds(10), (open_after + 1500ms) / kSessions);
  const auto started = Clock::now();
  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < kSessions; ++i) {
    const Leave leave = static_cast<Leave>(i % 3);
    const auto stage = step * i;
    SCOPED_TRACE(std::string(leave_name(leave)) + " " + std::to_string(stage.count()) + " ms after the offer");
    std::string id = start_session();
    ASSERT_FALSE(id.empty());
    const std::size_t mark = agent_->output().size();
    SignaledTechnician technician(*cp_, id);
    auto offered = technician.send_offer();
    technician.run_until(offered + stage);
    auto left = Clock::now();
    switch (leave) {
      case Leave::kTechnicianEnds:
        cp_->send_to_session(id, "session.ended", Json{{"reason", "technician-ended"}});
        break;
      case Leave::kClosesPage:
        // The page's peer goes first; the control plane then notices its socket closing.
        technician.close_peer();
        cp_->send_to_session(id, "session.ended", Json{{"reason", "technician-disconnected"}});
        break;
      case Leave::kControlPlaneDrops:
        ASSERT_GE(cp_->drop_agent_connections(session_device_, /*terminate=*/true), 1);
        break;
    }
    ASSERT_TRUE(wait_released(id, 15s)) << agent_->output().substr(mark);
    slowest = std::max(slowest, since(left));
    technician.close_peer();
    ASSERT_FALSE(agent_->ended()) << agent_->output().substr(mark);
  }
  std::printf("%d sessions ended at stages every %lld ms up to %lld ms after the offer (channels open after %lld ms): "
              "%lld ms in all, the slowest end took %lld ms\n",
              kSessions, static_cast<long long>(step.count()), static_cast<long long>((step * (kSessions - 1)).count()),
              static_cast<long long>(open_after.count()), static_cast<long long>(since(started).count()),
              static_cast<long long>(slowest.count()));

  std::string next = start_session();
  ASSERT_FALSE(next.empty());
  run_streaming_session(*cp_, next, *agent_);
  ASSERT_TRUE(wait_released(next, 10s)) << agent_->output();
  ASSERT_FALSE(agent_->ended()) << agent_->output();
}

}  // namespace
}  // namespace zarn
