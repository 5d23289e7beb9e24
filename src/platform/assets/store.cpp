/*
 * Finds built-in files by scanning the list for an exact name: the first match wins, and an
 * unknown name gives an error that quotes it.
 */
#include "platform/assets/store.h"

namespace assets {

base::Result<std::span<const uint8_t>> Store::ReadFile(std::string_view name) const {
  for (const File& file : files_) {
    if (file.name == name) return file.data;
  }
  return base::Fail(base::Errorf("open {}: file does not exist", name));
}

std::vector<std::string> Store::Names() const {
  std::vector<std::string> names;
  names.reserve(files_.size());
  for (const File& file : files_) names.emplace_back(file.name);
  return names;
}

}  // namespace assets
