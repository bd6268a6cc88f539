/*
 * Walks an Error's cause chain through its shared cause pointers, either to join the messages
 * outermost first or to find the innermost error.
 */
#include "common/error.hpp"

namespace zarn {

std::string Error::render() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    out += ": ";
    out += e->message();
  }
  return out;
}

const Error& Error::root_cause() const {
  const Error* e = this;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}

}  // namespace zarn
