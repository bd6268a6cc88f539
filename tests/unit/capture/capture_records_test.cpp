/*
 * Checks the JSON text and the names produced for capture records (displays and cursor shapes) and
 * how a snapshot of the graphical environment variables compares. Expected JSON is compared as
 * exact compact text, so both field order and the absence of optional keys are part of what is
 * checked.
 */
#include "capture/capture_backend.hpp"

#include <gtest/gtest.h>

namespace zarn::capture {
namespace {

TEST(DisplayInfoTest, SerialisesWithNumberOneForIndexZero) {
  // display_name(0) yields "Display 1", so the serialised name counts from one while "index" keeps
  // the zero-based value; negative x is kept as given.
  DisplayInfo display{display_name(0), 0, 1920, 1080, -1920, 0, true};
  EXPECT_EQ(to_compact_json(to_json(std::vector{display})),
            R"([{"index":0,"width":1920,"height":1080,"x":-1920,"y":0,"primary":true,"name":"Display 1"}])");
}

TEST(CursorShapeInfoTest, CustomImageKeyOnlyWhenPresent) {
  CursorShapeInfo info{"cursor.shape", CursorShapeType::kNwseResize, 3, -4, std::nullopt};
  // With custom_png_base64 empty the customPngBase64 key is left out entirely rather than written
  // as null.
  EXPECT_EQ(to_compact_json(to_json(info)), R"({"type":"cursor.shape","shape":"nwse-resize","hotX":3,"hotY":-4})");
  info.shape = CursorShapeType::kCustom;
  info.custom_png_base64 = "iVBO";
  EXPECT_EQ(to_compact_json(to_json(info)),
            R"({"type":"cursor.shape","shape":"custom","hotX":3,"hotY":-4,"customPngBase64":"iVBO"})");
  // Shape names are lower-case and hyphenated, as in "nwse-resize" and "not-allowed".
  EXPECT_EQ(to_string(CursorShapeType::kNotAllowed), "not-allowed");
  EXPECT_EQ(to_string(CursorShapeType::kHidden), "hidden");
}

// The test changes the process environment, and it finishes by unsetting WAYLAND_DISPLAY so later
// tests see it absent.
TEST(GraphicalEnvironmentTest, AbsentDiffersFromEmpty) {
  ::unsetenv("WAYLAND_DISPLAY");
  auto before = GraphicalEnvironment::current();
  ::setenv("WAYLAND_DISPLAY", "", 1);
  auto after = GraphicalEnvironment::current();
  // A variable set to the empty string must compare unequal to one that is not set at all.
  EXPECT_NE(before, after);
  EXPECT_EQ(after.wayland_display, "");
  ::unsetenv("WAYLAND_DISPLAY");
  // Snapshots are compared by value, so unsetting again gives a snapshot equal to the first one.
  EXPECT_EQ(GraphicalEnvironment::current(), before);
}

}  // namespace
}  // namespace zarn::capture
