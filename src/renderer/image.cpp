#include "renderer/image.h"

#include <cstdlib>
#include <cstring>

namespace renderer {

Image Image::New(int width, int height) {
  Image img;
  img.width_ = width;
  img.height_ = height;
  img.pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  img.pixman_.reset(pixman_image_create_bits(
      kFormat, width, height, reinterpret_cast<uint32_t*>(img.pixels_.data()), img.Stride()));
  return img;
}

Image Image::Clone() const {
  if (Empty()) return {};
  Image copy = New(width_, height_);
  std::memcpy(copy.pixels_.data(), pixels_.data(), pixels_.size());
  return copy;
}

namespace {

struct FreeFilterParams {
  void operator()(pixman_fixed_t* p) const { std::free(p); }
};

}  // namespace

void ScaleOnto(Image& dst, const Image& src, ScaleFilter filter, pixman_op_t op) {
  const double sx = static_cast<double>(src.Width()) / dst.Width();
  const double sy = static_cast<double>(src.Height()) / dst.Height();
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_t* s = src.Pixman();
  pixman_image_set_transform(s, &transform);
  // Edge pixels repeat outwards, so the border does not fade into transparency.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);

  std::unique_ptr<pixman_fixed_t, FreeFilterParams> params;
  int nParams = 0;
  if (filter == ScaleFilter::kTent && (sx > 1.0 || sy > 1.0)) {
    // Shrinking: a tent as wide as the scale factor; growing: plain bilinear interpolation.
    auto reconstruct = [](double k) {
      return k > 1.0 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LINEAR;
    };
    auto sample = [](double k) { return k > 1.0 ? PIXMAN_KERNEL_LINEAR : PIXMAN_KERNEL_IMPULSE; };
    params.reset(pixman_filter_create_separable_convolution(
        &nParams, pixman_double_to_fixed(sx > 1.0 ? sx : 1.0),
        pixman_double_to_fixed(sy > 1.0 ? sy : 1.0), reconstruct(sx), reconstruct(sy), sample(sx),
        sample(sy), 4, 4));
  }
  if (params) {
    pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), nParams);
  } else {
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  pixman_image_composite32(op, s, nullptr, dst.Pixman(), 0, 0, 0, 0, 0, 0, dst.Width(),
                           dst.Height());
  pixman_image_set_transform(s, nullptr);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_set_repeat(s, PIXMAN_REPEAT_NONE);
}

}  // namespace renderer
