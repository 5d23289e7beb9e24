/*
 * Turns text into blended pixels: FreeType loads and rasterises glyphs, HarfBuzz places them, and
 * pixman composites the colour through the resulting mask. A Font is parsed first, a Face opens
 * the same bytes at one size, ShapeText lays out glyphs with their ink boxes, and TextOverlay
 * renders them once for repeated drawing. Measuring and drawing both go through ShapeText, so
 * their positions agree. Positions are 26.6 with y downwards while FreeType and HarfBuzz count y
 * upwards, hence the sign changes. Each glyph load overwrites the face's single glyph slot, so its
 * contents must be used before the next load.
 */
#include "renderer/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace renderer {

namespace detail {
void LibraryDone::operator()(FT_LibraryRec_* lib) const { FT_Done_FreeType(lib); }
void FaceDone::operator()(FT_FaceRec_* face) const { FT_Done_Face(face); }
void HbFontDestroy::operator()(hb_font_t* font) const { hb_font_destroy(font); }
void HbBufferDestroy::operator()(hb_buffer_t* buf) const { hb_buffer_destroy(buf); }
}  // namespace detail

namespace {

// FreeType's own message table, built from its error list.
struct FtErrorText {
  int code;
  const char* text;
};
#undef FTERRORS_H_
// FreeType's error header expands these macros into one {code, message} entry per error.
// Undefining its include guard lets it be read again here with these definitions.
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
  { 0, nullptr }          \
  }
// The semicolon stays outside the list, so that a formatter sees where the statement ends.
const FtErrorText kFtErrors[] =
#include FT_ERRORS_H
    ;

base::Error ftError(FT_Error code) {
  // The null text marks the end of the table; code 0 cannot, because FreeType lists it as an entry
  // of its own.
  for (const FtErrorText* e = kFtErrors; e->text != nullptr; ++e) {
    if (e->code == code) return base::Errorf("freetype: {}", e->text);
  }
  return base::Errorf("freetype: error {}", code);
}

// Both boxes must hold ink: an all-zero box would stretch the union to the pen origin. ShapeText
// therefore starts from the first inked glyph instead of a default box.
TextBounds unite(const TextBounds& a, const TextBounds& b) {
  return {std::min(a.MinX, b.MinX), std::min(a.MinY, b.MinY), std::max(a.MaxX, b.MaxX),
          std::max(a.MaxY, b.MaxY)};
}

// Rounds up to whole pixels: 64 gives 1, 65 gives 2.
int32_t ceilPixels(int32_t span26) { return (span26 + 63) >> 6; }

// The glyph's ink box relative to its pen, y downwards; nullopt when it has no ink.
std::optional<TextBounds> glyphInk(const Face& face, uint32_t id) {
  FT_Face ft = face.FT();
  if (FT_Load_Glyph(ft, id, face.LoadFlags()) != 0) return std::nullopt;
  FT_GlyphSlot slot = ft->glyph;
  // Glyphs such as the space have no outline points.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return std::nullopt;
  FT_BBox box;
  // The control box also encloses off-curve points, so it may be larger than the ink but does not
  // cut any off.
  FT_Outline_Get_CBox(&slot->outline, &box);
  if (box.xMax <= box.xMin || box.yMax <= box.yMin) return std::nullopt;
  // Flipping y swaps the extremes: yMax 640 and yMin -128 become MinY -640 and MaxY 128.
  return TextBounds{static_cast<int32_t>(box.xMin), static_cast<int32_t>(-box.yMax),
                    static_cast<int32_t>(box.xMax), static_cast<int32_t>(-box.yMin)};
}

}  // namespace

base::Result<Font> Font::Parse(std::span<const uint8_t> data) {
  FT_Library lib = nullptr;
  if (FT_Error rc = FT_Init_FreeType(&lib); rc != 0) return base::Fail(ftError(rc));
  Font font;
  // Owned from here on, so each later return releases the library unless a Font still shares it.
  font.library_.reset(lib, detail::LibraryDone{});
  font.data_ = data;
  // Open once to check that the bytes hold a usable scalable face.
  FT_Face face = nullptr;
  if (FT_Error rc =
          FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), 0, &face);
      rc != 0) {
    return base::Fail(ftError(rc));
  }
  const bool scalable = FT_IS_SCALABLE(face);
  FT_Done_Face(face);
  if (!scalable) return base::Fail(ftError(FT_Err_Invalid_File_Format));
  return font;
}

base::Result<Face> Face::New(const Font& font, double sizePoints, Hinting hinting) {
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  if (!(sizePoints > 0 && sizePoints < 10000))
    return base::Fail(ftError(FT_Err_Invalid_Pixel_Size));
  Face out;
  out.library_ = font.library_;
  FT_Face face = nullptr;
  if (FT_Error rc = FT_New_Memory_Face(font.library_.get(), font.data_.data(),
                                       static_cast<FT_Long>(font.data_.size()), 0, &face);
      rc != 0) {
    return base::Fail(ftError(rc));
  }
  out.face_.reset(face);
  // At 72 DPI a point is a pixel, so 12.5 points become 800 in 26.6.
  const auto size26 = static_cast<FT_F26Dot6>(std::lround(sizePoints * 64.0));
  if (FT_Error rc = FT_Set_Char_Size(face, 0, size26, 72, 72); rc != 0)
    return base::Fail(ftError(rc));
  out.hinting_ = hinting;
  // Embedded bitmaps are excluded because measuring and rendering both work on outlines.
  out.loadFlags_ =
      FT_LOAD_NO_BITMAP | (hinting == Hinting::kFull ? FT_LOAD_TARGET_NORMAL : FT_LOAD_NO_HINTING);
  out.hb_.reset(hb_ft_font_create_referenced(face));
  // HarfBuzz must load glyphs with the same flags as the renderer, or its advances would not match
  // the hinted or unhinted outlines.
  hb_ft_font_set_load_flags(out.hb_.get(), out.loadFlags_);
  return out;
}

int32_t Face::Height() const {
  return face_ ? static_cast<int32_t>(face_->size->metrics.height) : 0;
}

// The order matters: the HarfBuzz font holds a reference to the FreeType face, and the face must
// be gone before its library may be. Height then returns 0, and ShapeText and Render return empty
// results.
void Face::Close() {
  hb_.reset();
  face_.reset();
  library_.reset();
}

ShapedText ShapeText(const Face& face, std::string_view text) {
  ShapedText out;
  if (text.empty() || !face.HB()) return out;
  std::unique_ptr<hb_buffer_t, detail::HbBufferDestroy> buf(hb_buffer_create());
  hb_buffer_add_utf8(buf.get(), text.data(), static_cast<int>(text.size()), 0,
                     static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buf.get());
  static const hb_feature_t kNoLigatures[] = {
      {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
      {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
  };
  hb_shape(face.HB(), buf.get(), kNoLigatures, 2);

  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf.get(), &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &count);
  // Titles repeat few glyphs; measure each distinct one once.
  std::vector<std::optional<std::optional<TextBounds>>> inkCache(
      static_cast<size_t>(face.FT()->num_glyphs));
  out.glyphs.reserve(count);
  int64_t penX = 0;
  int64_t penY = 0;
  bool any = false;
  // A hinted face keeps every glyph on whole pixels, kerning included, so outlines stay crisp.
  const bool snap = face.GetHinting() == Hinting::kFull;
  // Snapping rounds to the nearest multiple of 64: 95 becomes 64, 100 becomes 128.
  const auto px = [snap](hb_position_t v) -> int64_t { return snap ? ((v + 32) & ~63) : v; };
  for (unsigned i = 0; i < count; ++i) {
    ShapedText::Glyph g;
    // After shaping, this field holds a glyph index, no longer a Unicode code point.
    g.id = info[i].codepoint;
    g.x = static_cast<int32_t>(penX + px(pos[i].x_offset));
    g.y = static_cast<int32_t>(penY - px(pos[i].y_offset));
    std::optional<TextBounds> ink;
    if (g.id < inkCache.size()) {
      // The outer optional tells whether the glyph was measured, the inner one whether it has ink,
      // so a repeated space is not loaded again.
      if (!inkCache[g.id]) inkCache[g.id] = glyphInk(face, g.id);
      ink = *inkCache[g.id];
    } else {
      ink = glyphInk(face, g.id);
    }
    if (ink) {
      g.hasInk = true;
      g.ink = {ink->MinX + g.x, ink->MinY + g.y, ink->MaxX + g.x, ink->MaxY + g.y};
      out.bounds = any ? unite(out.bounds, g.ink) : g.ink;
      any = true;
    }
    out.glyphs.push_back(g);
    penX += px(pos[i].x_advance);
    penY -= px(pos[i].y_advance);
  }
  // The size covers ink only, so leading and trailing spaces add nothing, and text without ink
  // measures 0.
  out.width = ceilPixels(out.bounds.MaxX - out.bounds.MinX);
  out.height = ceilPixels(out.bounds.MaxY - out.bounds.MinY);
  return out;
}

std::pair<int32_t, TextBounds> measureTextBounds(const Face& face, std::string_view text) {
  ShapedText shaped = ShapeText(face, text);
  return {shaped.width, shaped.bounds};
}

namespace {

// Plain division rounds towards zero, which is wrong left of or above the origin: -1 must give -1,
// not 0, and -65 gives -2.
int64_t floorDiv64(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
int64_t ceilDiv64(int64_t v) { return -floorDiv64(-v); }

}  // namespace

TextOverlay TextOverlay::Render(const Face& face, const ShapedText& text, int64_t penX,
                                int64_t penY, Color color, int clipX0, int clipY0, int clipX1,
                                int clipY1) {
  TextOverlay out;
  if (text.glyphs.empty() || !face.FT()) return out;
  // The placed ink box, one pixel wider on each side for anti-aliasing, clipped.
  const int64_t x0 = std::max<int64_t>(clipX0, floorDiv64(penX + text.bounds.MinX) - 1);
  const int64_t y0 = std::max<int64_t>(clipY0, floorDiv64(penY + text.bounds.MinY) - 1);
  const int64_t x1 = std::min<int64_t>(clipX1, ceilDiv64(penX + text.bounds.MaxX) + 1);
  const int64_t y1 = std::min<int64_t>(clipY1, ceilDiv64(penY + text.bounds.MaxY) + 1);
  if (x1 <= x0 || y1 <= y0) return out;
  out.x_ = static_cast<int>(x0);
  out.y_ = static_cast<int>(y0);
  out.width_ = static_cast<int>(x1 - x0);
  out.height_ = static_cast<int>(y1 - y0);
  // pixman needs rows that are a multiple of 4 bytes, so a width of 5 takes 8.
  const int stride = (out.width_ + 3) & ~3;
  out.coverage_.assign(static_cast<size_t>(stride) * out.height_, 0);

  FT_Face ft = face.FT();
  for (const ShapedText::Glyph& g : text.glyphs) {
    if (!g.hasInk) continue;
    const int64_t gx = penX + g.x;
    const int64_t gy = penY + g.y;
    // Glyphs wholly outside the clip are not rasterised (a very long title costs no more).
    if (floorDiv64(penX + g.ink.MaxX) + 1 < x0 || floorDiv64(penX + g.ink.MinX) - 1 >= x1 ||
        floorDiv64(penY + g.ink.MaxY) + 1 < y0 || floorDiv64(penY + g.ink.MinY) - 1 >= y1) {
      continue;
    }
    if (FT_Load_Glyph(ft, g.id, face.LoadFlags()) != 0) continue;
    FT_GlyphSlot slot = ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    // Render at the pen's sub-pixel offset; the bitmap then sits at whole pixels.
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(gx & 63),
                         -static_cast<FT_Pos>(gy & 63));
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    // The shift rounds down and the mask above keeps the remainder, also for negative pens: -10
    // splits into pixel -1 and offset 54. Subtracting x0 and y0 makes the position relative to the
    // overlay.
    const int64_t left = (gx >> 6) + slot->bitmap_left - x0;
    const int64_t top = (gy >> 6) - slot->bitmap_top - y0;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const int64_t y = top + row;
      if (y < 0 || y >= out.height_) continue;
      const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
      uint8_t* dst = out.coverage_.data() + static_cast<size_t>(y) * stride;
      for (unsigned col = 0; col < bm.width; ++col) {
        const int64_t x = left + col;
        if (x < 0 || x >= out.width_) continue;
        // Neighbouring glyphs may overlap, so coverage adds up and stops at 255 instead of
        // wrapping.
        const unsigned sum = dst[x] + src[col];
        dst[x] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
      }
    }
  }
  // The mask uses coverage_'s memory without copying it, so that vector must not be resized
  // afterwards. Moving the overlay is fine, since a moved vector keeps its buffer.
  out.mask_.reset(pixman_image_create_bits(PIXMAN_a8, out.width_, out.height_,
                                           reinterpret_cast<uint32_t*>(out.coverage_.data()),
                                           stride));
  // pixman expects premultiplied 16-bit channels, and 257 maps 255 to 65535. For example, 200 at
  // alpha 128 gives 100, then 25700.
  const auto premul = [&](uint8_t c) { return static_cast<uint16_t>(c * color.A / 255 * 257); };
  const pixman_color_t pc{premul(color.R), premul(color.G), premul(color.B),
                          static_cast<uint16_t>(color.A * 257)};
  out.solid_.reset(pixman_image_create_solid_fill(&pc));
  return out;
}

// The drawer stores pointers only, so the image and face must outlive it.
TextDrawer newTextDrawer(Image* dst, const Face& face, Color color) {
  return {dst, &face, color, 0, 0};
}

std::pair<int32_t, int32_t> measureDrawerText(const TextDrawer& drawer, std::string_view text) {
  const ShapedText shaped = ShapeText(*drawer.face, text);
  return {shaped.width, shaped.height};
}

// Shapes and rasterises on every call; text that repeats unchanged is cheaper as a kept
// TextOverlay. The face must be set whenever the image is not empty.
void DrawString(const TextDrawer& drawer, std::string_view text) {
  if (drawer.dst == nullptr || drawer.dst->Empty()) return;
  const ShapedText shaped = ShapeText(*drawer.face, text);
  TextOverlay::Render(*drawer.face, shaped, drawer.dotX, drawer.dotY, drawer.color, 0, 0,
                      drawer.dst->Width(), drawer.dst->Height())
      .DrawOnto(*drawer.dst);
}

void TextOverlay::DrawOnto(Image& dst, int originX, int originY) const {
  // An empty overlay has no mask or solid fill to composite.
  if (Empty() || dst.Empty()) return;
  pixman_image_composite32(PIXMAN_OP_OVER, solid_.get(), mask_.get(), dst.Pixman(), 0, 0, 0, 0,
                           x_ - originX, y_ - originY, width_, height_);
}

}  // namespace renderer
