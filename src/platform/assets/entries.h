#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets::detail {

// One built-in file, as the generated table lists it.
struct Entry {
  std::string_view name;
  std::span<const uint8_t> data;
};

// Defined by the file that the build generates from the asset files.
extern const std::span<const Entry> kEntries;

}  // namespace assets::detail
