#pragma once

namespace zarn::agent {

// Runs one delivery step of an event and swallows whatever it throws: a failing destination
// never keeps the event from the others, nor stops whoever delivers it.
template <class F>
void guarded(F&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace zarn::agent
