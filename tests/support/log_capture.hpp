#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/log.hpp"

namespace zarn::test {

// Records what one log target writes while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target)
      : logger_(log::get(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& msg : sink_->last_raw()) out.emplace_back(msg.payload.data(), msg.payload.size());
    return out;
  }
  int count_containing(std::string_view text) const {
    auto all = lines();
    return static_cast<int>(std::count_if(all.begin(), all.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zarn::test
