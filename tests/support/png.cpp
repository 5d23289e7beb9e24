/*
 * Reads and writes PNG files through libspng on top of a C FILE. Reading converts the supported
 * colour types to RGBA8, while writing stores 8-bit RGBA. In both directions unique_ptr owns the
 * file and the context, so a throw releases them too.
 */
#include "tests/support/png.h"

#include <spng.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {
struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

PngImage ReadPng(const std::string& path) {
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  if (!f) throw std::runtime_error("cannot open " + path);
  // Declared after `f` and so destroyed before it: the context must not outlive the FILE it uses.
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  spng_set_png_file(ctx.get(), f.get());
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0)
    throw std::runtime_error(std::string("png header: ") + spng_strerror(rc));
  size_t size = 0;
  // The size follows the output format, not the stored one: a 2x3 picture takes 24 bytes even when
  // the file is greyscale.
  spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  PngImage img;
  img.width = static_cast<int>(ihdr.width);
  img.height = static_cast<int>(ihdr.height);
  img.colorType = ihdr.color_type;
  img.rgba.resize(size);
  // SPNG_DECODE_TRNS turns a tRNS chunk into alpha; without it those pixels would come out opaque.
  if (int rc =
          spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      rc != 0)
    throw std::runtime_error(std::string("png decode: ") + spng_strerror(rc));
  return img;
}

void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot create " + path);
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_png_file(ctx.get(), f.get());
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  // SPNG_FMT_PNG takes the pixels in the layout the header declares, so `rgba` must hold width *
  // height * 4 bytes.
  if (int rc = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG,
                                 SPNG_ENCODE_FINALIZE);
      rc != 0)
    throw std::runtime_error(std::string("png encode: ") + spng_strerror(rc));
}

}  // namespace testsupport
