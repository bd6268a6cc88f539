#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace zarn::clipboard {

// Chunked transfer of one clipboard PNG as data-channel JSON texts: a start, numbered Base64
// chunks, an end. The same format is used in both directions.

inline constexpr std::size_t kChunkPayloadBytes = 24'576;    // PNG bytes per chunk before Base64
inline constexpr std::size_t kMaxChunkTextChars = 32'768;    // Base64 characters per chunk
inline constexpr std::size_t kMaxTransferIdBytes = 64;
inline constexpr std::chrono::seconds kTransferTimeLimit{30};  // from the start message

struct ImageStart {
  std::string id;
  std::uint64_t byte_length = 0;
  bool paste = false;
  bool requested = false;
};
struct ImageChunk {
  std::string id;
  std::uint64_t index = 0;
  std::string data;  // standard Base64 with padding
};
struct ImageEnd {
  std::string id;
};

using Message = std::variant<ImageStart, ImageChunk, ImageEnd>;

// {"type":"clipboard.image.start","id":..,"byteLength":..,"paste":..,"requested":..} and the
// chunk and end forms, keys in this order.
Json message_to_json(const Message& message);
std::string serialize_message(const Message& message);
// Required keys must be present with the right types; "paste"/"requested" default to false;
// unknown keys are ignored; a repeated key or an unknown "type" is an error.
Result<Message> message_from_json(const Json& value);
Result<Message> parse_message(std::string_view text);

// The messages that carry one PNG, produced one at a time: start, chunks 0.., end.
// An empty PNG gives start and end only.
class MessageSequence {
 public:
  MessageSequence(std::string id, std::vector<std::uint8_t> png, bool paste, bool requested);
  // The next message, or nullopt after the end message.
  std::optional<Message> next();

 private:
  enum class Stage { kStart, kChunks, kEnd, kDone };
  std::string id_;
  std::vector<std::uint8_t> png_;
  bool paste_;
  bool requested_;
  Stage stage_ = Stage::kStart;
  std::size_t offset_ = 0;
  std::uint64_t index_ = 0;
};

MessageSequence messages(std::string id, std::vector<std::uint8_t> png, bool paste, bool requested);

// "host-1", "host-2", ...: a process-wide counter, one per image sent. Thread-safe.
std::string next_host_image_id();

// A completed inbound image.
struct Received {
  std::vector<std::uint8_t> png;
  bool paste = false;
  bool requested = false;
};

// Reassembles at most one inbound transfer. Not synchronised: the owner serialises calls.
// The time limit is checked when a chunk or end arrives; there is no timer.
class Receiver {
 public:
  explicit Receiver(const Clock& clock = system_clock()) : clock_(&clock) {}

  // An error text on a protocol fault (the transfer in progress is then dropped), the image
  // when an end message completes it, nothing otherwise.
  Result<std::optional<Received>> receive(const Message& message);

 private:
  struct Transfer {
    std::string id;
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point started;
    std::uint64_t byte_length = 0;
    std::uint64_t next_index = 0;
    bool paste = false;
    bool requested = false;
  };

  Result<std::optional<Received>> on_start(const ImageStart& start);
  Result<std::optional<Received>> on_chunk(const ImageChunk& chunk);
  Result<std::optional<Received>> on_end(const ImageEnd& end);

  const Clock* clock_;
  std::optional<Transfer> transfer_;
};

}  // namespace zarn::clipboard
