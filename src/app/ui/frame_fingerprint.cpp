/*
 * Hashes what a frame would draw into one 64-bit value. Each piece is hashed as raw bytes through
 * std::hash over a string_view and folded into a running value by mix, so both the content and the
 * order of the pieces change the result. frame_fingerprint feeds the background and display
 * geometry, then each list's buffers and the fields of each command.
 */
#include "app/ui/frame_fingerprint.hpp"

#include <functional>
#include <string_view>

namespace zarn::app::ui {
namespace {

class Fingerprint {
 public:
  template <typename T>
  void add_bytes(const T* data, std::size_t count) {
    // count elements are viewed as count * sizeof(T) characters, and the hash of that view is
    // mixed.
    mix(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), count * sizeof(T))));
  }
  template <typename T>
  void add(const T& value) {
    add_bytes(&value, 1);
  }
  std::uint64_t value() const { return value_; }

 private:
  // The running value's own shifts enter each step, so the same pieces in another order give
  // another value.
  void mix(std::uint64_t part) { value_ ^= part + 0x9E3779B97F4A7C15ULL + (value_ << 6) + (value_ >> 2); }
  std::uint64_t value_ = 0;
};

}  // namespace

std::uint64_t frame_fingerprint(const ImDrawData& draw_data, ImU32 background) {
  Fingerprint print;
  print.add(background);
  print.add(draw_data.DisplayPos);
  print.add(draw_data.DisplaySize);
  print.add(draw_data.FramebufferScale);
  // Mixed in so that the list boundaries count, not only the concatenated bytes.
  print.add(draw_data.CmdListsCount);
  for (int n = 0; n < draw_data.CmdListsCount; ++n) {
    const ImDrawList& list = *draw_data.CmdLists[n];
    print.add_bytes(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size));
    print.add_bytes(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size));
    for (const ImDrawCmd& command : list.CmdBuffer) {
      // Field by field: the struct has padding, whose bytes are not the frame's.
      print.add(command.ClipRect);
      print.add(command.TextureId);
      print.add(command.VtxOffset);
      print.add(command.IdxOffset);
      print.add(command.ElemCount);
      print.add(command.UserCallback);
    }
  }
  return print.value();
}

}  // namespace zarn::app::ui
