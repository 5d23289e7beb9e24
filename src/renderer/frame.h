#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/rect.h"
#include "config/runtime_config.h"
#include "renderer/image.h"
#include "renderer/text.h"

namespace renderer {

// The video background: the configured picture, else the built-in one, scaled to 1280×720.
// Fails with the read or decode error unchanged.
base::Result<Image> LoadBackgroundImage(const config::RuntimeConfig& cfg);

// The built-in regular face at `size` points, 72 DPI, full hinting.
base::Result<Face> LoadFont(double size);

// "07" for 7, "100" for 100.
std::string formatEpisodeNumber(int64_t number);

// Centred horizontally on a 1280-wide image, baseline at y plus a third of the ink height.
void DrawCenterText(Image& dst, const Face& face, std::string_view text, int y, Color color);
// In the top right corner: ink ending near x = 1250, starting near y = 30.
void DrawEpisodeNumber(Image& dst, const Face& face, std::string_view text, Color color);

// One video frame's picture, redrawn in place for each frame from the bar heights.
class Frame {
 public:
  Frame(Frame&&) = default;
  Frame& operator=(Frame&&) = default;

  // Draws background, bars, framing lines and text into the image. Reads values 0…31 (slot i
  // and its mirror 63 − i); missing values draw nothing. Allocates nothing. The first Draw paints
  // everything; later ones repaint only the columns of bars whose height changed (and a text
  // such a column reaches), since the image still holds the previous frame.
  void Draw(std::span<const double> bars);

  // What the last Draw changed: outside these rectangles every pixel holds what it held before
  // that Draw. The whole image after the first one.
  std::span<const base::Rect> Changed() const { return {changed_.data(), changedCount_}; }

  // The same image every time; its bytes stay valid until the next Draw.
  const Image& GetImage() const { return img_; }

 private:
  friend Frame NewFrame(const Image* background, const Face* face, std::string_view title,
                        std::optional<int64_t> episode, const config::RuntimeConfig& cfg);
  Frame() = default;

  static constexpr size_t kBarSlots = 32;
  using Heights = std::array<int64_t, kBarSlots>;
  // Four columns per bar: its own and its mirror's, above and below the band.
  static constexpr size_t kMaxChanged = 4 * kBarSlots;

  Heights barHeights(std::span<const double> bars) const;
  void drawAll(const Heights& heights);
  void drawChanges(const Heights& heights);
  void drawBars(const Heights& heights);
  void renderBar(int64_t x, int64_t top, int64_t bottom, int64_t h);
  void mirrorBarVertical(int64_t x, int64_t top, int64_t bottom);
  void mirrorBarHorizontal(int64_t x, int64_t mx, int64_t top, int64_t bottom);
  void drawFramingLines();
  void applyTextOverlay();
  // Repaints a rectangle (a text's box) as the full draw leaves it before the text goes on,
  // from heights_.
  void paintRect(const base::Rect& r);
  void paintRow(int64_t y, int64_t x0, int64_t x1);
  void restoreBackground(uint8_t* row, int64_t y, int64_t x0, int64_t x1) const;
  // The intensity of a bar of height h at the row d rows from its base; the reflection reads
  // the same row.
  uint8_t barLevel(int64_t d, int64_t h) const;
  using Levels = std::array<uint8_t, 310>;  // one per row of the tallest bar
  void barLevels(int64_t h, Levels& out) const;
  void addChanged(const base::Rect& r);

  static constexpr int64_t kBarWidthBytes = 48;

  Image img_;
  Image bgImage_;  // empty without a background
  bool hasFace_ = false;
  int64_t centerY_ = 360;
  int64_t startX_ = 4;
  int64_t totalWidth_ = 1272;
  std::string episodeNum_;
  bool hasEpisode_ = false;
  std::string title_;
  Color textColor_;
  int64_t maxBarHeight_ = 310;
  std::array<uint8_t, 310> intensityTable_{};
  std::array<std::array<uint8_t, 3>, 256> barColorTable_{};
  std::array<std::array<uint8_t, kBarWidthBytes>, 256> barScanlineData_{};
  std::array<uint8_t, 5088> framingLineData_{};
  bool hasBackground_ = false;
  // The title and episode number rendered once, composited on every frame.
  TextOverlay titleText_;
  TextOverlay episodeText_;
  // What the image holds: whether a Draw has painted it, and the heights that one drew.
  bool drawn_ = false;
  Heights heights_{};
  std::array<base::Rect, kMaxChanged> changed_{};
  size_t changedCount_ = 0;
};

// Prepares every table and the text. The background (1280×720, from LoadBackgroundImage) is
// copied, and the face is used only during the call; either may be null.
Frame NewFrame(const Image* background, const Face* face, std::string_view title,
               std::optional<int64_t> episode, const config::RuntimeConfig& cfg);

}  // namespace renderer
