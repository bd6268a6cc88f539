// The texts the window and the settings window build from the state: truncation, identity
// lines, the history rows, the copyable records and the update percentage.
#include <gtest/gtest.h>

#include "app/screen_texts.hpp"
#include "app/settings_texts.hpp"
#include "app/transitions.hpp"
#include "unit/app/app_test_support.hpp"

namespace zarn::app {
namespace {

TEST(ScreenTexts, TruncateCountsCharactersNotBytes) {
  const std::string id44(44, 'a');
  EXPECT_EQ(truncate(id44, 44), id44);
  EXPECT_EQ(truncate(id44 + "b", 44), std::string(43, 'a') + "…");
  // Multi-byte characters count once and are never cut in half.
  EXPECT_EQ(truncate("ééééé", 5), "ééééé");
  EXPECT_EQ(truncate("éééééé", 5), "éééé…");
  EXPECT_EQ(truncate("", 3), "");
}

TEST(ScreenTexts, AvatarInitialIsTheFirstWholeCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"Émile-PC", "É"}, {"Łukasz-laptop", "Ł"}, {"株式会社", "株"}, {"laptop", "l"}, {"", ""}};
  for (const auto& [name, initial] : cases) EXPECT_EQ(avatar_initial(name), initial) << name;
  EXPECT_EQ(avatar_initial(ready_device_name(agent::AgentConfig{})), "U");
}

TEST(ScreenTexts, ReadyIdentityLine) {
  agent::AgentConfig config = test::enrolled_config("abcdefghijklmn");  // 14 characters
  config.device_id = "abcdefghijklmn";
  EXPECT_EQ(ready_identity_line(config), "abcdefghijklmn · 1 tenant");
  config.device_id = "abcdefghijklmno";
  config.registrations.push_back(config.registrations.front());
  EXPECT_EQ(ready_identity_line(config), "abcdefghijklm… · 2 tenants");
  config.registrations.clear();
  EXPECT_EQ(ready_identity_line(config), "abcdefghijklm… · 0 tenants");
}

TEST(ScreenTexts, ProgressPercentIsTheShortestExactDecimal) {
  EXPECT_EQ(progress_percent(1.0F), "100");
  EXPECT_EQ(progress_percent(0.5F), "50");
  EXPECT_EQ(progress_percent(0.125F), "12.5");
  EXPECT_EQ(progress_percent(0.0F), "0");
}

TEST(SettingsTexts, HistoryRows) {
  constexpr std::uint64_t now = 1'700'000'000;
  struct Case {
    std::uint64_t started_at;
    const char* relative;
  };
  const Case cases[] = {{0, "just now"},           {now + 5, "just now"},      {now, "0s ago"},
                        {now - 1, "1s ago"},        {now - 59, "59s ago"},      {now - 60, "1m ago"},
                        {now - 86'399, "23h ago"}, {now - 86'400, "1d ago"}};
  for (const Case& c : cases) EXPECT_EQ(relative_start(c.started_at, now), c.relative) << c.started_at;

  SessionRecord record{"s1", now - 7200, now - 7200 + 3725, "ended"};
  EXPECT_EQ(history_detail(record, now), "2h ago · 1h 02m");
  record.ended_at = record.started_at + 125;
  EXPECT_EQ(history_detail(record, now), "2h ago · 2m 05s");
  record.ended_at.reset();
  EXPECT_EQ(history_detail(record, now), "2h ago");

  EXPECT_EQ(history_badge(SessionRecord{"s", 0, {}, "active"}).text, "Active");
  EXPECT_EQ(history_badge(SessionRecord{"s", 0, {}, "errored"}).text, "Errored");
  EXPECT_EQ(history_badge(SessionRecord{"s", 0, {}, "whatever"}).text, "Ended");
}

TEST(SettingsTexts, CopiedRecordsUseFallbacksAndCarryNoSecret) {
  agent::AgentConfig config = test::enrolled_config();
  config.registrations.front().tenant_name = "   ";
  config.registrations.front().api_key = "SECRET-KEY";
  agent::AgentRegistrationConfig revoked = config.registrations.front();
  revoked.state = "revoked";
  config.registrations.push_back(revoked);
  const std::string details = registration_details_text(config.registrations.front());
  EXPECT_EQ(details.substr(0, details.find('\n')), "Tenant: Unlabeled MSP");
  EXPECT_EQ(details.substr(details.rfind('\n') + 1), "State: active");
  const std::string list = msp_list_text(config);
  EXPECT_EQ(list.find("SECRET-KEY"), std::string::npos);
  EXPECT_NE(list.find("Active MSPs: 1\nTenant: Unlabeled MSP"), std::string::npos) << list;
  EXPECT_EQ(revoked_line(config), "1 revoked registration(s) kept in history.");
  EXPECT_EQ(list.back(), 'e');  // "State: active", no newline at the end
}

TEST(SettingsTexts, SupportTextEndsWithTheNewestTwelveLogLines) {
  test::Timeline time;
  AppState state;
  EXPECT_EQ(support_text(state, "/cfg", time.now.steady).find("Recent activity:"), std::string::npos);
  for (int i = 1; i <= 14; ++i) {
    push_log(state, i == 14 ? LogLevel::Error : LogLevel::Info, "line " + std::to_string(i), time.now);
  }
  state.log_filter = "nothing matches";
  state.config = test::enrolled_config();
  const std::string text = support_text(state, "/cfg", time.now.steady);
  EXPECT_NE(text.find("Config path: /cfg\nConnected MSPs: 1\nMSP 1: "), std::string::npos) << text;
  EXPECT_NE(text.find("Recent activity:\nline 3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("line 2\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "[ERROR] line 14");
}

TEST(SettingsTexts, ReadinessHeadlineFirstMatchWins) {
  AppState state;
  state.runtime_active = true;
  state.connection = ConnectionStatus::Connected;
  EXPECT_EQ(readiness_headline(state).title, "Ready for support");
  state.connection = ConnectionStatus::Connecting;
  EXPECT_EQ(readiness_headline(state).title, "Connecting");
  state.connection = ConnectionStatus::Disconnected;
  EXPECT_EQ(readiness_headline(state).title, "Offline");
  state.runtime_active = false;
  EXPECT_EQ(readiness_headline(state).title, "Runtime stopped");
  state.paused = true;
  EXPECT_EQ(readiness_headline(state).title, "Do Not Disturb");
  state.active_session_id = "s";
  EXPECT_EQ(readiness_headline(state).title, "Technician connected");
}

}  // namespace
}  // namespace zarn::app
