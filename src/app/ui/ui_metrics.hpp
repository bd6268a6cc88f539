#pragma once

#include <imgui.h>

// The one set of sizes the screens use, in points: the text roles and the spacing table. The
// window turns points into pixels with the display's content scale (px); UI thread.
namespace zarn::app::ui {

// The display's content scale (1 on a 96-dpi screen, 2 on a 192-dpi one). Set by the window
// before a frame; never changes inside one.
float content_scale();
void set_content_scale(float scale);

inline float px(float points) { return points * content_scale(); }
inline ImVec2 px(float x, float y) { return ImVec2(px(x), px(y)); }

// Text roles: the toolkit style's five (Heading, Body, Button, Small, Monospace) and the other
// sizes the screens name.
namespace type {
inline constexpr float kHeading = 22.0F;    // the enrollment badge's glyph
inline constexpr float kName = 20.0F;       // view titles, badge glyphs
inline constexpr float kSubtitle = 18.0F;   // "A technician is connected", the managed view's title
inline constexpr float kTitle = 17.0F;      // the header's device title, device names, readiness title
inline constexpr float kSymbol = 16.0F;     // the error banner's sign
inline constexpr float kValue = 15.0F;      // metric tile values
inline constexpr float kBody = 14.0F;       // default text, icon glyphs, card titles
inline constexpr float kButton = 14.0F;
inline constexpr float kLead = 13.5F;       // the add-access request sentence
inline constexpr float kControl = 13.0F;    // pill labels, settings buttons and card titles
inline constexpr float kMonospace = 12.5F;  // session ids in the history
inline constexpr float kReading = 12.5F;    // log entries, card sentences, the error text
inline constexpr float kSmall = 12.0F;      // details, captions, small buttons
inline constexpr float kLabel = 11.5F;      // header line, form labels, secondary lines
inline constexpr float kNote = 11.0F;       // row captions, paths, registration ids
inline constexpr float kCaption = 10.5F;    // tile labels, the footer
}  // namespace type

// The spacing table: gaps between items, exact (see gap()).
namespace space {
inline constexpr float kLabelToField = 3.0F;
inline constexpr float kFieldToLabel = 10.0F;
inline constexpr float kTileLabelToValue = 2.0F;
inline constexpr float kTight = 4.0F;            // inside rows, between icon buttons, list entries
inline constexpr float kPills = 6.0F;            // between the action row's pills
inline constexpr float kTiles = 8.0F;            // between metric tiles
inline constexpr float kSection = 6.0F;          // above the first settings card, after readiness rows
inline constexpr float kCards = 10.0F;           // between settings cards, around row separators
inline constexpr float kAfterLastCard = 12.0F;
inline constexpr float kFooter = 12.0F;          // above the footer
inline constexpr float kCentralTop = 10.0F;      // above the view card
inline constexpr float kEmptyListDrop = 24.0F;   // "No activity yet." and the like
inline constexpr float kWindowEdge = 16.0F;      // the drawer's side margins
}  // namespace space

// Moves the cursor so that the next item starts exactly `points` below the last one, instead
// of the style's item spacing.
void gap(float points);

}  // namespace zarn::app::ui
