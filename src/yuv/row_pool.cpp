#include "yuv/row_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "base/processors.h"

namespace yuv {
namespace {

// Sleeps while `word` holds `expected` (or until woken, or spuriously); returns at once if it
// does not.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, size_t count) {
  const int n = static_cast<int>(std::min<size_t>(count, INT_MAX));
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr,
            0);
}

void futexWakeAll(std::atomic<uint32_t>& word) { futexWake(word, INT_MAX); }

}  // namespace

std::vector<rowRange> partitionRows(int64_t height, int64_t processors) {
  std::vector<rowRange> ranges;
  if (height <= 0) return ranges;
  const int64_t n = processors < 1 ? 1 : processors;
  const int64_t per = height / n;
  if (per == 0) {
    ranges.reserve(static_cast<size_t>(height));
    for (int64_t y = 0; y < height; ++y) ranges.push_back({y, y + 1});
    return ranges;
  }
  ranges.reserve(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j) {
    ranges.push_back({j * per, j == n - 1 ? height : (j + 1) * per});
  }
  return ranges;
}

RowPool::RowPool(std::vector<rowRange> ranges) : ranges_(std::move(ranges)) {}

RowPool::~RowPool() {
  Close();
  workers_.clear();  // joins
}

void RowPool::Close() {
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  generation_.fetch_add(1, std::memory_order_release);
  futexWakeAll(generation_);
}

void RowPool::runBands(BandFn fn, size_t helpers) {
  if (ranges_.empty()) return;
  if (closed_.load(std::memory_order_acquire)) {
    // The workers are gone; doing the bands here beats waiting for them forever.
    for (const auto& r : ranges_) fn.call(fn.ctx, r.startY, r.endY);
    return;
  }
  fn_ = fn;
  unfinished_.store(static_cast<uint32_t>(ranges_.size()), std::memory_order_relaxed);
  // Publishes fn_ and unfinished_ to whoever takes a band.
  nextBand_.store(0, std::memory_order_release);
  // More helpers than bands besides the caller's first would find nothing to do.
  const size_t wake = std::min(helpers, ranges_.size() - 1);
  if (wake > 0) {
    generation_.fetch_add(1, std::memory_order_release);
    futexWake(generation_, wake);
  }
  takeBands();
  // Bands other threads took may still run; the acquire orders their writes before the caller
  // reads the result.
  for (uint32_t left = unfinished_.load(std::memory_order_acquire); left != 0;
       left = unfinished_.load(std::memory_order_acquire)) {
    futexWait(unfinished_, left);
  }
}

void RowPool::takeBands() {
  const size_t n = ranges_.size();
  for (;;) {
    const uint32_t band = nextBand_.fetch_add(1, std::memory_order_acq_rel);
    if (band >= n) return;
    const BandFn fn = fn_;
    fn.call(fn.ctx, ranges_[band].startY, ranges_[band].endY);
    if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) futexWake(unfinished_, 1);
  }
}

void RowPool::work() {
  uint32_t seen = 0;
  for (;;) {
    // Returns at once when the generation has moved on since `seen`; else sleeps until woken.
    futexWait(generation_, seen);
    seen = generation_.load(std::memory_order_acquire);
    if (closed_.load(std::memory_order_acquire)) return;
    takeBands();
  }
}

base::Result<std::unique_ptr<RowPool>> NewRowPool(int64_t height) {
  return NewRowPoolForProcessors(height, base::AvailableProcessors());
}

base::Result<std::unique_ptr<RowPool>> NewRowPoolForProcessors(int64_t height, int64_t processors) {
  std::unique_ptr<RowPool> pool(new RowPool(partitionRows(height, processors)));
  try {
    pool->workers_.reserve(pool->ranges_.size());
    for (size_t i = 0; i < pool->ranges_.size(); ++i) {
      pool->workers_.emplace_back([p = pool.get()] { p->work(); });
    }
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("failed to start row pool worker: {}", e.what()));
  }
  return pool;
}

}  // namespace yuv
