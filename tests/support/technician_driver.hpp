#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"

namespace zarn::test {

// Headless Chromium as the technician (tests/support/technician.js), driven over its
// stdin/stdout. Throws std::runtime_error when Node or Chromium cannot start.
class TechnicianDriver {
 public:
  // mode "stdio": session.js on a blank page, signaling through signal()/next_signal();
  // mode "console": the console page at `url`.
  explicit TechnicianDriver(const std::string& mode, const std::string& url = "");
  ~TechnicianDriver();
  TechnicianDriver(const TechnicianDriver&) = delete;
  TechnicianDriver& operator=(const TechnicianDriver&) = delete;

  // Runs `body` (an async function body; `live` is the session controller) in the page.
  Json eval(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Evaluates `body` until it returns a truthy value; returns it, or null on timeout.
  Json eval_until(const std::string& body, std::chrono::milliseconds timeout);
  // Real pointer and keyboard input at page coordinates.
  void mouse(const std::string& action, double x = 0, double y = 0, const std::string& button = "left");
  void key(const std::string& key);
  // Closes the page (the technician leaves without saying so).
  void close_page();
  // Console mode: a new page at `url` in the same browser (after close_page(), or replacing
  // the current page).
  void open_page(const std::string& url);

  // Helpers over the page's session controller (`live`).
  // The stats once at least `tracks` video tracks decode frames; null after `timeout`.
  Json wait_decoding(std::size_t tracks, std::chrono::milliseconds timeout = std::chrono::seconds(40));
  // Moves the page's mouse over the stage to display coordinates (dx, dy) of a box_w x box_h
  // picture (the active display, or the virtual desktop for "All Displays").
  void move_to(double dx, double dy, double box_w, double box_h);

  // Signaling in stdio mode.
  void signal(const std::string& type, const Json& payload);
  std::optional<Json> next_signal(std::chrono::milliseconds timeout);

 private:
  Json request(Json command, std::chrono::milliseconds timeout);
  void read_loop();
  void write_line(const std::string& line);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Json> signals_;
  std::map<long, Json> results_;
  bool ready_ = false;
  bool exited_ = false;
  long next_id_ = 1;
};

}  // namespace zarn::test
