#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace assets {

// The bytes of the built-in file `name` (for example "assets/bg.png"). They live as long as the
// program, are read only and may be shared between threads.
base::Result<std::span<const uint8_t>> ReadFile(std::string_view name);

// The store names of every built-in file.
std::vector<std::string> Names();

}  // namespace assets
