#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::session::webrtc {

// The payload type we send H.264 with: 125 when the offer maps H.264 Constrained Baseline 3.1
// (42e01f, packetization-mode=1) to 125, otherwise the first payload type the offer gives that
// codec (browsers silently drop packets of a payload type they did not offer); 125 when the
// offer has none.
int choose_h264_payload_type(std::string_view offer_sdp);

// The "a=rtpmap:" lines of an SDP text, in order.
std::vector<std::string> rtpmap_lines(std::string_view sdp);

// The "a=mid:" values of the media sections of an SDP text, by media line index.
std::vector<std::string> media_ids(std::string_view sdp);

// Makes webrtcbin's answer say what the session means:
// - every video section's msid names stream "display-<i>" and track "screen-<i>", where i is
//   the display whose sender uses the section's ssrc (`display_by_ssrc`);
// - repeated format parameters in an fmtp line are written once;
// - the data section advertises `max_message_size` (a=max-message-size).
std::string rewrite_answer(std::string_view answer_sdp, const std::map<std::uint32_t, std::uint32_t>& display_by_ssrc,
                           std::size_t max_message_size);

}  // namespace zarn::session::webrtc
