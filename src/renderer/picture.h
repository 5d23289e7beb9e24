#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "renderer/image.h"

namespace renderer {

// The bytes of a picture named by the user (`fromDisk`: a regular file, read without blocking
// on a FIFO and refused past 256 MiB) or of a built-in file.
base::Result<std::vector<uint8_t>> loadImageData(const std::string& path, bool fromDisk);

// The picture the user named (`path`), else the built-in file `builtInName`, decoded at its own
// size. Fails with the read or decode error unchanged, so each caller words its own context.
base::Result<Image> LoadPicture(const std::optional<std::string>& path, const char* builtInName);

}  // namespace renderer
