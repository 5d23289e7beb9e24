#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/rect.h"
#include "renderer/image.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct hb_font_t;
struct hb_buffer_t;

namespace renderer {

// A straight RGBA colour.
struct Color {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  uint8_t A = 255;

  friend bool operator==(const Color&, const Color&) = default;
};

// An ink bounding box in 26.6 fixed point (1/64 pixel) with the pen at (0, 0) and y downwards,
// so MinY is negative above the baseline. All zero for a text without ink.
struct TextBounds {
  int32_t MinX = 0;
  int32_t MinY = 0;
  int32_t MaxX = 0;
  int32_t MaxY = 0;

  friend bool operator==(const TextBounds&, const TextBounds&) = default;
};

namespace detail {
struct LibraryDone {
  void operator()(FT_LibraryRec_* lib) const;
};
struct FaceDone {
  void operator()(FT_FaceRec_* face) const;
};
struct HbFontDestroy {
  void operator()(hb_font_t* font) const;
};
struct HbBufferDestroy {
  void operator()(hb_buffer_t* buf) const;
};
}  // namespace detail

// A parsed TrueType font. The bytes must outlive the font and its faces (the built-in fonts
// live as long as the program). A font and its faces belong to one thread.
class Font {
 public:
  static base::Result<Font> Parse(std::span<const uint8_t> data);

 private:
  friend class Face;
  std::shared_ptr<FT_LibraryRec_> library_;
  std::span<const uint8_t> data_;
};

enum class Hinting { kNone, kFull };

// The font at one size, 72 DPI. Released by Close or the destructor.
class Face {
 public:
  static base::Result<Face> New(const Font& font, double sizePoints, Hinting hinting);

  // The recommended line height, 26.6.
  int32_t Height() const;
  void Close();

  FT_FaceRec_* FT() const { return face_.get(); }
  hb_font_t* HB() const { return hb_.get(); }
  int32_t LoadFlags() const { return loadFlags_; }
  Hinting GetHinting() const { return hinting_; }

 private:
  std::shared_ptr<FT_LibraryRec_> library_;  // first member: destroyed after the face
  std::unique_ptr<FT_FaceRec_, detail::FaceDone> face_;
  std::unique_ptr<hb_font_t, detail::HbFontDestroy> hb_;
  int32_t loadFlags_ = 0;
  Hinting hinting_ = Hinting::kNone;
};

// A text laid out with a face: each glyph with its pen position (26.6, y downwards, from a pen
// at (0, 0)) and its own ink box there, and the union of the ink boxes.
struct ShapedText {
  struct Glyph {
    uint32_t id = 0;
    int32_t x = 0;
    int32_t y = 0;
    TextBounds ink;  // already offset by (x, y); all zero without ink
    bool hasInk = false;
  };
  std::vector<Glyph> glyphs;
  TextBounds bounds;
  int32_t width = 0;   // ceiling of the ink width in pixels
  int32_t height = 0;  // ceiling of the ink height in pixels
};

// Shapes with kerning and without ligatures, the same positions for measuring and drawing.
ShapedText ShapeText(const Face& face, std::string_view text);

// The ink width (whole pixels, rounded up) and the ink box of `text`, pen at (0, 0).
std::pair<int32_t, TextBounds> measureTextBounds(const Face& face, std::string_view text);

// Draws strings on an image with one face and colour, from a pen ("dot", 26.6, y downwards)
// that starts at (0, 0).
struct TextDrawer {
  Image* dst = nullptr;
  const Face* face = nullptr;
  Color color;
  int64_t dotX = 0;
  int64_t dotY = 0;
};
TextDrawer newTextDrawer(Image* dst, const Face& face, Color color);
// The ink width and height of `text` in whole pixels, rounded up.
std::pair<int32_t, int32_t> measureDrawerText(const TextDrawer& drawer, std::string_view text);
// Source-over at the pen, clipped to the image; the pen does not move.
void DrawString(const TextDrawer& drawer, std::string_view text);

// A shaped text's coverage rendered once at a pen position on some destination and clipped to a
// rectangle of it; DrawOnto then only composites the colour through it (allocation-free), so a
// text drawn on every video frame costs one blend.
class TextOverlay {
 public:
  TextOverlay() = default;
  // Pen in 26.6 destination coordinates; only the part inside [clipX0, clipX1) × [clipY0,
  // clipY1) is rendered.
  static TextOverlay Render(const Face& face, const ShapedText& text, int64_t penX, int64_t penY,
                            Color color, int clipX0, int clipY0, int clipX1, int clipY1);

  bool Empty() const { return width_ == 0 || height_ == 0; }
  // The destination pixels DrawOnto composites over (at origin 0, 0).
  base::Rect Bounds() const { return {x_, y_, x_ + width_, y_ + height_}; }
  // Source-over onto `dst`, whose pixel (0, 0) is the destination's point (originX, originY).
  void DrawOnto(Image& dst, int originX = 0, int originY = 0) const;

 private:
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> coverage_;
  PixmanImagePtr mask_;
  PixmanImagePtr solid_;
};

}  // namespace renderer
