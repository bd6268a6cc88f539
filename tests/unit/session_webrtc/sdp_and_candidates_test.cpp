// Pure pieces of the peer connection: payload type choice, answer rewriting, candidate payloads,
// data-channel message helpers.
#include <gtest/gtest.h>

#include "common/debug_text.hpp"
#include "session/webrtc/data_channel_messages.hpp"
#include "session/webrtc/ice_candidate.hpp"
#include "session/webrtc/ice_server_urls.hpp"
#include "session/webrtc/sdp_rewrite.hpp"

namespace zarn::session::webrtc {
namespace {

// Builds a minimal offer whose only m=video line lists payload types 96, 108 and 125; the caller's
// rtpmap and fmtp lines follow it.
std::string offer_with(const std::string& video_lines) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 108 125\r\n" + video_lines;
}

TEST(PayloadTypeChoice, PrefersOneTwentyFiveOnlyWhenItIsConstrainedBaselinePacketizationModeOne) {
  struct Case {
    std::string lines;
    int expected;
  };
  const std::string vp8 = "a=rtpmap:96 VP8/90000\r\n";
  // Reading the cases: 125 wins when its fmtp is H.264 with profile-level-id 42e01f (in either
  // letter case) and packetization-mode 1. Otherwise a payload type that does match wins, and with
  // no match at all the choice falls back to 125.
  const Case cases[] = {
      // Chromium's own numbering: follow it.
      {vp8 + "a=rtpmap:108 H264/90000\r\na=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n", 108},
      // The console maps it to 125.
      {vp8 + "a=rtpmap:108 H264/90000\r\na=fmtp:108 packetization-mode=1;profile-level-id=42e01f\r\n"
             "a=rtpmap:125 H264/90000\r\na=fmtp:125 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42E01F\r\n", 125},
      // 125 is H.264 but another profile: the matching one wins.
      {"a=rtpmap:125 H264/90000\r\na=fmtp:125 packetization-mode=1;profile-level-id=640c1f\r\n"
       "a=rtpmap:108 H264/90000\r\na=fmtp:108 packetization-mode=1;profile-level-id=42e01f\r\n", 108},
      // Packetization mode 0 only, or no H.264 at all: 125.
      {"a=rtpmap:108 H264/90000\r\na=fmtp:108 packetization-mode=0;profile-level-id=42e01f\r\n", 125},
      {vp8, 125},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_h264_payload_type(offer_with(c.lines)), c.expected) << c.lines;
}

TEST(AnswerRewrite, NamesTracksByDisplayNormalisesFmtpAndAdvertisesMessageSize) {
  // The answer has two video sections with ssrc lines, a data section advertising 65536, and an
  // fmtp line that repeats level-asymmetry-allowed.
  const std::string answer =
      "v=0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 125\r\na=mid:0\r\n"
      "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=1;level-asymmetry-allowed=1;profile-level-id=42e01f\r\n"
      "a=ssrc:111 cname:x\r\na=ssrc:111 msid:user123 webrtctransceiver0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 125\r\na=mid:1\r\na=ssrc:222 msid:user123 webrtctransceiver1\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\na=sctp-port:5000\r\na=max-message-size:65536\r\n";
  // The map sends ssrc 111 to display 3 and ssrc 222 to display 5, and 4194304 (4 MiB) replaces
  // the advertised message size.
  std::string rewritten = rewrite_answer(answer, {{111, 3}, {222, 5}}, 4194304);
  EXPECT_NE(rewritten.find("a=ssrc:111 msid:display-3 screen-3\r\n"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("a=ssrc:222 msid:display-5 screen-5\r\n"), std::string::npos);
  // The repeated level-asymmetry-allowed parameter is dropped, and the other parameters keep their
  // order.
  EXPECT_NE(rewritten.find("a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"),
            std::string::npos);
  EXPECT_NE(rewritten.find("a=sctp-port:5000\r\na=max-message-size:4194304\r\n"), std::string::npos);
  EXPECT_EQ(rewritten.find("65536"), std::string::npos);
  // Rewriting keeps all three media sections and their mids in order.
  EXPECT_EQ(media_ids(rewritten), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(IceCandidatePayload, ConversionTable) {
  struct Case {
    const char* payload;
    bool present;
    std::optional<std::string> mid;
    std::optional<std::uint16_t> index;
  };
  // Only a non-empty string candidate yields a result, while a bad sdpMid or sdpMLineIndex is
  // dropped on its own. The index 65537 comes back as 1, its value modulo 65536, while 1.0, "1"
  // and -1 give no index.
  const Case cases[] = {
      {R"({"candidate":"candidate:1 1 udp 1 1.2.3.4 5 typ host","sdpMid":"0","sdpMLineIndex":0})", true, "0", 0},
      {R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":65537})", true, std::nullopt, 1},
      {R"({"candidate":"c","sdpMid":7,"sdpMLineIndex":1.0})", true, std::nullopt, std::nullopt},
      {R"({"candidate":"c","sdpMLineIndex":"1"})", true, std::nullopt, std::nullopt},
      {R"({"candidate":"c","sdpMLineIndex":-1})", true, std::nullopt, std::nullopt},
      {R"({"candidate":""})", false, std::nullopt, std::nullopt},
      {R"({"sdpMid":"0"})", false, std::nullopt, std::nullopt},
      {R"({"candidate":5})", false, std::nullopt, std::nullopt},
      {R"(null)", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto candidate = ice_candidate_from_payload(Json::parse(c.payload));
    ASSERT_EQ(candidate.has_value(), c.present) << c.payload;
    if (!candidate) continue;
    EXPECT_EQ(candidate->sdp_mid, c.mid) << c.payload;
    EXPECT_EQ(candidate->sdp_mline_index, c.index) << c.payload;
    // Nothing read from these payloads sets a username fragment.
    EXPECT_FALSE(candidate->username_fragment.has_value());
  }
  IceCandidateInit local{"candidate:x", std::nullopt, 2, std::nullopt};
  // Keys come out sorted, an absent mid is written as null, and the absent username fragment is
  // left out.
  EXPECT_EQ(to_compact_json(ice_candidate_to_payload(local)), R"({"candidate":"candidate:x","sdpMLineIndex":2,"sdpMid":null})");
}

TEST(StunServerChoice, FirstUsableUrlWinsAndTheRestAreCounted) {
  struct Case {
    std::vector<std::string> urls;
    std::optional<std::string> server;
    std::size_t ignored;
  };
  const Case cases[] = {
      {{}, std::nullopt, 0},
      {{"stun:stun.l.google.com:19302"}, "stun://stun.l.google.com:19302", 0},
      {{"stun:a.example:3478", "stun:b.example:3478"}, "stun://a.example:3478", 1},
      // What webrtcbin cannot use is passed over, not handed on.
      {{"turn:t.example:3478", "stuns:s.example:5349", "stun::3478", "stun:b.example"}, "stun://b.example:3478", 3},
      {{"stun:[::1]:3478"}, "stun://[::1]:3478", 0},
      // No user information reaches webrtcbin or the log.
      {{"stun:user:secret@c.example:1"}, "stun://c.example:1", 0},
      {{"nonsense", "stun:"}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    auto choice = choose_stun_server(c.urls);
    std::string label = c.urls.empty() ? "(none)" : c.urls.front();
    EXPECT_EQ(choice.server, c.server) << label;
    EXPECT_EQ(choice.ignored, c.ignored) << label;
  }
}

TEST(DataChannelMessages, BoundsQuotingAndUtf8) {
  // Display a spans x 0..1920 and y 0..1080, while b spans x 1920..3200 and y -200..824. The union
  // starts at (0, -200) and is 3200 wide and 1080 - (-200) = 1280 tall.
  EXPECT_EQ(virtual_desktop_bounds({capture::DisplayInfo{"a", 0, 1920, 1080, 0, 0, true},
                                    capture::DisplayInfo{"b", 1, 1280, 1024, 1920, -200, false}}),
            (VirtualDesktopBounds{0, -200, 3200, 1280}));
  // With no displays, the bounds fall back to a 1 by 1 box at the origin.
  EXPECT_EQ(virtual_desktop_bounds({}), (VirtualDesktopBounds{0, 0, 1, 1}));
  EXPECT_EQ(debug_quote("a\"b\\c\nd\x01"), R"("a\"b\\c\nd\u{1}")");
  // The valid two-byte sequence survives, each stray 0xFF and 0xFE becomes one U+FFFD, and the
  // cut-off three-byte sequence E2 82 becomes a single U+FFFD.
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9 \xFF\xFE end \xE2\x82"), "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
}

}  // namespace
}  // namespace zarn::session::webrtc
