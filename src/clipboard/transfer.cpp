/*
 * Converts clipboard image messages to and from JSON, splits a PNG into a start message, numbered
 * Base64 chunks and an end message, and reassembles such a sequence on the receiving side. Sender
 * and receiver share the chunk size and limits from the header. Receiver keeps one transfer at a
 * time, and any protocol fault, a late message or a new start discards it, so the sender must
 * begin again with a start message.
 */
#include "clipboard/transfer.hpp"

#include <atomic>

#include "clipboard/image_limits.hpp"
#include "common/base64.hpp"
#include "common/try.hpp"

namespace zarn::clipboard {
namespace {

constexpr std::string_view kStartType = "clipboard.image.start";
constexpr std::string_view kChunkType = "clipboard.image.chunk";
constexpr std::string_view kEndType = "clipboard.image.end";

constexpr const char* kInvalidStartText = "Invalid clipboard image size or identifier";
constexpr const char* kNotStartedText = "Image transfer has not started";
constexpr const char* kTimedOutText = "Image transfer timed out";
constexpr const char* kBadChunkText = "Invalid image chunk order or size";
constexpr const char* kBadEncodingText = "Invalid image encoding";
constexpr const char* kOversizeText = "Image transfer exceeds declared size";
constexpr const char* kIncompleteText = "Incomplete clipboard image";

// Accepts 1 to kMaxTransferIdBytes bytes, all ASCII; a 65-byte id or one containing any multibyte
// UTF-8 character is refused.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxTransferIdBytes) return false;
  for (char c : id) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Json message_to_json(const Message& message) {
  Json out = Json::object();
  if (const auto* start = std::get_if<ImageStart>(&message)) {
    out["type"] = kStartType;
    out["id"] = start->id;
    out["byteLength"] = start->byte_length;
    out["paste"] = start->paste;
    out["requested"] = start->requested;
  } else if (const auto* chunk = std::get_if<ImageChunk>(&message)) {
    out["type"] = kChunkType;
    out["id"] = chunk->id;
    out["index"] = chunk->index;
    out["data"] = chunk->data;
  } else {
    out["type"] = kEndType;
    out["id"] = std::get<ImageEnd>(message).id;
  }
  return out;
}

std::string serialize_message(const Message& message) { return to_compact_json(message_to_json(message)); }

Result<Message> message_from_json(const Json& value) {
  ZARN_TRY(auto object, JsonObject::from(value, "clipboard image message"));
  ZARN_TRY(auto type, object.string("type"));
  // The id is read before the type is known, and its error is returned only for a known type, so
  // an unknown type reports "unknown variant" even when the id is missing.
  auto id = object.string("id");
  if (type == kStartType) {
    if (!id) return std::move(id).error();
    ZARN_TRY(auto byte_length, object.integer<std::uint64_t>("byteLength"));
    ZARN_TRY(auto paste, object.boolean_or("paste", false));
    ZARN_TRY(auto requested, object.boolean_or("requested", false));
    return Message{ImageStart{std::move(*id), byte_length, paste, requested}};
  }
  if (type == kChunkType) {
    if (!id) return std::move(id).error();
    ZARN_TRY(auto index, object.integer<std::uint64_t>("index"));
    ZARN_TRY(auto data, object.string("data"));
    return Message{ImageChunk{std::move(*id), index, std::move(data)}};
  }
  if (type == kEndType) {
    if (!id) return std::move(id).error();
    return Message{ImageEnd{std::move(*id)}};
  }
  return fail("unknown variant `" + type + "`");
}

Result<Message> parse_message(std::string_view text) {
  ZARN_TRY(auto json, parse_json(text));
  return message_from_json(json);
}

MessageSequence::MessageSequence(std::string id, std::vector<std::uint8_t> png, bool paste, bool requested)
    : id_(std::move(id)), png_(std::move(png)), paste_(paste), requested_(requested) {}

// Each call moves one stage forward. For a 50 000-byte PNG, chunks 0 and 1 carry 24 576 bytes each
// and chunk 2 carries 848 bytes from offset 49 152; the offset then equals the size and the next
// call gives the end message.
std::optional<Message> MessageSequence::next() {
  switch (stage_) {
    case Stage::kStart:
      // An empty PNG skips the chunk stage, since the receiver refuses empty chunk data.
      stage_ = png_.empty() ? Stage::kEnd : Stage::kChunks;
      return Message{ImageStart{id_, png_.size(), paste_, requested_}};
    case Stage::kChunks: {
      std::size_t length = std::min(kChunkPayloadBytes, png_.size() - offset_);
      // 24 576 bytes encode to exactly 32 768 Base64 characters (8 192 groups of 3 bytes, each
      // giving 4 characters), which is the receiver's kMaxChunkTextChars, so full chunks sit
      // exactly at that limit.
      ImageChunk chunk{id_, index_++, base64_encode(std::span(png_).subspan(offset_, length))};
      offset_ += length;
      if (offset_ == png_.size()) stage_ = Stage::kEnd;
      return Message{std::move(chunk)};
    }
    case Stage::kEnd:
      stage_ = Stage::kDone;
      return Message{ImageEnd{id_}};
    case Stage::kDone:
      break;
  }
  return std::nullopt;
}

MessageSequence messages(std::string id, std::vector<std::uint8_t> png, bool paste, bool requested) {
  return MessageSequence(std::move(id), std::move(png), paste, requested);
}

std::string next_host_image_id() {
  // Relaxed ordering is enough because only unique values are needed, with no ordering against
  // other data; the first id is "host-1".
  static std::atomic<std::uint64_t> counter{1};
  return "host-" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// A start message is always handled and replaces any transfer in progress. A chunk or end message
// needs an open transfer, and the 30 s limit, counted from the start message, is checked before
// it.
Result<std::optional<Received>> Receiver::receive(const Message& message) {
  if (const auto* start = std::get_if<ImageStart>(&message)) return on_start(*start);
  if (!transfer_) return fail(kNotStartedText);
  if (clock_->steady_now() - transfer_->started > kTransferTimeLimit) {
    transfer_.reset();
    return fail(kTimedOutText);
  }
  if (const auto* chunk = std::get_if<ImageChunk>(&message)) return on_chunk(*chunk);
  return on_end(std::get<ImageEnd>(message));
}

Result<std::optional<Received>> Receiver::on_start(const ImageStart& start) {
  // The reset comes before validation, so a rejected start also discards the previous transfer.
  transfer_.reset();
  if (!valid_identifier(start.id) || start.byte_length == 0 || start.byte_length > kMaxPngBytes) {
    return fail(kInvalidStartText);
  }
  transfer_ = Transfer{start.id, {}, clock_->steady_now(), start.byte_length, 0, start.paste, start.requested};
  return std::optional<Received>{};
}

Result<std::optional<Received>> Receiver::on_chunk(const ImageChunk& chunk) {
  // The index must equal next_index exactly, so a repeated or skipped chunk drops the whole
  // transfer.
  if (chunk.id != transfer_->id || chunk.index != transfer_->next_index || chunk.data.empty() ||
      chunk.data.size() > kMaxChunkTextChars) {
    transfer_.reset();
    return fail(kBadChunkText);
  }
  auto decoded = base64_decode(chunk.data);
  if (!decoded) {
    transfer_.reset();
    return fail(kBadEncodingText);
  }
  std::uint64_t remaining = transfer_->byte_length - transfer_->bytes.size();
  // The remaining-bytes check keeps bytes.size() at or below byte_length, so the subtraction above
  // can never wrap.
  if (decoded->empty() || decoded->size() > kChunkPayloadBytes || decoded->size() > remaining) {
    transfer_.reset();
    return fail(kOversizeText);
  }
  transfer_->bytes.insert(transfer_->bytes.end(), decoded->begin(), decoded->end());
  ++transfer_->next_index;
  return std::optional<Received>{};
}

Result<std::optional<Received>> Receiver::on_end(const ImageEnd& end) {
  // The end message is accepted only when exactly byte_length bytes have arrived.
  if (end.id != transfer_->id || transfer_->bytes.size() != transfer_->byte_length) {
    transfer_.reset();
    return fail(kIncompleteText);
  }
  Received received{std::move(transfer_->bytes), transfer_->paste, transfer_->requested};
  transfer_.reset();
  return std::optional<Received>{std::move(received)};
}

}  // namespace zarn::clipboard
