#pragma once

#include <functional>

namespace renderer {

// Runs `band(y0, y1)` over the rows [0, height), cut into up to one band per available
// processor (none thinner than a few dozen rows). The caller takes the first band and a thread
// of its own each of the others; a band whose thread cannot start runs on the caller. Returns
// once every band is done. The bands write disjoint rows, so what they draw does not depend on
// how the rows were cut.
void ForEachRowBand(int height, const std::function<void(int y0, int y1)>& band);

}  // namespace renderer
