#pragma once

#include <type_traits>

#include "base/band_function.h"

namespace renderer {
namespace detail {

// A borrowed band function, called through a plain function pointer.
struct rowBandFn {
  void* ctx = nullptr;
  void (*call)(void*, int, int) noexcept = nullptr;
};

void forEachRowBand(int height, rowBandFn band);

}  // namespace detail

// Runs `band(y0, y1)` over the rows [0, height), cut into up to one band per available
// processor (none thinner than a few dozen rows). The caller takes the first band and a thread
// of its own each of the others; a band whose thread cannot start runs on the caller. Returns
// once every band is done. The bands write disjoint rows, so what they draw does not depend on
// how the rows were cut. `band` is borrowed for the call and must be noexcept: a throw on a
// helper thread would end the process, and one on the caller would unwind while the helpers
// still run it.
template <class F>
requires base::BandFunction<F, int>
void ForEachRowBand(int height, F&& band) {
  using Fn = std::remove_reference_t<F>;
  detail::forEachRowBand(
      height, detail::rowBandFn{
                  const_cast<void*>(static_cast<const void*>(&band)),
                  [](void* ctx, int y0, int y1) noexcept { (*static_cast<Fn*>(ctx))(y0, y1); }});
}

}  // namespace renderer
