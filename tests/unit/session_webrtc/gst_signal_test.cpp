// The GLib boundary: what a handler throws is counted, never unwound through C frames, and a
// handler whose owner has gone is not reached.
#include "session/webrtc/gst_signal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include <gst/gst.h>

#include "session/webrtc/gst_handle.hpp"

namespace zarn::session::webrtc {
namespace {

// Each on_name call bumps the test's counter and, once fail is set, throws; the test expects those
// throws to be tallied in the CallbackFailures that callback_failures() returns.
struct Listener {
  gst::CallbackFailures* failures;
  int* calls;
  bool fail = false;

  gst::CallbackFailures& callback_failures() { return *failures; }
  void on_name(GObject*, GParamSpec*) {
    ++*calls;
    if (fail) throw std::runtime_error("handler failed");
  }
};

void rename(const gst::ElementPtr& element, const char* name) { gst_object_set_name(GST_OBJECT(element.get()), name); }

TEST(GstSignal, ThrowingHandlersAreCountedAndGoneOwnersOrConnectionsAreNotReached) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  gst::ElementPtr element(gst_element_factory_make("identity", "first"));
  ASSERT_TRUE(element);
  gst::CallbackFailures failures("the test listener");
  int calls = 0;

  auto listener = std::make_shared<Listener>(Listener{&failures, &calls});
  auto connection = gst::connect_weak<&Listener::on_name>(element.get(), "notify::name", listener);
  rename(element, "second");
  listener->fail = true;
  rename(element, "third");
  rename(element, "fourth");
  // Tracing calls: "second" reaches the handler (1); "third" and "fourth" reach it and throw (3
  // calls, 2 failures).
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(failures.count(), 2u);
  // The connection object stays alive, but its owner is gone, so the "fifth" rename adds no call.
  listener.reset();
  rename(element, "fifth");
  EXPECT_EQ(calls, 3);

  auto second = std::make_shared<Listener>(Listener{&failures, &calls});
  {
    auto scoped = gst::connect_weak<&Listener::on_name>(element.get(), "notify::name", second);
    rename(element, "sixth");
  }
  // The scoped connection has ended while second still lives, so "seventh" is not reached and
  // calls stays at the 4 that "sixth" made.
  rename(element, "seventh");
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace zarn::session::webrtc
