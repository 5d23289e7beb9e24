#include "platform/assets/store.h"

#include "platform/assets/entries.h"

namespace assets {

base::Result<std::span<const uint8_t>> ReadFile(std::string_view name) {
  for (const detail::Entry& entry : detail::kEntries) {
    if (entry.name == name) return entry.data;
  }
  return base::Fail(base::Errorf("open {}: file does not exist", name));
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  names.reserve(detail::kEntries.size());
  for (const detail::Entry& entry : detail::kEntries) names.emplace_back(entry.name);
  return names;
}

}  // namespace assets
