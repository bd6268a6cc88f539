/*
 * Runs the signaling side of one session as a single coroutine loop. run_signaling_exchange
 * installs the peer's local-candidate handler, which spawns a send for each candidate into a task
 * scope. It then runs exchange_messages, which waits for the first of three events: the next
 * inbound message, the peer's termination or the connect deadline. Offers go through handle_offer
 * (parse, set remote, flush buffered candidates, create and set the answer, send it). Remote
 * candidates are buffered in ExchangeState until the first offer is applied. The run waits for the
 * started sends before it returns or rethrows.
 */
#include "session/webrtc/signaling_exchange.hpp"

#include <deque>
#include <utility>
#include <variant>
#include <vector>

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "common/log.hpp"
#include "common/task_scope.hpp"
#include "common/signaling_message.hpp"
#include "session/webrtc/peer_connect_timeout.hpp"
#include "session/webrtc/sdp_rewrite.hpp"

namespace zarn::session::webrtc {
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Logs the number of "a=rtpmap:" lines, then each one indented by two spaces, so the codec lists
// of the offer and the answer can be compared in the session log.
void emit_rtpmaps(const SessionLogSink& log, std::string_view what, const std::string& sdp) {
  auto lines = rtpmap_lines(sdp);
  emit(log, std::string(what) + " contains " + std::to_string(lines.size()) + " rtpmap entries");
  for (const auto& line : lines) emit(log, "  " + line);
}

// Candidates kept until the first offer; a peer that never sends one cannot grow the list
// further, the oldest go first.
constexpr std::size_t kMaxPendingCandidates = 256;

// One run's state: whether an offer has been applied, and candidates that came before it.
struct ExchangeState {
  // Set once an offer has been applied; from then on candidates go straight to the peer.
  bool remote_applied = false;
  // Candidates received before that, oldest first, at most kMaxPendingCandidates.
  std::deque<IceCandidateInit> pending;
  std::shared_ptr<SessionTimeline> timeline;  // may be empty
  // Called after the first answer has been sent; handle_offer clears it as it calls it.
  std::function<void()> on_answer_sent;       // may be empty
};

// Any failing step returns an error that ends the whole exchange and skips the later steps, so a
// failed offer sends no answer.
asio::awaitable<Status> handle_offer(WebRtcPeer& peer, const std::string& session_id, const SessionLogSink& log,
                                     const OutboundSessionTexts& outbound, const SessionMessage& offer_message,
                                     ExchangeState& state) {
  if (state.timeline) state.timeline->offer_received(offer_message.received_at);
  const Json& payload = offer_message.payload;
  emit(log, "Received SDP offer from technician");
  auto offer_payload = JsonObject::from(payload, "offer");
  if (!offer_payload) co_return fail("Missing SDP in offer");
  auto offer_sdp = offer_payload->string("sdp");
  if (!offer_sdp) co_return fail("Missing SDP in offer");
  std::string sdp = std::move(*offer_sdp);
  emit_rtpmaps(log, "Offer", sdp);

  auto offer = WebRtcPeer::parse_sdp(sdp);
  if (!offer) co_return fail(std::move(offer).error().context("Failed to parse SDP offer"));
  stamp(state.timeline, SessionStage::OfferParsed);
  auto applying = peer.set_remote_offer(std::move(*offer), sdp);
  if (auto applied = co_await std::move(applying); !applied) {
    emit(log, "ERROR set_remote_description: " + applied.error().render());
    co_return fail(std::move(applied).error().context("Failed to set remote SDP offer"));
  }
  stamp(state.timeline, SessionStage::RemoteDescriptionSet);
  emit(log, "Remote description set");
  state.remote_applied = true;

  if (!state.pending.empty()) {
    emit(log, "Flushing " + std::to_string(state.pending.size()) + " buffered remote ICE candidate(s)");
    // std::exchange empties the buffer before the adds, so each buffered candidate is tried once.
    // A candidate that fails is logged and skipped; it does not fail the offer.
    auto buffered = std::exchange(state.pending, {});
    for (const auto& candidate : buffered) {
      if (auto added = peer.add_ice_candidate(candidate); added) {
        emit(log, "Added buffered remote ICE candidate");
      } else {
        emit(log, "ERROR add buffered ICE candidate: " + added.error().render());
      }
    }
  }

  // The text returned here is already rewritten, and this same text is set locally and then sent,
  // so the applied answer and the sent answer match.
  auto answer = co_await peer.create_answer();
  if (!answer) {
    emit(log, "ERROR create_answer: " + answer.error().render());
    co_return fail(std::move(answer).error().context("Failed to create SDP answer"));
  }
  stamp(state.timeline, SessionStage::AnswerCreated);
  emit_rtpmaps(log, "Answer", *answer);
  auto setting = peer.set_local_answer(*answer);
  if (auto set = co_await std::move(setting); !set) {
    emit(log, "ERROR set_local_description: " + set.error().render());
    co_return fail(std::move(set).error().context("Failed to set local SDP answer"));
  }
  emit(log, "Local description set");

  Json answer_payload = Json::object();
  answer_payload["sdp"] = *answer;
  answer_payload["type"] = "answer";
  std::string text = to_json_text(host_agent_message("session.answer", session_id, std::move(answer_payload)));
  // Waits for room in the outbound queue. False means the queue is closed, which fails the offer.
  auto sending = outbound(std::move(text));
  if (!co_await std::move(sending)) {
    emit(log, "ERROR outbound channel closed while sending answer");
    co_return fail("Outbound channel closed");
  }
  stamp(state.timeline, SessionStage::AnswerSent);
  emit(log, "Sent SDP answer to technician");
  // The callback is taken out before it is called, so a later offer in the same run does not call
  // it again.
  if (state.on_answer_sent) std::exchange(state.on_answer_sent, nullptr)();
  co_return Status{};
}

void handle_remote_candidate(WebRtcPeer& peer, const SessionLogSink& log, const Json& payload, ExchangeState& state) {
  auto candidate = ice_candidate_from_payload(payload);
  // A payload that yields no candidate is ignored, with no log line.
  if (!candidate) return;
  if (!state.remote_applied) {
    // The buffer is bounded: with 256 candidates held, the 257th evicts the oldest, so the newest
    // 256 are kept.
    if (state.pending.size() == kMaxPendingCandidates) {
      state.pending.pop_front();
      emit(log, fmt::format("Dropped the oldest buffered remote ICE candidate (at most {} are kept)",
                            kMaxPendingCandidates));
    }
    state.pending.push_back(std::move(*candidate));
    emit(log, "Buffered remote ICE candidate until SDP offer is applied");
    return;
  }
  // A refused candidate is only logged; the exchange goes on.
  if (auto added = peer.add_ice_candidate(*candidate); added) {
    emit(log, "Added remote ICE candidate");
  } else {
    emit(log, "ERROR add ICE candidate: " + added.error().render());
  }
}

// Takes `outbound` and `text` by value, so the coroutine frame owns them after the spawning
// callback has returned. Whether the send succeeded is not checked.
asio::awaitable<void> send_candidate(OutboundSessionTexts outbound, std::string text) {
  auto sending = outbound(std::move(text));
  co_await std::move(sending);
}

asio::awaitable<Status> exchange_messages(WebRtcPeer& peer, const std::string& session_id, const SessionLogSink& log,
                                          const OutboundSessionTexts& outbound, const InboundSessionMessages& inbound,
                                          PeerTerminated& terminated, ExchangeState& state) {
  using Clock = PeerConnectTimeout::Clock;
  // The connect clock starts when the loop starts. Each pass feeds it has_connected and the answer
  // time, and its decision says either give up or when to ask again.
  PeerConnectTimeout connect_timeout(Clock::now());
  asio::steady_timer connect_limit(co_await asio::this_coro::executor);
  while (true) {
    if (peer.has_connected()) connect_timeout.connected();
    auto decision = connect_timeout.decide(Clock::now());
    if (decision.give_up) {
      emit(log, fmt::format("Peer did not connect within {} s; ending signaling exchange",
                            PeerConnectTimeout::kConnectWait.count()));
      co_return Status{};
    }
    // One timer at the limit, if there is one: the decision is made again when it fires.
    connect_limit.expires_at(decision.check_at.value_or(Clock::time_point::max()));
    // Each pass starts three fresh operations. The || combinator completes with the first one to
    // finish and cancels the other two.
    auto next_message = inbound();
    auto peer_gone = terminated.wait();
    auto limit_reached = connect_limit.async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = std::move(next_message) || std::move(peer_gone) || std::move(limit_reached);
    auto next = co_await std::move(first);
    // The index of the variant names the winner: 0 is the inbound message, 1 the termination wait,
    // 2 the timer.
    if (next.index() == 1) {
      emit(log, "Peer terminated; ending signaling exchange");
      co_return Status{};
    }
    // The timer ended (as_tuple keeps an error from throwing), so the loop goes round to decide
    // again. With no check time set, the timer sits at time_point::max.
    if (next.index() == 2) continue;
    auto message = std::get<0>(std::move(next));
    // nullopt means every sender of inbound messages is gone.
    if (!message) {
      emit(log, "Signaling inbound channel closed");
      co_return Status{};
    }
    if (message->type == "session.offer") {
      if (auto handled = co_await handle_offer(peer, session_id, log, outbound, *message, state); !handled) {
        co_return handled;
      }
      // Only an offer that was handled successfully counts as answered.
      connect_timeout.answered(Clock::now());
    } else if (message->type == "session.ice-candidate") {
      handle_remote_candidate(peer, log, message->payload, state);
    } else if (message->type == "session.joined") {
      emit(log, "Session.joined confirmed by signaling server");
    } else if (message->type == "session.ended") {
      emit(log, "Session ended by remote peer");
      co_return Status{};
    } else {
      // Any other type is logged at debug level and skipped.
      log::get(log::kTransport)->debug("Ignoring message type: {}", message->type);
    }
  }
}

}  // namespace

// Owns copies of the shared pointers, so the peer and the termination latch stay alive for the
// whole run.
asio::awaitable<Status> run_signaling_exchange(std::shared_ptr<WebRtcPeer> peer, std::string session_id,
                                               SessionLogSink log, OutboundSessionTexts outbound,
                                               InboundSessionMessages inbound,
                                               std::shared_ptr<PeerTerminated> terminated,
                                               std::shared_ptr<SessionTimeline> timeline,
                                               std::function<void()> on_answer_sent) {
  emit(log, "Starting channel-based signaling exchange");
  ExchangeState state;
  state.timeline = timeline;
  state.on_answer_sent = std::move(on_answer_sent);
  // Our candidates' sends: started from webrtcbin's thread, owned by this run, which waits for
  // them before it returns. Later candidates are dropped: the session is over by then.
  auto sends = TaskScope::create(asio::make_strand(co_await asio::this_coro::executor));
  // The handler stays installed on the peer after the run returns, and it holds its own copies of
  // the scope, session id, sender and timeline. A nullopt (gathering complete) sends nothing.
  peer->set_local_candidate_handler([sends, session_id, outbound, timeline](std::optional<IceCandidateInit> candidate) {
    if (!candidate) return;
    stamp(timeline, SessionStage::FirstLocalCandidate);
    std::string text =
        to_json_text(host_agent_message("session.ice-candidate", session_id, ice_candidate_to_payload(*candidate)));
    // Hand the send to the runtime: this runs on webrtcbin's thread and must not wait.
    sends->spawn([outbound, text = std::move(text)] { return send_candidate(outbound, text); });
  });

  // The exception is caught here and handled after the catch block, because co_await is not
  // allowed inside a handler.
  Status status;
  std::exception_ptr failure;
  try {
    status = co_await exchange_messages(*peer, session_id, log, outbound, inbound, *terminated, state);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Clears any cancellation that ended the exchange, so that cancellation does not also cut
    // short the cleanup wait below.
    co_await asio::this_coro::reset_cancellation_state();
    // On failure, pending sends are cancelled rather than finished, and then the original
    // exception is rethrown.
    co_await sends->cancel_and_wait();
    std::rethrow_exception(failure);
  }
  (void)co_await sends->close_and_wait();
  co_return status;
}

}  // namespace zarn::session::webrtc
