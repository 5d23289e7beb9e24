#include "renderer/png.h"

#include <spng.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "renderer/bands.h"

namespace renderer {
namespace {

struct SpngCtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtxPtr = std::unique_ptr<spng_ctx, SpngCtxFree>;

struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};

base::Error pngError(int code) { return base::Errorf("png: {}", spng_strerror(code)); }

// Ancillary chunks are not needed; these caps only bound what a hostile file can make us hold.
constexpr size_t kMaxChunkSize = 16u << 20;
constexpr size_t kMaxChunkCache = 64u << 20;

// PNG's five row filters, in its numbering: none, sub, up, average, Paeth.
constexpr int kFilters = 5;

uint8_t paethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The filter libspng's encoder picks for a row when it may pick any (`prev` is the row above,
// all zeros for the first): the smallest sum of the filtered bytes' magnitudes as signed bytes,
// the lowest-numbered on a tie. libspng works this out on one thread, trying all five filters
// byte by byte, which was most of the thumbnail's encoding time; done here in bands of rows and
// handed to libspng row by row, the choice and so the file stay the same.
int chooseFilter(const uint8_t* prev, const uint8_t* row, size_t bytes, size_t pixelBytes) {
  if (bytes > INT32_MAX / 128) return 0;  // libspng's own guard: it then scores them all alike
  std::array<int32_t, kFilters> sums{};
  for (size_t i = 0; i < bytes; ++i) {
    const uint8_t a = i >= pixelBytes ? row[i - pixelBytes] : 0;
    const uint8_t b = prev[i];
    const uint8_t c = i >= pixelBytes ? prev[i - pixelBytes] : 0;
    const uint8_t x = row[i];
    const std::array<uint8_t, kFilters> filtered{
        x, static_cast<uint8_t>(x - a), static_cast<uint8_t>(x - b),
        static_cast<uint8_t>(x - (a + b) / 2), static_cast<uint8_t>(x - paethPredictor(a, b, c))};
    for (int f = 0; f < kFilters; ++f) sums[f] += 128 - std::abs(int{filtered[f]} - 128);
  }
  int best = 0;
  int32_t bestScore = INT32_MAX;
  for (int f = 0; f < kFilters; ++f) {
    if (std::abs(sums[f]) < bestScore) {
      bestScore = std::abs(sums[f]);
      best = f;
    }
  }
  return best;
}

}  // namespace

base::Result<Image> DecodePng(std::span<const uint8_t> bytes) {
  SpngCtxPtr ctx(spng_ctx_new(0));
  if (!ctx) return base::Fail(base::Errorf("png: out of memory"));
  spng_set_image_limits(ctx.get(), kMaxPngSide, kMaxPngSide);
  spng_set_chunk_limits(ctx.get(), kMaxChunkSize, kMaxChunkCache);
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0)
    return base::Fail(pngError(rc));

  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) return base::Fail(pngError(rc));
  if (static_cast<uint64_t>(ihdr.width) * ihdr.height > kMaxPngPixels) {
    return base::Fail(base::Errorf("png: image of {}x{} pixels exceeds the limit of {} pixels",
                                   ihdr.width, ihdr.height, kMaxPngPixels));
  }
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0)
    return base::Fail(pngError(rc));

  Image img = Image::New(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  std::span<uint8_t> px = img.Pixels();
  if (size != px.size()) return base::Fail(pngError(SPNG_EOVERFLOW));
  if (int rc = spng_decode_image(ctx.get(), px.data(), px.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      rc != 0) {
    return base::Fail(pngError(rc));
  }
  // The decoder gives straight alpha; everything here works premultiplied.
  for (size_t i = 0; i < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    if (a == 255) continue;
    for (size_t c = 0; c < 3; ++c) px[i + c] = static_cast<uint8_t>((px[i + c] * a + 127) / 255);
  }
  return img;
}

base::Result<std::vector<uint8_t>> EncodePng(const Image& img) {
  std::span<const uint8_t> px = img.Pixels();
  bool opaque = true;
  for (size_t i = 3; i < px.size(); i += 4) {
    if (px[i] != 255) {
      opaque = false;
      break;
    }
  }
  const size_t channels = opaque ? 3 : 4;
  const auto width = static_cast<size_t>(img.Width());
  const auto height = static_cast<size_t>(img.Height());
  const size_t rowBytes = width * channels;
  std::vector<uint8_t> straight(rowBytes * height);
  ForEachRowBand(img.Height(), [&](int y0, int y1) noexcept {
    const size_t begin = static_cast<size_t>(y0) * width * 4;
    const size_t end = static_cast<size_t>(y1) * width * 4;
    for (size_t i = begin, o = begin / 4 * channels; i < end; i += 4, o += channels) {
      const unsigned a = px[i + 3];
      if (opaque) {
        straight[o] = px[i];
        straight[o + 1] = px[i + 1];
        straight[o + 2] = px[i + 2];
        continue;
      }
      for (size_t c = 0; c < 3; ++c) {
        unsigned v = a == 0 ? 0 : (px[i + c] * 255u + a / 2) / a;
        straight[o + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
      straight[o + 3] = static_cast<uint8_t>(a);
    }
  });
  const std::vector<uint8_t> zeros(rowBytes, 0);
  std::vector<uint8_t> filters(height);
  ForEachRowBand(img.Height(), [&](int y0, int y1) noexcept {
    for (auto y = static_cast<size_t>(y0); y < static_cast<size_t>(y1); ++y) {
      const uint8_t* prev = y == 0 ? zeros.data() : straight.data() + (y - 1) * rowBytes;
      filters[y] = static_cast<uint8_t>(
          chooseFilter(prev, straight.data() + y * rowBytes, rowBytes, channels));
    }
  });

  SpngCtxPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return base::Fail(base::Errorf("png: out of memory"));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(img.Width());
  ihdr.height = static_cast<uint32_t>(img.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return base::Fail(pngError(rc));
  if (int rc = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                 SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
      rc != 0) {
    return base::Fail(pngError(rc));
  }
  for (size_t y = 0; y < height; ++y) {
    // One filter allowed: libspng uses it without trying the others.
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE << filters[y]);
    const int rc = spng_encode_row(ctx.get(), straight.data() + y * rowBytes, rowBytes);
    if (rc == SPNG_EOI) break;
    if (rc != 0) return base::Fail(pngError(rc));
  }
  size_t len = 0;
  int err = 0;
  std::unique_ptr<void, MallocFree> buf(spng_get_png_buffer(ctx.get(), &len, &err));
  if (!buf) return base::Fail(pngError(err));
  const auto* bytes = static_cast<const uint8_t*>(buf.get());
  return std::vector<uint8_t>(bytes, bytes + len);
}

}  // namespace renderer
