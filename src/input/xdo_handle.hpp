#pragma once

#include <memory>

#include "common/result.hpp"

struct xdo;
typedef struct xdo xdo_t;  // NOLINT(modernize-use-using): matches <xdo.h>

namespace zarn::input {

// An owned libxdo handle on the default display (the process's DISPLAY). Xlib normally ends
// the process when the X server goes away or reports an error; handles opened here make both
// harmless and remember that the connection broke, so callers can reconnect instead.
class XdoHandle {
 public:
  static Result<XdoHandle> open();

  XdoHandle(XdoHandle&& other) noexcept;
  XdoHandle& operator=(XdoHandle&& other) noexcept;
  XdoHandle(const XdoHandle&) = delete;
  XdoHandle& operator=(const XdoHandle&) = delete;
  ~XdoHandle();

  xdo_t* get() const { return xdo_; }
  // True once Xlib reported the connection lost; every later call on it is futile.
  bool broken() const;

 private:
  explicit XdoHandle(xdo_t* xdo) : xdo_(xdo) {}
  void reset();
  xdo_t* xdo_ = nullptr;
};

}  // namespace zarn::input
