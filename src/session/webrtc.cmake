# Peer connection on GStreamer webrtcbin, signaling exchange, data-channel protocol, input loop.
pkg_check_modules(ZARN_GST_WEBRTC REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
find_package(Boost 1.81 REQUIRED)

zarn_add_library(zarn_session_webrtc
  SOURCES
    webrtc/ice_candidate.cpp
    webrtc/ice_server_urls.cpp
    webrtc/sdp_rewrite.cpp
    webrtc/h264_track.cpp
    webrtc/message_joiner.cpp
    webrtc/bounded_message_queue.cpp
    webrtc/peer_state.cpp
    webrtc/gst_signal.cpp
    webrtc/bus_watcher.cpp
    webrtc/gst_data_channel.cpp
    webrtc/webrtc_peer.cpp
    webrtc/negotiation_warmup.cpp
    webrtc/glib_default_loop.cpp
    webrtc/peer_terminated.cpp
    webrtc/signaling_exchange.cpp
    webrtc/data_channel_messages.cpp
    webrtc/control_message.cpp
    webrtc/session_shared.cpp
    webrtc/data_channel_session.cpp
    webrtc/clipboard_image_sender.cpp
    webrtc/clipboard_watcher.cpp
    webrtc/outbound_forwarder.cpp
    webrtc/channel_pump.cpp
    webrtc/data_channel_handler.cpp
    webrtc/input_loop.cpp
    webrtc/peer_connection.cpp
  DEPS zarn_common zarn_session_media zarn_capture zarn_input zarn_clipboard zarn_sysinfo zarn_encoder
  SYSTEM_DEPS PkgConfig::ZARN_GST_WEBRTC Boost::headers Threads::Threads)
target_compile_definitions(zarn_session_webrtc PUBLIC GST_USE_UNSTABLE_API)
