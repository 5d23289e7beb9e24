#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace assets {

// One built-in file: its store name and its bytes.
struct File {
  std::string_view name;
  std::span<const uint8_t> data;
};

// A read-only set of files built into the binary, looked up by store name. Each owner names its
// own files with orvane_embed_files (CMakeLists.txt here), which generates its store. The bytes
// live as long as the program, are read only and may be shared between threads.
class Store {
 public:
  constexpr explicit Store(std::span<const File> files) : files_(files) {}

  // The bytes of the file `name` (for example "assets/bg.png").
  base::Result<std::span<const uint8_t>> ReadFile(std::string_view name) const;

  // The store names of every file.
  std::vector<std::string> Names() const;

 private:
  std::span<const File> files_;
};

}  // namespace assets
