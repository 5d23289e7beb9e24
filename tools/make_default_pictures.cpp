// Draws the built-in default pictures: a near-black background with a faint hexagon pattern and
// the program's wordmark, and the same with three portrait discs for the thumbnail.
//
//   make_default_pictures <output folder>   writes bg.png and thumb.png there

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "renderer/builtin_files.h"
#include "renderer/image.h"
#include "renderer/text.h"
#include "renderer/thumbnail.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kBase = 0x14;  // #141414
constexpr double kSqrt3 = 1.7320508075688772;

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb grey(double v) { return {v, v, v}; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// A straight-RGB canvas drawn per pixel, copied into an opaque image at the end.
struct Canvas {
  std::vector<Rgb> px = std::vector<Rgb>(static_cast<size_t>(kWidth) * kHeight, grey(kBase));
  Rgb& at(int x, int y) { return px[static_cast<size_t>(y) * kWidth + x]; }

  renderer::Image toImage() const {
    renderer::Image img = renderer::Image::New(kWidth, kHeight);
    uint8_t* out = img.Pixels().data();
    for (const Rgb& p : px) {
      *out++ = static_cast<uint8_t>(std::lround(std::clamp(p.r, 0.0, 255.0)));
      *out++ = static_cast<uint8_t>(std::lround(std::clamp(p.g, 0.0, 255.0)));
      *out++ = static_cast<uint8_t>(std::lround(std::clamp(p.b, 0.0, 255.0)));
      *out++ = 255;
    }
    return img;
  }
};

// Distance from (x, y) to the nearest edge of a pointy-top hexagon grid of circumradius r.
double hexEdgeDistance(double x, double y, double r) {
  const double q = (kSqrt3 / 3 * x - y / 3) / r;
  const double s = (2.0 / 3 * y) / r;
  // Cube rounding to the nearest hexagon centre.
  double cx = q, cz = s, cy = -q - s;
  double rx = std::round(cx), ry = std::round(cy), rz = std::round(cz);
  const double dx = std::abs(rx - cx), dy = std::abs(ry - cy), dz = std::abs(rz - cz);
  if (dx > dy && dx > dz) {
    rx = -ry - rz;
  } else if (dy <= dz) {
    rz = -rx - ry;
  }
  const double px = x - r * kSqrt3 * (rx + rz / 2);
  const double py = y - r * 1.5 * rz;
  double m = 0;
  for (double angle : {0.0, M_PI / 3, 2 * M_PI / 3}) {
    m = std::max(m, std::abs(px * std::cos(angle) + py * std::sin(angle)));
  }
  return r * kSqrt3 / 2 - m;
}

void drawHexagons(Canvas& c) {
  const Rgb line = grey(0x26);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double d = hexEdgeDistance(x + 0.5, y + 0.5, 64.0);
      const double cover = clamp01(1.5 - d);  // about 2 px wide, anti-aliased
      // Fainter towards the top left, so the pattern stays quiet behind text.
      const double fade = 0.55 + 0.45 * clamp01((x + y) / double(kWidth + kHeight));
      c.at(x, y) = mix(c.at(x, y), line, cover * fade);
    }
  }
}

// Signed distance to an ellipse, approximated by scaling (good enough for soft edges).
double ellipseDistance(double x, double y, double rx, double ry) {
  const double k = std::sqrt((x * x) / (rx * rx) + (y * y) / (ry * ry));
  return (k - 1.0) * std::min(rx, ry);
}

// A greyscale head-and-shoulders portrait in a circle of radius r around (cx, cy).
void drawPortrait(Canvas& c, double cx, double cy, double r, double tone) {
  const int x0 = static_cast<int>(cx - r - 4), x1 = static_cast<int>(cx + r + 4);
  const int y0 = static_cast<int>(cy - r - 4), y1 = static_cast<int>(cy + r + 4);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const double px = x + 0.5 - cx, py = y + 0.5 - cy;
      const double dist = std::hypot(px, py);
      const double disc = clamp01(r - dist + 0.5);
      if (disc <= 0 && dist > r + 3.5) continue;
      // Backdrop: a soft studio gradient, lighter at the top.
      Rgb p = grey(tone * (0.55 + 0.35 * (1 - (py + r) / (2 * r))));
      // Shoulders, neck and head, each shaded a little from the upper left.
      const double shoulders =
          clamp01(0.5 - ellipseDistance(px, py - r * 0.78, r * 0.80, r * 0.52));
      const double neck = clamp01(0.5 - ellipseDistance(px, py - r * 0.22, r * 0.16, r * 0.30));
      const double head = clamp01(0.5 - ellipseDistance(px, py + r * 0.14, r * 0.33, r * 0.41));
      const double light = 0.85 + 0.25 * clamp01(0.5 - (px + py) / (2.5 * r));
      p = mix(p, grey(tone * 0.32 * light), shoulders);
      p = mix(p, grey(tone * 0.78 * light), neck);
      p = mix(p, grey(tone * 0.92 * light), head);
      p = mix(c.at(x, y), p, disc);
      // A thin light ring around the disc.
      const double ring = clamp01(1.6 - std::abs(dist - r));
      c.at(x, y) = mix(p, grey(0xB0), ring * 0.8);
    }
  }
}

bool drawWordmark(renderer::Image& img) {
  auto data = renderer::BuiltInFiles().ReadFile("assets/Manrope-Bold.ttf");
  if (!data) return false;
  auto font = renderer::Font::Parse(*data);
  if (!font) return false;
  auto face = renderer::Face::New(*font, 58, renderer::Hinting::kNone);
  if (!face) return false;
  const renderer::ShapedText text = renderer::ShapeText(*face, "orvane-visualiser");
  const renderer::Color amber{0xF5, 0xAE, 0x22, 255};
  renderer::TextOverlay::Render(*face, text, 80 * 64, (kHeight - 80) * 64, amber, 0, 0, kWidth,
                                kHeight)
      .DrawOnto(img);
  return true;
}

bool write(const renderer::Image& img, const std::string& path) {
  if (auto st = renderer::saveThumbnail(img, path); !st) {
    fmt::print(stderr, "writing {}: {}\n", path, st.error().Text());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} <output folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Canvas base;
  drawHexagons(base);

  renderer::Image bg = base.toImage();
  if (!drawWordmark(bg)) {
    fmt::print(stderr, "the built-in bold font is missing or unreadable\n");
    return 1;
  }

  Canvas thumb = base;
  const double r = 175;
  const double cy = kHeight - 70 - r;
  const double tones[] = {0xC8, 0xA8, 0xE0};
  for (int k = 0; k < 3; ++k)
    drawPortrait(thumb, kWidth - 80 - r - k * (2 * r + 50), cy, r, tones[k]);
  renderer::Image th = thumb.toImage();
  drawWordmark(th);

  return write(bg, dir + "/bg.png") && write(th, dir + "/thumb.png") ? 0 : 1;
}
