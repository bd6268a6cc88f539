#pragma once

#include <memory>
#include <string>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace zarn::session::webrtc::gst {

// Owning handles for the GLib/GStreamer objects the peer connection touches. Every raw
// pointer we receive with ownership goes into one of these at once.
struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) gst_object_unref(object);
  }
};
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct PromiseUnref {
  void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
struct MessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct SdpMessageFree {
  void operator()(GstSDPMessage* sdp) const { gst_sdp_message_free(sdp); }
};
struct DescriptionFree {
  void operator()(GstWebRTCSessionDescription* description) const {
    gst_webrtc_session_description_free(description);
  }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct IteratorFree {
  void operator()(GstIterator* iterator) const { gst_iterator_free(iterator); }
};

using GstObjectPtr = std::unique_ptr<GstObject, ObjectUnref>;
using GObjectPtr = std::unique_ptr<GObject, GObjectUnref>;
using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
using TransceiverPtr = std::unique_ptr<GstWebRTCRTPTransceiver, ObjectUnref>;
using DataChannelRef = std::unique_ptr<GstWebRTCDataChannel, GObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using PromisePtr = std::unique_ptr<GstPromise, PromiseUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using IteratorPtr = std::unique_ptr<GstIterator, IteratorFree>;

// A GValue that is unset when it goes out of scope (an iterator's current item).
class ScopedValue {
 public:
  ScopedValue() = default;
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;
  ~ScopedValue() {
    if (G_IS_VALUE(&value_)) g_value_unset(&value_);
  }
  GValue* get() { return &value_; }

 private:
  GValue value_ = G_VALUE_INIT;
};

// A shared reference to a GObject-derived value (data channels are handed to several tasks).
template <class T>
std::shared_ptr<T> share_ref(T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), [](T* o) { g_object_unref(o); });
}

inline std::string take_string(gchar* text) {
  CharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace zarn::session::webrtc::gst
