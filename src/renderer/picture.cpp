#include "renderer/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "renderer/builtin_files.h"
#include "renderer/png.h"

namespace renderer {
namespace {

// No PNG that could pass the decoder's limits needs more; refusing early keeps a huge or endless
// file from being read into memory.
constexpr size_t kMaxImageFileBytes = 256u << 20;

base::Result<std::vector<uint8_t>> readDiskFile(const std::string& path) {
  // Non-blocking open so that a FIFO cannot stall us; only regular files are read.
  base::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.Valid()) return base::Fail(base::ErrnoError(errno, "open {}", path));
  struct stat st {};
  if (::fstat(f.Get(), &st) != 0) return base::Fail(base::ErrnoError(errno, "read {}", path));
  if (S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("read {}: is a directory", path));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("read {}: not a regular file", path));
  if (static_cast<uint64_t>(st.st_size) > kMaxImageFileBytes) {
    return base::Fail(base::Errorf("read {}: file larger than {} bytes", path, kMaxImageFileBytes));
  }
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(f.Get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::ErrnoError(errno, "read {}", path));
    if (n == 0) break;  // shrank while reading
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

}  // namespace

base::Result<std::vector<uint8_t>> loadImageData(const std::string& path, bool fromDisk) {
  if (fromDisk) return readDiskFile(path);
  auto data = BuiltInFiles().ReadFile(path);
  if (!data) return base::Fail(data.error());
  return std::vector<uint8_t>(data->begin(), data->end());
}

base::Result<Image> LoadPicture(const std::optional<std::string>& path, const char* builtInName) {
  auto data = path ? loadImageData(*path, true) : loadImageData(builtInName, false);
  if (!data) return base::Fail(data.error());
  return DecodePng(*data);
}

}  // namespace renderer
