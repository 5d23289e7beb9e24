#pragma once

#include <cstdint>

namespace base {

// A rectangle of pixels, [X0, X1) × [Y0, Y1); empty when either side has no length.
struct Rect {
  int64_t X0 = 0;
  int64_t Y0 = 0;
  int64_t X1 = 0;
  int64_t Y1 = 0;

  bool Empty() const { return X1 <= X0 || Y1 <= Y0; }
  bool Intersects(const Rect& o) const {
    return !Empty() && !o.Empty() && X0 < o.X1 && o.X0 < X1 && Y0 < o.Y1 && o.Y0 < Y1;
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace base
