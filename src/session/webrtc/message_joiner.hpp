#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::session::webrtc {

// Rebuilds whole data-channel messages from what webrtcbin 1.22 delivers. A message larger than
// what usrsctp hands over at once arrives as several pieces of varying size with nothing that
// marks the last one, so the boundary is found from the content: every message of this protocol
// is one JSON object or array, complete when its brackets close outside strings. A piece that
// does not start a JSON value is passed on as it is (the handler rejects it).
//
// Measured with Chromium 120 and webrtcbin 1.22: 200,000 bytes arrived as 66,576 + 65,664 +
// 66,616 + 1,144, and 65,536 bytes as one piece. Every piece but the last is near 64 KiB, so
// a short piece that leaves the brackets open also ends the message: a peer that sends an
// unbalanced message loses that message, not the ones after it.
class MessageJoiner {
 public:
  static constexpr std::size_t kMinInnerPieceBytes = 32 * 1024;

  explicit MessageJoiner(std::size_t max_message_bytes) : max_bytes_(max_message_bytes) {}

  struct Outcome {
    std::optional<std::string> message;  // a whole message, when this piece completed one
    bool dropped_oversized = false;      // a message over the limit ended here and was dropped
  };
  Outcome push(std::string_view piece);

 private:
  void scan(std::string_view piece);

  std::size_t max_bytes_;
  std::string partial_;
  std::size_t received_ = 0;  // bytes of the current message, kept or not
  bool in_message_ = false;
  bool discarding_ = false;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool closed_ = false;  // the outermost value has closed
};

}  // namespace zarn::session::webrtc
