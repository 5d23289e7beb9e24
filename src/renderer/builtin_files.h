#pragma once

#include "platform/assets/store.h"

namespace renderer {

// The files built into the renderer: the default video background and thumbnail pictures
// ("assets/bg.png", "assets/thumb.png", from assets/ here) and the regular and bold Manrope
// faces ("assets/Manrope-Regular.ttf", "assets/Manrope-Bold.ttf"). Defined by the file that the
// build generates (CMakeLists.txt here).
const assets::Store& BuiltInFiles();

}  // namespace renderer
