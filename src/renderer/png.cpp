#include "renderer/png.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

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
  std::vector<uint8_t> straight(static_cast<size_t>(img.Width()) * img.Height() * channels);
  for (size_t i = 0, o = 0; i < px.size(); i += 4, o += channels) {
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

  SpngCtxPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return base::Fail(base::Errorf("png: out of memory"));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(img.Width());
  ihdr.height = static_cast<uint32_t>(img.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return base::Fail(pngError(rc));
  if (int rc = spng_encode_image(ctx.get(), straight.data(), straight.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE);
      rc != 0) {
    return base::Fail(pngError(rc));
  }
  size_t len = 0;
  int err = 0;
  std::unique_ptr<void, MallocFree> buf(spng_get_png_buffer(ctx.get(), &len, &err));
  if (!buf) return base::Fail(pngError(err));
  const auto* bytes = static_cast<const uint8_t*>(buf.get());
  return std::vector<uint8_t>(bytes, bytes + len);
}

}  // namespace renderer
