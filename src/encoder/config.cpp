#include "encoder/config.h"

#include "binding/av_error.h"

namespace encoder {

base::Status checkFFmpeg(int result, const std::optional<base::Error>& err,
                         std::string_view operation) {
  if (err.has_value()) return base::Fail(base::Wrap("{}: {}", operation, *err));
  if (result < 0) return base::Fail(base::Wrap("{}: {}", operation, binding::AVError(result)));
  return base::Ok();
}

base::Status checkFFmpeg(const base::Result<int>& result, std::string_view operation) {
  if (!result.has_value()) return base::Fail(base::Wrap("{}: {}", operation, result.error()));
  return base::Ok();
}

}  // namespace encoder
