// What the screens read from the state: the view, the header status, labels and the log text.
#include <gtest/gtest.h>

#include "app/log_text.hpp"
#include "app/presentation.hpp"
#include "unit/app/app_test_support.hpp"

namespace zarn::app {
namespace {

using namespace std::chrono_literals;

TEST(Presentation, ViewChoice) {
  struct Case {
    bool session, config, from_service;
    AppView view;
  };
  const Case cases[] = {
      {true, false, false, AppView::Session},      {false, false, false, AppView::Enrollment},
      {false, false, true, AppView::ManagedReady}, {false, true, false, AppView::Ready},
      {false, true, true, AppView::Ready},
  };
  for (const Case& c : cases) {
    AppState state;
    if (c.session) state.active_session_id = "s";
    if (c.config) state.config = test::enrolled_config();
    state.state_from_service = c.from_service;
    EXPECT_EQ(choose_view(state), c.view) << c.session << c.config << c.from_service;
  }
}

TEST(Presentation, HeaderStatusFirstMatchWins) {
  const Instant now = Instant{} + 1h;
  struct Case {
    const char* name;
    void (*setup)(AppState&, Instant);
    HeaderStatus expected;
  };
  const Case cases[] = {
      {"paused beats a session",
       [](AppState& s, Instant) {
         s.paused = true;
         s.active_session_id = "x";
       },
       {"Do Not Disturb", "Rejecting incoming support sessions", PaletteRole::Warning}},
      {"session with latency",
       [](AppState& s, Instant t) {
         s.active_session_id = "x";
         s.session_started_at = t - 65s;
         s.last_rtt_ms = 12;
       },
       {"In session", "Technician connected · 1m 05s · 12 ms", PaletteRole::Brand}},
      {"session without start", [](AppState& s, Instant) { s.active_session_id = "x"; },
       {"In session", "Technician connected · –", PaletteRole::Brand}},
      {"enrolling",
       [](AppState& s, Instant) {
         s.enrolling = true;
         s.status_text = "Enrolling device...";
       },
       {"Working", "Enrolling device...", PaletteRole::Warning}},
      {"not enrolled", [](AppState&, Instant) {},
       {"Not enrolled", "Paste your enrollment token to connect this PC", PaletteRole::TextMuted}},
      {"reconnecting",
       [](AppState& s, Instant) {
         s.state_from_service = true;
         s.runtime_active = true;
       },
       {"Reconnecting", "Temporarily offline · retrying", PaletteRole::Warning}},
      {"connecting",
       [](AppState& s, Instant) {
         s.config = test::enrolled_config();
         s.connection = service::ConnectionStatus::Connecting;
       },
       {"Connecting", "Reaching the Zarn Support network…", PaletteRole::Warning}},
      {"online",
       [](AppState& s, Instant) {
         s.config = test::enrolled_config();
         s.connection = service::ConnectionStatus::Connected;
         s.runtime_active = true;
       },
       {"Online", "Ready for technician sessions", PaletteRole::Success}},
      {"connected but stopped",
       [](AppState& s, Instant) {
         s.config = test::enrolled_config();
         s.connection = service::ConnectionStatus::Connected;
       },
       {"Idle", "Runtime stopped", PaletteRole::TextMuted}},
  };
  for (const Case& c : cases) {
    AppState state;
    c.setup(state, now);
    EXPECT_EQ(header_status(state, now), c.expected) << c.name;
  }
}

TEST(Presentation, ConnectionLabelsAndServiceControls) {
  EXPECT_EQ(connection_label(service::ConnectionStatus::Disconnected), "Offline");
  EXPECT_EQ(connection_label(service::ConnectionStatus::Connecting), "Connecting");
  EXPECT_EQ(connection_label(service::ConnectionStatus::Connected), "Online");
  EXPECT_EQ(connection_colour(service::ConnectionStatus::Connected), PaletteRole::Success);

  AppState state;
  state.service_state = ManagedServiceState::Stopped;
  EXPECT_TRUE(can_start_service(state));
  EXPECT_FALSE(can_stop_service(state));
  EXPECT_TRUE(can_restart_service(state));
  // Installed but not running: the switch cannot be used; nor while an enrollment runs.
  EXPECT_FALSE(can_toggle_pause(state));
  state.service_state = ManagedServiceState::NotInstalled;
  EXPECT_TRUE(can_toggle_pause(state));
  state.enrolling = true;
  EXPECT_FALSE(can_toggle_pause(state));
}

TEST(LogText, FilterIgnoresCaseAcrossUnicode) {
  struct Case {
    const char* filter;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"", "anything", true},          {"SESSION", "▶ Session s1 started", true},
      {"échec", "ÉCHEC de connexion", true}, {"ΣΎΝΔΕΣΗ", "σύνδεση ok", true},
      {"offline", "Online", false},    {"x", "\xff\xfe broken bytes", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_filter(c.filter, c.text), c.match) << c.filter << " / " << c.text;
}

TEST(LogText, CopyTakesTheFilteredEntriesOldestFirst) {
  std::deque<LogEntry> logs = {{"Session a started", {}, LogLevel::Info},
                               {"Heartbeat", {}, LogLevel::Info},
                               {"Session lost", {}, LogLevel::Error}};
  EXPECT_EQ(logs_as_text(logs, "session"), (std::vector<std::string>{"Session a started", "[ERROR] Session lost"}));
  EXPECT_EQ(logs_as_text(logs, "").size(), 3U);
}

}  // namespace
}  // namespace zarn::app
