#include "cmd/thumbnail_path.h"

namespace cmd {

std::string thumbnailOutputPath(std::string_view output) {
  std::string_view stem = output;
  // Scanning back, a "/" ends the search: a dot in a directory name is no extension.
  for (size_t i = output.size(); i > 0; --i) {
    const char c = output[i - 1];
    if (c == '/') break;
    if (c == '.') {
      stem = output.substr(0, i - 1);
      break;
    }
  }
  std::string out(stem);
  out += ".png";
  return out;
}

}  // namespace cmd
