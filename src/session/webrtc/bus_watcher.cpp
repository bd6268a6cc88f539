/*
 * Runs a thread that pops the pipeline's bus every 200 ms and, while the peer is marked connected,
 * judges its liveness from RTCP arrival times. The RTCP signal handler only stores a timestamp in
 * an atomic; the thread feeds each new value into PeerLiveness under the mutex and raises
 * rtcp_silence when it judges the peer lost. Bus errors become pipeline_error events, and anything
 * an event handler throws is recorded in the shared CallbackFailures. stop() posts a message to
 * end the pending pop, joins, and only then drops the RTCP hook.
 */
#include "session/webrtc/bus_watcher.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "session/webrtc/gst_handle.hpp"

namespace zarn::session::webrtc {
namespace {

// The first element in `bin` (at any depth) made by the factory `factory_name`.
gst::ElementPtr find_element_by_factory(GstBin* bin, const char* factory_name) {
  gst::IteratorPtr it(gst_bin_iterate_recurse(bin));
  gst::ScopedValue item;
  // Iteration also ends on a resync or error result, returning nullptr as if nothing matched.
  while (gst_iterator_next(it.get(), item.get()) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(item.get()));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factory_name) == 0) {
      // The extra reference is what the returned ElementPtr owns, since `item` releases its own
      // hold on the element.
      return gst::ElementPtr(GST_ELEMENT(gst_object_ref(element)));
    }
    g_value_reset(item.get());
  }
  return nullptr;
}

}  // namespace

BusWatcher::BusWatcher(GstElement* pipeline, GstElement* webrtcbin, std::shared_ptr<gst::CallbackFailures> failures,
                       Events events)
    : pipeline_(pipeline), webrtcbin_(webrtcbin), failures_(std::move(failures)), events_(std::move(events)) {}

BusWatcher::~BusWatcher() { stop(); }

void BusWatcher::start() {
  // The thread uses `this`, so stop() (also run by the destructor) must join it before the watcher
  // is destroyed.
  thread_ = std::thread([this] { run(); });
}

void BusWatcher::stop() {
  stopping_.store(true);
  if (thread_.joinable()) {
    // Wakes the thread from its wait on the bus, so it sees the stop at once.
    gst::BusPtr bus(gst_element_get_bus(pipeline_));
    // Any message ends the timed pop; the loop then sees stopping_ and breaks.
    gst_bus_post(bus.get(), gst_message_new_application(nullptr, gst_structure_new_empty("bus-watcher-stop")));
    thread_.join();
  }
  // Dropped only after the join, so it never races with hook_rtcp on the watcher's thread.
  rtcp_hook_.reset();
}

void BusWatcher::peer_connected() {
  MutexLock lock(mutex_);
  watching_ = true;
  // Liveness restarts from the moment of connection.
  liveness_.connected(PeerLiveness::Clock::now());
}

void BusWatcher::peer_lost() {
  MutexLock lock(mutex_);
  watching_ = false;
  liveness_.disconnected();
}

void BusWatcher::on_receiving_rtcp(GObject*, GstBuffer*) {
  // Stored as the clock's tick count since its epoch; the handler takes no lock.
  last_rtcp_ns_.store(PeerLiveness::Clock::now().time_since_epoch().count());
}

// Finds webrtcbin's rtpbin and listens to the RTCP the peer sends (once transports exist).
void BusWatcher::hook_rtcp() {
  // Hooked at most once; until rtpbin and its session exist, each pass tries again.
  if (rtcp_hook_) return;
  gst::ElementPtr rtpbin = find_element_by_factory(GST_BIN(webrtcbin_), "rtpbin");
  if (!rtpbin) return;
  GObject* raw_session = nullptr;
  g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0u, &raw_session);
  // Takes ownership of the reference the signal returned.
  gst::GObjectPtr session(raw_session);
  if (!session) return;
  rtcp_hook_ =
      gst::connect_weak<&BusWatcher::on_receiving_rtcp>(session.get(), "on-receiving-rtcp", shared_from_this());
}

template <class Fn>
void BusWatcher::notify(const char* event, Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& failure) {
    failures_->record(event, failure.what());
  } catch (...) {
    failures_->record(event, "unknown exception");
  }
}

void BusWatcher::run() {
  gst::BusPtr bus(gst_element_get_bus(pipeline_));
  auto logger = log::get(log::kTransport);
  std::int64_t seen_rtcp = 0;
  while (!stopping_.load()) {
    // Returns null on timeout; the 200 ms also sets how often liveness is checked.
    gst::MessagePtr message(gst_bus_timed_pop(bus.get(), 200 * GST_MSECOND));
    if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      GError* raw = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message.get(), &raw, &debug);
      gst::ErrorPtr error(raw);
      gst::CharPtr owned_debug(debug);
      std::string line = fmt::format("WebRTC pipeline error from {}: {}",
                                     GST_OBJECT_NAME(GST_MESSAGE_SRC(message.get())), error ? error->message : "unknown");
      logger->warn("{} ({})", line, debug != nullptr ? debug : "");
      notify("pipeline error", [&] { events_.pipeline_error(line); });
      // A pass that handled an error skips the liveness check.
      continue;
    }
    if (stopping_.load()) break;  // woken by stop()
    bool check = false;
    {
      MutexLock lock(mutex_);
      check = watching_;
    }
    // While not connected, RTCP is neither hooked nor judged.
    if (!check) continue;
    hook_rtcp();
    auto now = PeerLiveness::Clock::now();
    bool silent = false;
    {
      MutexLock lock(mutex_);
      std::int64_t rtcp = last_rtcp_ns_.load();
      // 0 means no RTCP yet; comparing with seen_rtcp hands each new timestamp to liveness_ once.
      if (rtcp != seen_rtcp && rtcp != 0) {
        seen_rtcp = rtcp;
        liveness_.rtcp_received(PeerLiveness::Clock::time_point(PeerLiveness::Clock::duration(rtcp)));
      }
      // Judged on every pass, so rtcp_silence repeats every 200 ms or so until peer_lost().
      silent = liveness_.lost(now);
    }
    if (silent) {
      logger->warn("No RTCP from the technician for {} s; treating the peer as gone",
                   PeerLiveness::kRtcpSilence.count());
      notify("RTCP silence", [&] { events_.rtcp_silence(); });
    }
  }
}

}  // namespace zarn::session::webrtc
