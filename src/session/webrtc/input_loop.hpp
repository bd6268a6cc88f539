#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/session_log.hpp"
#include "input/input_injector.hpp"
#include "session/webrtc/session_shared.hpp"

namespace zarn::session::webrtc {

// Browser key codes of the host shortcuts.
inline constexpr std::uint16_t kKeyControl = 17;
inline constexpr std::uint16_t kKeyC = 67;
inline constexpr std::uint16_t kKeyV = 86;
inline constexpr std::uint16_t kKeyX = 88;

// The session's single consumer of input commands: replays input through a KeyboardState over
// `injector` (queued mouse moves behind a move are merged into the newest), writes clipboard
// contents and pastes on request, presses the copy or cut shortcut for copy requests and then
// marks the request. Takes its commands from `shared`'s input queue; every call on the shared
// clipboard runs on `blocking`, never on the runtime. Success once the queue is closed; an error
// when a shortcut cannot be injected. Ending releases whatever the technician still held.
boost::asio::awaitable<Status> run_input_loop(std::shared_ptr<SessionShared> shared,
                                              std::unique_ptr<input::InputInjector> injector, SessionLogSink log,
                                              boost::asio::any_io_executor blocking);

}  // namespace zarn::session::webrtc
