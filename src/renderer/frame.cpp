#include "renderer/frame.h"

#include <algorithm>
#include <cstring>

#include "base/video_format.h"
#include "renderer/builtin_files.h"
#include "renderer/picture.h"

namespace renderer {
namespace {

constexpr const char* kBackgroundAsset = "assets/bg.png";
constexpr const char* kRegularFontAsset = "assets/Manrope-Regular.ttf";

// Draw fills a frame without a background 32 bytes (8 pixels) at a time.
static_assert(base::kVideoFrameBytes % 32 == 0);

Color rgbaOf(config::RGB c) { return {c.R, c.G, c.B, 255}; }

void copyRow48(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 48); }

// Opaque black, `pixels` of it.
template <size_t pixels>
constexpr std::array<uint8_t, 4 * pixels> opaqueBlack() {
  std::array<uint8_t, 4 * pixels> px{};
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}
constexpr auto kBlack8 = opaqueBlack<8>();
constexpr auto kBlack12 = opaqueBlack<12>();  // a bar's width

// Where DrawCenterText and DrawEpisodeNumber put their pen, in whole pixels, for a text of ink
// width w and height h.
struct Pen {
  int64_t x;
  int64_t y;
};
Pen centerTextPen(int32_t w, int32_t h, int y) { return {(base::kVideoWidth - w) / 2, y + h / 3}; }
Pen episodePen(int32_t w, int32_t h) { return {1250 - w, h + 30}; }

TextOverlay renderAt(const Face& face, const ShapedText& t, Pen pen, Color color,
                     const Image& dst) {
  return TextOverlay::Render(face, t, pen.x * 64, pen.y * 64, color, 0, 0, dst.Width(),
                             dst.Height());
}

void drawAt(Image& dst, const Face& face, std::string_view text, Color color,
            Pen (*place)(int32_t, int32_t, int), int y) {
  TextDrawer drawer = newTextDrawer(&dst, face, color);
  const auto [w, h] = measureDrawerText(drawer, text);
  const Pen pen = place(w, h, y);
  drawer.dotX = pen.x * 64;
  drawer.dotY = pen.y * 64;
  DrawString(drawer, text);
}

}  // namespace

base::Result<Image> LoadBackgroundImage(const config::RuntimeConfig& cfg) {
  auto picture = LoadPicture(cfg.GetBackgroundImagePath(), kBackgroundAsset);
  if (!picture) return base::Fail(picture.error());
  Image img = Image::New(base::kVideoWidth, base::kVideoHeight);
  ScaleOnto(img, *picture, ScaleFilter::kBilinear, PIXMAN_OP_OVER);
  return img;
}

base::Result<Face> LoadFont(double size) {
  auto data = BuiltInFiles().ReadFile(kRegularFontAsset);
  if (!data) return base::Fail(data.error());
  auto font = Font::Parse(*data);
  if (!font) return base::Fail(font.error());
  return Face::New(*font, size, Hinting::kFull);
}

std::string formatEpisodeNumber(int64_t number) {
  return number >= 100 ? fmt::format("{}", number) : fmt::format("{:02d}", number);
}

void DrawCenterText(Image& dst, const Face& face, std::string_view text, int y, Color color) {
  drawAt(dst, face, text, color, centerTextPen, y);
}

void DrawEpisodeNumber(Image& dst, const Face& face, std::string_view text, Color color) {
  drawAt(
      dst, face, text, color, [](int32_t w, int32_t h, int) { return episodePen(w, h); }, 0);
}

Frame NewFrame(const Image* background, const Face* face, std::string_view title,
               std::optional<int64_t> episode, const config::RuntimeConfig& cfg) {
  Frame f;
  const config::RGB bar = cfg.GetBarColor();
  f.textColor_ = rgbaOf(cfg.GetTextColor());

  for (size_t i = 0; i < f.intensityTable_.size(); ++i) {
    f.intensityTable_[i] =
        static_cast<uint8_t>((1.0 - (static_cast<double>(i) / 310.0) * 0.5) * 255.0);
  }
  for (size_t v = 0; v < f.barColorTable_.size(); ++v) {
    const double k = static_cast<double>(v) / 255.0;
    f.barColorTable_[v] = {static_cast<uint8_t>(bar.R * k), static_cast<uint8_t>(bar.G * k),
                           static_cast<uint8_t>(bar.B * k)};
    for (size_t p = 0; p < 12; ++p) {
      uint8_t* px = f.barScanlineData_[v].data() + p * 4;
      px[0] = f.barColorTable_[v][0];
      px[1] = f.barColorTable_[v][1];
      px[2] = f.barColorTable_[v][2];
      px[3] = 255;
    }
  }
  for (size_t p = 0; p < f.framingLineData_.size(); p += 4) {
    f.framingLineData_[p] = f.textColor_.R;
    f.framingLineData_[p + 1] = f.textColor_.G;
    f.framingLineData_[p + 2] = f.textColor_.B;
    f.framingLineData_[p + 3] = 255;
  }
  if (episode) {
    f.episodeNum_ = formatEpisodeNumber(*episode);
    f.hasEpisode_ = true;
  }
  f.title_ = std::string(title);
  f.img_ = Image::New(base::kVideoWidth, base::kVideoHeight);

  if (background && !background->Empty()) {
    if (background->Width() == base::kVideoWidth && background->Height() == base::kVideoHeight) {
      f.bgImage_ = background->Clone();
    } else {
      // Draw copies whole blocks, so the background must have the frame's size.
      f.bgImage_ = Image::New(base::kVideoWidth, base::kVideoHeight);
      ScaleOnto(f.bgImage_, *background, ScaleFilter::kBilinear, PIXMAN_OP_OVER);
    }
    f.hasBackground_ = true;
  }
  if (face && face->FT()) {
    f.hasFace_ = true;
    const ShapedText shapedTitle = ShapeText(*face, f.title_);
    f.titleText_ =
        renderAt(*face, shapedTitle,
                 centerTextPen(shapedTitle.width, shapedTitle.height, static_cast<int>(f.centerY_)),
                 f.textColor_, f.img_);
    if (f.hasEpisode_) {
      const ShapedText number = ShapeText(*face, f.episodeNum_);
      f.episodeText_ =
          renderAt(*face, number, episodePen(number.width, number.height), f.textColor_, f.img_);
    }
  }
  return f;
}

void Frame::Draw(std::span<const double> bars) {
  const Heights heights = barHeights(bars);
  if (drawn_) return drawChanges(heights);
  drawAll(heights);
  heights_ = heights;
  drawn_ = true;
  changedCount_ = 0;
  addChanged({0, 0, img_.Width(), img_.Height()});
}

Frame::Heights Frame::barHeights(std::span<const double> bars) const {
  Heights heights{};
  const size_t n = std::min<size_t>(bars.size(), kBarSlots);
  for (size_t i = 0; i < n; ++i) {
    const double v = bars[i];
    // Truncation toward zero; NaN, infinities and values past the signed 64-bit range count as
    // negative and draw nothing.
    if (!(v >= 1.0) || !(v < 9223372036854775808.0)) continue;
    heights[i] = std::min(static_cast<int64_t>(v), maxBarHeight_);
  }
  return heights;
}

void Frame::drawAll(const Heights& heights) {
  if (hasBackground_) {
    std::memcpy(img_.Pixels().data(), bgImage_.Pixels().data(), img_.Pixels().size());
  } else {
    // Opaque black, 8 pixels at a time.
    uint8_t* p = img_.Pixels().data();
    for (size_t i = 0, n = img_.Pixels().size(); i < n; i += kBlack8.size())
      std::memcpy(p + i, kBlack8.data(), kBlack8.size());
  }
  drawBars(heights);
  drawFramingLines();
  applyTextOverlay();
}

// Only a bar whose height changed looks different: its two columns are repainted from the band
// up to the higher of its old and new tops, and likewise in the reflection (the framing lines
// over the band's edges never change). A text is composited again only where such a column
// reaches it, after its whole box has been repainted beneath it. Rows go top to bottom, each
// across every changed column, so the image is written in address order.
void Frame::drawChanges(const Heights& heights) {
  changedCount_ = 0;
  const Heights old = heights_;
  heights_ = heights;
  const int64_t barWidth = kBarWidthBytes / 4;
  const int64_t bottom = centerY_ - 50;
  const int64_t upperLineTop = centerY_ - 54;
  const int64_t reflectionTop = centerY_ + 50;
  const int64_t belowLowerLine = centerY_ + 54;

  struct column {
    int64_t x;
    int64_t h;      // the new height
    int64_t reach;  // rows from the base to repaint: the higher of the old and new tops
    const Levels* levels;
  };
  std::array<column, 2 * kBarSlots> columns;
  std::array<Levels, kBarSlots> levels;
  size_t count = 0;
  int64_t maxReach = 0;
  for (size_t i = 0; i < kBarSlots; ++i) {
    if (heights[i] == old[i]) continue;
    const int64_t reach = std::min(std::max(heights[i], old[i]), bottom);
    barLevels(heights[i], levels[i]);
    const int64_t slot = static_cast<int64_t>(i);
    columns[count++] = {startX_ + 20 * slot, heights[i], reach, &levels[i]};
    columns[count++] = {startX_ + 20 * (63 - slot), heights[i], reach, &levels[i]};
    maxReach = std::max(maxReach, reach);
  }
  if (count == 0) return;
  const std::span<const column> changed(columns.data(), count);
  // Row y shows the bar's row d rows from its base: bar colour within the new height, else the
  // background.
  const auto paintRowOfColumns = [&](int64_t y, int64_t d) {
    uint8_t* row = img_.Row(static_cast<int>(y));
    const uint8_t* bg = hasBackground_ ? bgImage_.Row(static_cast<int>(y)) : nullptr;
    for (const column& c : changed) {
      if (d >= c.reach) continue;
      uint8_t* dst = row + c.x * 4;
      if (d < c.h) {
        copyRow48(dst, barScanlineData_[(*c.levels)[static_cast<size_t>(d)]].data());
      } else {
        copyRow48(dst, bg != nullptr ? bg + c.x * 4 : kBlack12.data());
      }
    }
  };
  for (int64_t y = bottom - maxReach; y < upperLineTop; ++y) paintRowOfColumns(y, bottom - 1 - y);
  const int64_t reflectionEnd = std::min<int64_t>(reflectionTop + maxReach, img_.Height());
  for (int64_t y = belowLowerLine; y < reflectionEnd; ++y) paintRowOfColumns(y, y - reflectionTop);
  for (const column& c : changed) {
    addChanged({c.x, bottom - c.reach, c.x + barWidth, upperLineTop});
    addChanged({c.x, belowLowerLine, c.x + barWidth,
                std::min<int64_t>(reflectionTop + c.reach, img_.Height())});
  }

  if (!hasFace_ || changedCount_ == 0) return;
  const base::Rect title = titleText_.Bounds();
  const base::Rect episode = hasEpisode_ ? episodeText_.Bounds() : base::Rect{};
  bool redrawTitle = false;
  bool redrawEpisode = false;
  for (size_t k = 0; k < changedCount_; ++k) {
    redrawTitle = redrawTitle || title.Intersects(changed_[k]);
    redrawEpisode = redrawEpisode || episode.Intersects(changed_[k]);
  }
  // Repainting one box under the other's ink would lose that ink too.
  if (title.Intersects(episode)) redrawTitle = redrawEpisode = redrawTitle || redrawEpisode;
  // The boxes stay out of Changed(): blended per pixel, the text differs only where the columns
  // beneath it did.
  if (redrawTitle) paintRect(title);
  if (redrawEpisode) paintRect(episode);
  if (redrawTitle) titleText_.DrawOnto(img_);
  if (redrawEpisode) episodeText_.DrawOnto(img_);
}

// Heights the lines hide give empty rectangles; they are left out.
void Frame::addChanged(const base::Rect& r) {
  if (!r.Empty() && changedCount_ < changed_.size()) changed_[changedCount_++] = r;
}

uint8_t Frame::barLevel(int64_t d, int64_t h) const {
  return intensityTable_[static_cast<size_t>((d * maxBarHeight_) / h)];
}

void Frame::barLevels(int64_t h, Levels& out) const {
  if (h <= 0) return;
  // barLevel(d, h) for every d, stepping the quotient instead of dividing each time.
  const int64_t stepQ = maxBarHeight_ / h;
  const int64_t stepR = maxBarHeight_ % h;
  int64_t q = 0;
  int64_t r = 0;
  for (int64_t d = 0; d < h; ++d) {
    out[static_cast<size_t>(d)] = intensityTable_[static_cast<size_t>(q)];
    q += stepQ;
    r += stepR;
    if (r >= h) {
      r -= h;
      ++q;
    }
  }
}

void Frame::paintRect(const base::Rect& r) {
  const int64_t x0 = std::max<int64_t>(r.X0, 0);
  const int64_t x1 = std::min<int64_t>(r.X1, img_.Width());
  const int64_t y0 = std::max<int64_t>(r.Y0, 0);
  const int64_t y1 = std::min<int64_t>(r.Y1, img_.Height());
  if (x1 <= x0) return;
  for (int64_t y = y0; y < y1; ++y) paintRow(y, x0, x1);
}

// One row of [x0, x1) in the full draw's order: background, bars and their reflections, lines.
// For a text's box, which may cover anything.
void Frame::paintRow(int64_t y, int64_t x0, int64_t x1) {
  uint8_t* row = img_.Row(static_cast<int>(y));
  const int64_t barWidth = kBarWidthBytes / 4;
  const int64_t bottom = centerY_ - 50;
  const int64_t reflectionTop = centerY_ + 50;
  // Bar columns j = 0…63 sit at startX_ + 20 j; j and 63 − j show slot min(j, 63 − j).
  const int64_t firstColumn = x0 < startX_ + barWidth ? 0 : (x0 - startX_ - barWidth) / 20 + 1;
  bool covered = false;
  for (int64_t j = firstColumn; j < 64; ++j) {
    const int64_t cx = startX_ + 20 * j;
    if (cx >= x1) break;
    const int64_t cx0 = std::max(cx, x0);
    const int64_t cx1 = std::min(cx + barWidth, x1);
    if (cx1 <= cx0) continue;
    const int64_t h = heights_[static_cast<size_t>(std::min(j, 63 - j))];
    int64_t d = -1;
    if (y < bottom && y >= bottom - h) d = bottom - 1 - y;
    if (y >= reflectionTop && y < reflectionTop + h) d = y - reflectionTop;
    if (d < 0) continue;
    if (!covered && (cx0 > x0 || cx1 < x1)) restoreBackground(row, y, x0, x1);
    covered = true;
    std::memcpy(row + cx0 * 4, barScanlineData_[barLevel(d, h)].data() + (cx0 - cx) * 4,
                static_cast<size_t>(4 * (cx1 - cx0)));
  }
  if (!covered) restoreBackground(row, y, x0, x1);
  const bool lineRow =
      (y >= centerY_ - 54 && y <= centerY_ - 51) || (y >= centerY_ + 50 && y <= centerY_ + 53);
  if (!lineRow) return;
  const size_t lineBytes =
      std::min<size_t>(framingLineData_.size(), static_cast<size_t>(4 * totalWidth_));
  const int64_t lineEnd = startX_ + static_cast<int64_t>(lineBytes / 4);
  const int64_t lx0 = std::max(x0, startX_);
  const int64_t lx1 = std::min(x1, lineEnd);
  if (lx1 > lx0)
    std::memcpy(row + lx0 * 4, framingLineData_.data(), static_cast<size_t>(4 * (lx1 - lx0)));
}

void Frame::restoreBackground(uint8_t* row, int64_t y, int64_t x0, int64_t x1) const {
  if (hasBackground_) {
    std::memcpy(row + x0 * 4, bgImage_.Row(static_cast<int>(y)) + x0 * 4,
                static_cast<size_t>(4 * (x1 - x0)));
    return;
  }
  for (int64_t x = x0; x < x1; ++x) std::memcpy(row + x * 4, kBlack8.data(), 4);
}

void Frame::drawBars(const Heights& heights) {
  for (size_t i = 0; i < kBarSlots; ++i) {
    const int64_t h = heights[i];
    if (h == 0) continue;
    const int64_t x = startX_ + 20 * static_cast<int64_t>(i);
    const int64_t top = centerY_ - 50 - h;
    const int64_t bottom = centerY_ - 50;
    renderBar(x, top, bottom, h);
    mirrorBarVertical(x, top, bottom);
    const int64_t mx = startX_ + 20 * (63 - static_cast<int64_t>(i));
    mirrorBarHorizontal(x, mx, top, bottom);
    mirrorBarVertical(mx, top, bottom);
  }
}

void Frame::renderBar(int64_t x, int64_t top, int64_t bottom, int64_t h) {
  for (int64_t y = top; y < bottom; ++y) {
    const int64_t d = ((bottom - y - 1) * maxBarHeight_) / h;
    const uint8_t level = intensityTable_[static_cast<size_t>(d)];
    copyRow48(img_.Row(static_cast<int>(y)) + x * 4, barScanlineData_[level].data());
  }
}

void Frame::mirrorBarVertical(int64_t x, int64_t top, int64_t bottom) {
  for (int64_t k = 0; k < bottom - top; ++k) {
    const int64_t src = bottom - 1 - k;
    const int64_t dst = centerY_ + 50 + k;
    if (src < 0 || src >= base::kVideoHeight || dst < 0 || dst >= base::kVideoHeight) continue;
    copyRow48(img_.Row(static_cast<int>(dst)) + x * 4, img_.Row(static_cast<int>(src)) + x * 4);
  }
}

void Frame::mirrorBarHorizontal(int64_t x, int64_t mx, int64_t top, int64_t bottom) {
  for (int64_t y = top; y < bottom; ++y) {
    uint8_t* row = img_.Row(static_cast<int>(y));
    copyRow48(row + mx * 4, row + x * 4);
  }
}

void Frame::drawFramingLines() {
  const size_t bytes =
      std::min<size_t>(framingLineData_.size(), static_cast<size_t>(4 * totalWidth_));
  for (int64_t y = centerY_ - 54; y <= centerY_ - 51; ++y) {
    std::memcpy(img_.Row(static_cast<int>(y)) + startX_ * 4, framingLineData_.data(), bytes);
  }
  for (int64_t y = centerY_ + 50; y <= centerY_ + 53; ++y) {
    std::memcpy(img_.Row(static_cast<int>(y)) + startX_ * 4, framingLineData_.data(), bytes);
  }
}

void Frame::applyTextOverlay() {
  if (!hasFace_) return;
  titleText_.DrawOnto(img_);
  if (hasEpisode_) episodeText_.DrawOnto(img_);
}

}  // namespace renderer
