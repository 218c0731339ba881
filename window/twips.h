// Places and sizes of the window's controls are kept in twips (1/1440 inch)
// and turned into pixels by the screen's logical DPI, so the layout keeps its
// proportions on any screen: at 96 dpi a pixel is 15 twips.
#pragma once

namespace tervane::window {

// Rounds to the nearest pixel.
constexpr int twipsToPixels(int twips, int dpi) { return (twips * dpi + 720) / 1440; }

} // namespace tervane::window
