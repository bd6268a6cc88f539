#include "support/technician_driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zarn::test {

TechnicianDriver::TechnicianDriver(const std::string& mode, const std::string& url) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string script = std::string(ZARN_SOURCE_DIR) + "/tests/support/technician.js";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<const char*> argv{"node", script.c_str(), mode.c_str()};
    if (!url.empty()) argv.push_back(url.c_str());
    argv.push_back(nullptr);
    execvp("node", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  reader_ = std::thread([this] { read_loop(); });
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return ready_ || exited_; }) || !ready_) {
    lock.unlock();
    throw std::runtime_error("the technician's Chromium did not start (node, playwright-core, /usr/bin/chromium?)");
  }
}

TechnicianDriver::~TechnicianDriver() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    // Give Playwright a moment to close Chromium, then make sure.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(100000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

void TechnicianDriver::read_loop() {
  std::string buffer;
  char chunk[65536];
  while (true) {
    ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      auto parsed = parse_json(line);
      if (!parsed) continue;
      Json message = std::move(*parsed);
      std::lock_guard lock(mutex_);
      std::string kind = message.value("kind", "");
      if (kind == "ready") ready_ = true;
      if (kind == "signal") signals_.push_back(message);
      if (kind == "result") results_[message.value("id", 0L)] = message;
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  exited_ = true;
  changed_.notify_all();
}

void TechnicianDriver::write_line(const std::string& line) {
  std::string text = line + "\n";
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(stdin_fd_, at, left);
    if (n <= 0) throw std::runtime_error("the technician's driver is gone");
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

Json TechnicianDriver::request(Json command, std::chrono::milliseconds timeout) {
  long id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  command["id"] = id;
  write_line(to_compact_json(command));
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return results_.count(id) > 0 || exited_; }) || !results_.count(id)) {
    throw std::runtime_error("the technician did not answer: " + to_compact_json(command));
  }
  Json result = results_[id];
  results_.erase(id);
  if (result.contains("error")) throw std::runtime_error("page error: " + result["error"].get<std::string>());
  return result["value"];
}

Json TechnicianDriver::eval(const std::string& body, std::chrono::milliseconds timeout) {
  return request(Json{{"kind", "eval"}, {"expr", body}}, timeout);
}

Json TechnicianDriver::eval_until(const std::string& body, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Json value = eval(body);
    bool truthy = !(value.is_null() || (value.is_boolean() && !value.get<bool>()));
    if (truthy) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

void TechnicianDriver::mouse(const std::string& action, double x, double y, const std::string& button) {
  request(Json{{"kind", "mouse"}, {"action", action}, {"x", x}, {"y", y}, {"button", button}}, std::chrono::seconds(10));
}

void TechnicianDriver::key(const std::string& key) {
  request(Json{{"kind", "key"}, {"key", key}}, std::chrono::seconds(10));
}

void TechnicianDriver::close_page() { request(Json{{"kind", "close"}}, std::chrono::seconds(10)); }

void TechnicianDriver::open_page(const std::string& url) {
  request(Json{{"kind", "open"}, {"url", url}}, std::chrono::seconds(30));
}

Json TechnicianDriver::wait_decoding(std::size_t tracks, std::chrono::milliseconds timeout) {
  return eval_until(
      "if (!live) return null; const s = await live.collectStats();"
      "const d = s.tracks.filter((t) => t.framesDecoded > 0 && t.frameWidth > 0);"
      "return d.length >= " + std::to_string(tracks) + " ? s : null;",
      timeout);
}

void TechnicianDriver::move_to(double dx, double dy, double box_w, double box_h) {
  Json rect = eval(
      "live.stage.scrollIntoView({block: 'nearest'}); const r = live.stage.getBoundingClientRect();"
      "return {x: r.left, y: r.top, w: r.width, h: r.height};");
  double px = rect["x"].get<double>() + (dx + 0.5) * rect["w"].get<double>() / box_w;
  double py = rect["y"].get<double>() + (dy + 0.5) * rect["h"].get<double>() / box_h;
  mouse("move", px, py);
}

void TechnicianDriver::signal(const std::string& type, const Json& payload) {
  write_line(to_compact_json(Json{{"kind", "signal"}, {"type", type}, {"payload", payload}}));
}

std::optional<Json> TechnicianDriver::next_signal(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return !signals_.empty() || exited_; }) || signals_.empty()) {
    return std::nullopt;
  }
  Json message = signals_.front();
  signals_.pop_front();
  return message;
}

}  // namespace zarn::test
