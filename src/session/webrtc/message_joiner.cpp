/*
 * Splits incoming pieces into plain text to pass on and bracket-delimited JSON messages. push
 * decides where a message starts, buffers it up to the byte limit and relies on scan to follow
 * nesting and string state across pieces.
 */
#include "session/webrtc/message_joiner.hpp"

#include <utility>

namespace zarn::session::webrtc {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Once the outermost value has closed, the rest of the piece is not scanned, though push has
// already kept those bytes in partial_.
void MessageJoiner::scan(std::string_view piece) {
  for (char c : piece) {
    if (closed_) return;
    if (in_string_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') in_string_ = false;
      continue;
    }
    if (c == '"') in_string_ = true;
    else if (c == '{' || c == '[') ++depth_;
    else if ((c == '}' || c == ']') && --depth_ == 0) closed_ = true;
  }
}

MessageJoiner::Outcome MessageJoiner::push(std::string_view piece) {
  if (!in_message_) {
    std::size_t start = 0;
    while (start < piece.size() && is_json_space(piece[start])) ++start;
    if (start == piece.size() || (piece[start] != '{' && piece[start] != '[')) {
      return Outcome{std::string(piece), false};
    }
    in_message_ = true;
  }
  received_ += piece.size();
  // Bytes are counted even while discarding, so the limit trips once; e.g. with a 100-byte limit,
  // pieces of 60 and 60 keep the first, then free the buffer at 120.
  if (!discarding_ && received_ > max_bytes_) {
    discarding_ = true;
    std::string().swap(partial_);
  }
  if (!discarding_) partial_.append(piece);
  scan(piece);
  // More pieces are awaited only while brackets are open and this piece is at least 32 KiB; e.g. a
  // 1,144-byte tail ends the message even when unbalanced.
  if (!closed_ && piece.size() >= kMinInnerPieceBytes) return {};

  Outcome outcome;
  if (discarding_) outcome.dropped_oversized = true;
  else outcome.message = std::exchange(partial_, std::string());
  received_ = 0;
  // Every state field is reset so the next piece is judged as a fresh start.
  in_message_ = discarding_ = in_string_ = escaped_ = closed_ = false;
  depth_ = 0;
  return outcome;
}

}  // namespace zarn::session::webrtc
