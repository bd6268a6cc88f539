/*
 * Covers the pieces behind AgentReporter: how each event changes a ServiceRuntimeSnapshot, and how
 * that snapshot serialises and parses strictly. It also checks the runtime log and console text
 * for each AppEvent, and the writing of log lines to the data directory and a TEMP copy, with
 * private modes and rotation. Finally it checks emit(), which sends one event to the app event
 * channel, the EventWriter and the console. Several tests also assert that secret-carrying fields
 * never appear in any produced text.
 */
#include "agent/events/agent_reporter.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/paths.hpp"
#include "agent/events/runtime_log.hpp"
#include "common/json.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace zarn::agent {
namespace {

using test::TempEnv;

using zarn::test::read_text;

std::string without_time(const std::string& log) {
  // Multiline mode strips the prefix from every line, so "[5] t\n[6] u\n" becomes "t\nu\n".
  return std::regex_replace(log, std::regex(R"(^\[\d+\] )", std::regex::multiline), "");
}

TEST(RuntimeSnapshot, RingKeepsTheNewest400LinesWithTheirSequenceNumbers) {
  service::ServiceRuntimeSnapshot snapshot;
  for (int i = 1; i <= 401; ++i) apply_event_to_runtime_snapshot(snapshot, events::Log{"line " + std::to_string(i)});
  ASSERT_EQ(snapshot.recent_logs.size(), 400U);
  EXPECT_EQ(snapshot.recent_logs.front().seq, 2U);
  EXPECT_EQ(snapshot.recent_logs.front().text, "line 2");
  EXPECT_EQ(snapshot.recent_logs.back().seq, 401U);
  EXPECT_EQ(snapshot.log_seq, 401U);
  EXPECT_EQ(snapshot.last_log_message, "line 401");
  // Log events leave the status message unset.
  EXPECT_FALSE(snapshot.last_status_message);
}

TEST(RuntimeSnapshot, EventsUpdateTheSnapshotAsDocumented) {
  ManualClock clock;
  service::ServiceRuntimeSnapshot s;
  // An Error becomes an error ring entry without the prefix, a last_log_message with the [ERROR]
  // prefix, and also the status message.
  apply_event_to_runtime_snapshot(s, events::Error{"x"});
  EXPECT_EQ(s.recent_logs.back(), (service::RuntimeLogLine{1, "x", true}));
  EXPECT_EQ(s.last_log_message, "[ERROR] x");
  EXPECT_EQ(s.last_status_message, "x");
  apply_event_to_runtime_snapshot(s, events::Status{"ready"});
  EXPECT_EQ(s.last_status_message, "ready");
  EXPECT_EQ(s.recent_logs.back(), (service::RuntimeLogLine{2, "ready", false}));

  apply_event_to_runtime_snapshot(s, events::AgentRunning{true});
  apply_event_to_runtime_snapshot(s, events::Connection{service::ConnectionStatus::Connected});
  // Heartbeat takes the clock, so the heartbeat time comes from the manual clock's system time.
  apply_event_to_runtime_snapshot(s, events::Heartbeat{42}, clock);
  EXPECT_EQ(s.last_rtt_ms, 42U);
  EXPECT_EQ(s.last_heartbeat_unix_ms, unix_millis(clock.system_now()));
  apply_event_to_runtime_snapshot(s, events::SessionStarted{"s1"});
  // Ending a session other than the active one leaves active_session_id in place; sessions_today
  // counts starts only.
  apply_event_to_runtime_snapshot(s, events::SessionEnded{"other"});
  EXPECT_EQ(s.active_session_id, "s1");
  EXPECT_EQ(s.sessions_today, 1U);
  apply_event_to_runtime_snapshot(s, events::Connection{service::ConnectionStatus::Connecting});
  // Moving to Connecting clears the last round-trip time.
  EXPECT_FALSE(s.last_rtt_ms);
  apply_event_to_runtime_snapshot(s, events::Heartbeat{7}, clock);
  apply_event_to_runtime_snapshot(s, events::SessionEnded{"s1"});
  EXPECT_FALSE(s.active_session_id);

  apply_event_to_runtime_snapshot(s, events::SessionStarted{"s2"});
  // After AgentRunning false, the JSON shows disconnected, no active session and no RTT, even
  // though Connecting, a heartbeat and session s2 came earlier; sessionsToday keeps its count of
  // 2.
  apply_event_to_runtime_snapshot(s, events::AgentRunning{false});
  const Json json = to_json(s);
  EXPECT_EQ(json["running"], false);
  EXPECT_EQ(json["connection"], "disconnected");
  EXPECT_TRUE(json["activeSessionId"].is_null());
  EXPECT_TRUE(json["lastRttMs"].is_null());
  EXPECT_EQ(json["sessionsToday"], 2);

  // sessions_today saturates at UINT32_MAX instead of wrapping to 0.
  s.sessions_today = UINT32_MAX;
  apply_event_to_runtime_snapshot(s, events::SessionStarted{"s3"});
  EXPECT_EQ(s.sessions_today, UINT32_MAX);
}

TEST(RuntimeSnapshot, JsonBytesAreExactAndRoundTripStrictly) {
  service::ServiceRuntimeSnapshot empty;
  // An empty snapshot writes every field in a fixed key order, with optionals as null and
  // recentLogs as an empty array.
  EXPECT_EQ(to_compact_json(to_json(empty)),
            R"({"paused":false,"running":false,"connection":"disconnected","activeSessionId":null,)"
            R"("sessionsToday":0,"lastRttMs":null,"lastHeartbeatUnixMs":null,"lastStatusMessage":null,)"
            R"("lastLogMessage":null,"logSeq":0,"recentLogs":[]})");

  service::ServiceRuntimeSnapshot full;
  full.paused = true;
  full.running = true;
  full.connection = service::ConnectionStatus::Connected;
  full.active_session_id = "sess";
  full.sessions_today = 3;
  full.last_rtt_ms = 12;
  full.last_heartbeat_unix_ms = 1700000000123ULL;
  full.last_status_message = "ok";
  // push_runtime_log adds the ring entry with seq 1 and sets last_log_message with the [ERROR]
  // prefix, as the expected JSON shows.
  service::push_runtime_log(full, "boom", true);
  EXPECT_EQ(to_compact_json(to_json(full)),
            R"({"paused":true,"running":true,"connection":"connected","activeSessionId":"sess",)"
            R"("sessionsToday":3,"lastRttMs":12,"lastHeartbeatUnixMs":1700000000123,"lastStatusMessage":"ok",)"
            R"("lastLogMessage":"[ERROR] boom","logSeq":1,"recentLogs":[{"seq":1,"text":"boom","error":true}]})");
  // Parsing those exact bytes back must give an equal snapshot.
  auto parsed = service::parse_service_runtime_snapshot(to_compact_json(to_json(full)));
  ASSERT_TRUE(parsed) << parsed.error().render();
  EXPECT_EQ(*parsed, full);

  // Each text is refused: an unknown connection name, a wrong type, a count one past the 32-bit
  // range, a negative RTT, a repeated key, a log entry without error, and a top-level array.
  const char* rejected[] = {
      R"({"connection":"online"})",
      R"({"paused":"yes"})",
      R"({"sessionsToday":4294967296})",
      R"({"lastRttMs":-1})",
      R"({"running":true,"running":false})",
      R"({"recentLogs":[{"seq":1,"text":"t"}]})",
      R"([])",
  };
  for (const char* text : rejected) EXPECT_FALSE(service::parse_service_runtime_snapshot(text)) << text;
  // Missing keys take their defaults, so an empty object parses to a default snapshot.
  auto defaults = service::parse_service_runtime_snapshot("{}");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, service::ServiceRuntimeSnapshot{});
}

TEST(AppEventText, RuntimeLogAndConsoleLines) {
  AgentConfig enrolled;
  enrolled.device_id = "dev-1";
  enrolled.device_name = "pc";
  enrolled.api_key = "SECRET-API-KEY";
  EnrollmentPreflight preflight;
  preflight.action = "add-registration";
  preflight.requested_tenant_name = "Acme";
  UpdateAvailable update{"0.2.0", "https://x/pkg.deb", std::nullopt, "deb", std::nullopt};

  struct Case {
    AppEvent event;
    std::string log;
    std::string console;
    bool to_stderr;
  };
  // Console lines are indented two spaces, session start and end get a blank line first, and only
  // Error goes to stderr. Enrolled shows the device name only in the log. Update results appear on
  // the console as Ok(...) or Err(...). Progress 0.426 shows as 43%, so it is rounded, and an
  // error's context comes before its message.
  const Case cases[] = {
      {events::Status{"s"}, "s", "  s\n", false},
      {events::Error{"e"}, "[ERROR] e", "  e\n", true},
      {events::Enrolled{enrolled}, "Enrollment successful for dev-1 (pc)", "  Enrollment successful for dev-1\n", false},
      {events::EnrollmentHandoff{"https://cp", "TOKEN"}, "External enrollment request received for https://cp",
       "  External enrollment request received for https://cp\n", false},
      {events::EnrollmentPreviewReady{"https://cp", "TOKEN", preflight},
       "Enrollment preview ready for tenant Acme (add-registration)",
       "  Enrollment preview ready for tenant Acme (add-registration)\n", false},
      {events::ActivateWindow{}, "Existing host agent instance activated",
       "  Existing host agent instance activated\n", false},
      {events::QuitRequested{}, "Quit requested from tray/menu bar", "  Quit requested from tray/menu bar\n", false},
      {events::AgentRunning{false}, "Agent stopped", "  Agent stopped\n", false},
      {events::SessionStarted{"abc"}, "Session abc started", "\n  Session abc started\n", false},
      {events::SessionEnded{"abc"}, "Session abc ended", "\n  Session abc ended\n", false},
      {events::Connection{service::ConnectionStatus::Connecting}, "Connection Connecting", "  Connection Connecting\n", false},
      {events::Heartbeat{17}, "Heartbeat 17ms", "  Heartbeat 17ms\n", false},
      {events::UpdateCheckFinished{UpdateStatus::current()}, "Host agent update check: up to date",
       "  Update check result: Ok(Current)\n", false},
      {events::UpdateCheckFinished{UpdateStatus::update_available(update)}, "Host agent update available: v0.2.0",
       "  Update check result: Ok(UpdateAvailable { version: \"0.2.0\", download_url: \"https://x/pkg.deb\", "
       "sha256: None, format: \"deb\" })\n",
       false},
      {events::UpdateCheckFinished{Error("offline")}, "Host agent update check failed: offline",
       "  Update check result: Err(\"offline\")\n", false},
      {events::UpdateDownloadProgress{0.426F}, "Update download progress: 43%", "  Update download progress: 43%\n",
       false},
      {events::UpdateDownloaded{std::filesystem::path("/tmp/u.deb")}, "Update downloaded to /tmp/u.deb",
       "  Update download result: Ok(\"/tmp/u.deb\")\n", false},
      {events::UpdateDownloaded{Error("bad hash")}, "Update download failed: bad hash",
       "  Update download result: Err(\"bad hash\")\n", false},
      {events::UpdateInstalled{zarn::Status{}}, "Update installation finished successfully",
       "  Update install result: Ok(())\n", false},
      {events::UpdateInstalled{Error("dpkg").context("install")}, "Update installation failed: install: dpkg",
       "  Update install result: Err(\"install: dpkg\")\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_log_text(c.event), c.log);
    auto console = console_output(c.event);
    EXPECT_EQ(console.text, c.console) << c.log;
    EXPECT_EQ(console.to_stderr, c.to_stderr) << c.log;
    // Secrets carried by events never reach a line.
    EXPECT_EQ(c.log.find("SECRET"), std::string::npos);
    EXPECT_EQ(console.text.find("TOKEN"), std::string::npos);
  }
}

TEST(RuntimeLog, LinesGoToTheDataDirectoryAndTempInOneWriteEach) {
  TempEnv env;
  // TEMP points at a nested directory the test never creates, so appending must create it.
  env.set("TEMP", (env.root() / "tmp" / "nested").string());
  append_runtime_log_line("hello");
  append_runtime_log_line("world");
  const std::string data_log = read_text(runtime_log_path());
  // Each line is a bracketed number, a space, the text and a newline.
  EXPECT_TRUE(std::regex_match(data_log, std::regex(R"(\[\d+\] hello\n\[\d+\] world\n)"))) << data_log;
  // The TEMP copy gets the same bytes under a fixed file name.
  EXPECT_EQ(read_text(env.root() / "tmp" / "nested" / "zarn_host_agent_runtime.log"), data_log);

  // An unwritable data directory does not keep the line from TEMP.
  env.set("ZARN_AGENT_HOME", "/proc/zarn-no-such-dir");
  append_runtime_log_line("still");
  EXPECT_EQ(without_time(read_text(env.root() / "tmp" / "nested" / "zarn_host_agent_runtime.log")),
            "hello\nworld\nstill\n");
  EXPECT_EQ(format_runtime_log_line(5, "t"), "[5] t\n");
}

TEST(RuntimeLog, FilesArePrivateAndTheTempCopyWritesOnlyToItsOwnFile) {
  namespace fs = std::filesystem;
  TempEnv env;
  const fs::path temp = env.root() / "shared-tmp";
  fs::create_directories(temp);
  env.set("TEMP", temp.string());
  const fs::path target = env.root() / "victim";
  std::ofstream(target) << "untouched\n";
  // The TEMP copy's path is a symlink to another file; the append must not write through it.
  fs::create_symlink(target, temp / "zarn_host_agent_runtime.log");

  append_runtime_log_line("secret-ish");
  EXPECT_EQ(read_text(target), "untouched\n");
  // The link itself stays in place instead of being replaced.
  EXPECT_TRUE(fs::is_symlink(temp / "zarn_host_agent_runtime.log"));
  struct stat info {};
  ASSERT_EQ(::stat(runtime_log_path().c_str(), &info), 0);
  // The data directory's log is created with mode 0600, so only the owner can read and write it.
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // A copy another user planted is not written to.
  if (::geteuid() == 0) {
    fs::remove(temp / "zarn_host_agent_runtime.log");
    std::ofstream(temp / "zarn_host_agent_runtime.log") << "theirs\n";
    // Only root can hand the file to another uid and gid, which is why this part runs only as
    // root.
    ASSERT_EQ(::chown((temp / "zarn_host_agent_runtime.log").c_str(), 65534, 65534), 0);
    append_runtime_log_line("not for them");
    EXPECT_EQ(read_text(temp / "zarn_host_agent_runtime.log"), "theirs\n");
  }

  // An existing copy that was left readable by others is narrowed.
  const fs::path old = env.root() / "old.log";
  std::ofstream(old) << "x\n";
  ::chmod(old.c_str(), 0644);
  // With default rules, the 0644 file is narrowed to 0600 and appended to without truncating.
  append_line_to_log_file(old, "y\n", {});
  ASSERT_EQ(::stat(old.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(read_text(old), "x\ny\n");
}

TEST(RuntimeLog, AFullLogIsRotatedKeepingOnePreviousFile) {
  namespace fs = std::filesystem;
  TempEnv env;
  const fs::path log = env.root() / "runtime.log";
  const RuntimeLogFileRules rules{.rotate_at_bytes = 10};
  for (const char* line : {"aaaa\n", "bbbb\n", "cccc\n", "dddd\n", "eeee\n"}) append_line_to_log_file(log, line, rules);
  // Each file is rotated once it holds 10 bytes: the newest line starts the current file.
  EXPECT_EQ(read_text(log), "eeee\n");
  // Each rotation overwrites .1: aaaa and bbbb moved there when cccc arrived and were replaced
  // when eeee arrived, so no .2 is made.
  EXPECT_EQ(read_text(fs::path(log.string() + ".1")), "cccc\ndddd\n");
  EXPECT_FALSE(fs::exists(log.string() + ".2"));
  // The default threshold is 10 MiB.
  EXPECT_EQ(kRuntimeLogRotateBytes, 10U * 1024 * 1024);
}

TEST(AgentReporter, EmitFansOutToEveryDestinationWithoutLeakingSecrets) {
  TempEnv env;
  std::vector<service::ServiceRuntimeSnapshot> reports;  // written by the writer thread
  EventWriterDestinations destinations{service::make_shared_snapshot(), service::make_shared_snapshot(),
                                       [&](const service::ServiceRuntimeSnapshot& s) { reports.push_back(s); }};
  AgentReporter reporter;
  reporter.app_events = std::make_shared<AppEventChannel>();
  // With a one-hour interval, only close() reports again after the immediate first report.
  reporter.writer = std::make_shared<EventWriter>(destinations, EventWriter::kDefaultCapacity, std::chrono::hours(1));
  // With console set, each event's console text is also printed to stdout or stderr.
  reporter.console = true;

  AgentConfig enrolled;
  enrolled.device_id = "dev-1";
  enrolled.device_name = "pc";
  enrolled.api_key = "SECRET-API-KEY";
  // The API key sits on both the config and a registration, and neither may show up in any output.
  enrolled.registrations.push_back(AgentRegistrationConfig{});
  enrolled.registrations[0].api_key = "SECRET-API-KEY";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  emit(reporter, events::Enrolled{enrolled});
  reporter.writer->flush();
  ASSERT_EQ(reports.size(), 1U);  // the first change goes at once
  emit(reporter, events::EnrollmentHandoff{"https://cp", "SECRET-TOKEN"});
  // log() goes through the same fan-out as a Log event; its console line is the text, indented.
  log(reporter, "step one");
  emit(reporter, events::Error{"failed"});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(out,
            "  Enrollment successful for dev-1\n  External enrollment request received for https://cp\n"
            "  step one\n");
  // Error events go to stderr only.
  EXPECT_EQ(err, "  failed\n");
  reporter.writer->flush();
  const std::string file = read_text(runtime_log_path());
  EXPECT_EQ(without_time(file),
            "Enrollment successful for dev-1 (pc)\nExternal enrollment request received for https://cp\n"
            "step one\n[ERROR] failed\n");
  // No secret-carrying text appears anywhere in the file.
  EXPECT_EQ(file.find("SECRET"), std::string::npos);

  int received = 0;
  while (reporter.app_events->try_receive()) ++received;
  // The channel got all four events, the log line included.
  EXPECT_EQ(received, 4);
  // log_seq is 2 although four lines were written: only the log line and the Error added ring
  // entries, while Enrolled and the handoff did not.
  EXPECT_EQ(destinations.runtime_state->copy().log_seq, 2U);
  EXPECT_EQ(destinations.runtime_state->copy().last_status_message, "failed");
  EXPECT_EQ(reports.size(), 1U);  // the rest waits for the interval
  reporter.writer->close();
  ASSERT_EQ(reports.size(), 2U);  // the last state on close
  EXPECT_EQ(reports.back(), destinations.worker_state->copy());
  EXPECT_EQ(reports.back().last_status_message, "failed");
}

TEST(AgentReporter, AClosedChannelAThrowingReportAndAClosedWriterSkipOnlyThemselves) {
  TempEnv env;
  // Every report throws; the writer must keep handling later events anyway.
  EventWriterDestinations destinations{service::make_shared_snapshot(), service::make_shared_snapshot(),
                                       [](const service::ServiceRuntimeSnapshot&) { throw std::runtime_error("down"); }};
  AgentReporter reporter;
  reporter.app_events = std::make_shared<AppEventChannel>();
  // Sends to a closed channel fail, yet emit still updates both snapshots.
  reporter.app_events->close();
  reporter.writer = std::make_shared<EventWriter>(destinations);
  emit(reporter, events::Log{"after"});
  reporter.writer->flush();
  EXPECT_EQ(destinations.worker_state->copy().last_log_message, "after");
  EXPECT_EQ(destinations.runtime_state->copy().last_log_message, "after");
  // Nothing was queued before close, so the channel stays empty.
  EXPECT_FALSE(reporter.app_events->try_receive());

  // Once its owner has closed the writer, late lines still reach the runtime log.
  reporter.writer->close();
  emit(reporter, events::Log{"late"});
  append_runtime_log(reporter, "late line");
  // Both late lines bypass the closed writer and still land after "after", in call order.
  EXPECT_EQ(without_time(read_text(runtime_log_path())), "after\nlate\nlate line\n");
}

TEST(AgentReporter, SessionLogSinkReportsTransportLinesAsLogEvents) {
  TempEnv env;
  // Only runtime_state is given; this writer runs with no worker snapshot and no reporter.
  EventWriterDestinations destinations{service::make_shared_snapshot(), nullptr, nullptr};
  AgentReporter reporter;
  reporter.writer = std::make_shared<EventWriter>(destinations);
  // The sink turns each transport line into a Log event on this reporter.
  auto sink = make_session_log_sink(reporter);
  zarn::emit(sink, "peer connected");
  reporter.writer->flush();
  EXPECT_EQ(destinations.runtime_state->copy().last_log_message, "peer connected");
  EXPECT_EQ(without_time(read_text(runtime_log_path())), "peer connected\n");
}

TEST(AppEventChannel, IsBoundedAndNeverBlocks) {
  // Capacity 2: the third send returns false at once instead of waiting for room.
  AppEventChannel channel(2);
  EXPECT_TRUE(channel.send(events::Log{"a"}));
  EXPECT_TRUE(channel.send(events::Log{"b"}));
  EXPECT_FALSE(channel.send(events::Log{"c"}));
  auto first = channel.try_receive();
  ASSERT_TRUE(first);
  // Events come out in the order they were sent.
  EXPECT_EQ(std::get<events::Log>(*first).text, "a");
  channel.close();
  EXPECT_FALSE(channel.send(events::Log{"d"}));
  EXPECT_TRUE(channel.try_receive());  // queued events survive close
  EXPECT_FALSE(channel.try_receive());
}

}  // namespace
}  // namespace zarn::agent
