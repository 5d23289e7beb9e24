/*
 * Parses hex colours and converts between 8-bit RGB, floating-point RGB and L*a*b*, where blending
 * takes place. A blend turns companded RGB into linear light, then XYZ, then L*a*b*, interpolates
 * there and undoes each step in reverse. That path does not clamp, so a result may leave 0..1
 * until Clamped or ToColor is applied.
 */
#include "platform/style/color.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace style {
namespace {

constexpr double kWhiteX = 0.95047;
constexpr double kWhiteY = 1.0;
constexpr double kWhiteZ = 1.08883;
// kKappa * kEpsilon is 8, the lightness at which the cube root and the straight line of labF meet.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double toLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Negative input, which a blend outside the RGB range can give, takes the linear branch, so pow
// never sees a negative base and returns no NaN.
double fromLinear(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

using Matrix = std::array<std::array<double, 3>, 3>;

constexpr Matrix kToXyz = {{{0.4124564, 0.3575761, 0.1804375},
                            {0.2126729, 0.7151522, 0.0721750},
                            {0.0193339, 0.1191920, 0.9503041}}};

// The exact inverse of kToXyz, so that a colour survives the round trip to full precision.
constexpr Matrix invert(const Matrix& m) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The cyclic indices supply the cofactor signs, and using j for rows and i for columns
      // transposes. For r[0][1] they are 2, 0, 1, 2: (m[2][1] * m[0][2] - m[2][2] * m[0][1]) /
      // det.
      int a0 = (j + 1) % 3, a1 = (j + 2) % 3, b0 = (i + 1) % 3, b1 = (i + 2) % 3;
      r[i][j] = (m[a0][b0] * m[a1][b1] - m[a0][b1] * m[a1][b0]) / det;
    }
  }
  return r;
}

constexpr Matrix kFromXyz = invert(kToXyz);

double labF(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

double labFInv(double f) {
  // The cube is the value labF started from, so testing it makes both directions switch at the
  // same point.
  double cube = f * f * f;
  return cube > kEpsilon ? cube : (116.0 * f - 16.0) / kKappa;
}

}  // namespace

std::optional<Color> ParseHex(std::string_view text) {
  // The exact length keeps the indices 1 to 6 below in range; the short form "#abc" is refused.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hexDigit(text[1 + 2 * i]);
    int lo = hexDigit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channels[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{channels[0], channels[1], channels[2]};
}

ColorF ToColorF(Color c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0}; }

ColorF Clamped(ColorF c) {
  return {std::clamp(c.r, 0.0, 1.0), std::clamp(c.g, 0.0, 1.0), std::clamp(c.b, 0.0, 1.0)};
}

Color ToColor(ColorF c) {
  ColorF k = Clamped(c);
  // Clamping beforehand keeps the product within 0..255, so the cast cannot wrap. A channel of 0.5
  // gives 127.5, which lround takes to 128.
  auto channel = [](double v) { return static_cast<uint8_t>(std::lround(v * 255.0)); };
  return {channel(k.r), channel(k.g), channel(k.b)};
}

Lab ToLab(ColorF c) {
  double r = toLinear(c.r);
  double g = toLinear(c.g);
  double b = toLinear(c.b);
  const Matrix& m = kToXyz;
  double x = m[0][0] * r + m[0][1] * g + m[0][2] * b;
  double y = m[1][0] * r + m[1][1] * g + m[1][2] * b;
  double z = m[2][0] * r + m[2][1] * g + m[2][2] * b;
  double fx = labF(x / kWhiteX);
  double fy = labF(y / kWhiteY);
  double fz = labF(z / kWhiteZ);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

ColorF FromLab(Lab lab) {
  double fy = (lab.l + 16.0) / 116.0;
  double fx = fy + lab.a / 500.0;
  double fz = fy - lab.b / 200.0;
  double x = kWhiteX * labFInv(fx);
  // Above lightness 8 the cube applies; below it labF was linear and l was simply kKappa * y, so
  // one division undoes it.
  double y = kWhiteY * (lab.l > kKappa * kEpsilon ? fy * fy * fy : lab.l / kKappa);
  double z = kWhiteZ * labFInv(fz);
  const Matrix& m = kFromXyz;
  double r = m[0][0] * x + m[0][1] * y + m[0][2] * z;
  double g = m[1][0] * x + m[1][1] * y + m[1][2] * z;
  double b = m[2][0] * x + m[2][1] * y + m[2][2] * z;
  return {fromLinear(r), fromLinear(g), fromLinear(b)};
}

ColorF BlendLab(ColorF a, ColorF b, double t) {
  Lab la = ToLab(a);
  Lab lb = ToLab(b);
  return FromLab({la.l + t * (lb.l - la.l), la.a + t * (lb.a - la.a), la.b + t * (lb.b - la.b)});
}

}  // namespace style
