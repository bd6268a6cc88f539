#pragma once

namespace zarn::updater {

// Passes a download fraction on only when it reaches a new whole percent, so a large download
// sends at most about a hundred progress events and cannot crowd the window's bounded event
// channel (which would drop the result events that follow). 1.0 always passes once.
class ProgressThrottle {
 public:
  bool should_report(float fraction) {
    int percent = static_cast<int>(fraction * 100.0F);
    if (percent <= last_percent_) return false;
    last_percent_ = percent;
    return true;
  }

 private:
  int last_percent_ = -1;
};

}  // namespace zarn::updater
