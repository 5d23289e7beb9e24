#include "yuv/row_pool.h"

#include <sched.h>

#include <system_error>

namespace yuv {
namespace {

int64_t countProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int64_t>(n) : 1;
}

// Counted once, before main: the pool is sized for the machine the process started on.
const int64_t kProcessorsAtStart = countProcessors();

}  // namespace

int64_t AvailableProcessors() { return kProcessorsAtStart; }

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
  generation_.notify_all();
}

void RowPool::runBands(BandFn fn) {
  if (ranges_.empty()) return;
  if (closed_.load(std::memory_order_acquire)) {
    // The workers are gone; doing the bands here beats waiting for them forever.
    for (const auto& r : ranges_) fn.call(fn.ctx, r.startY, r.endY);
    return;
  }
  std::latch done(static_cast<std::ptrdiff_t>(ranges_.size()));
  fn_ = fn;
  done_ = &done;
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  // The latch orders every worker's writes before the caller reads the result.
  done.wait();
}

void RowPool::work(size_t band) {
  const rowRange r = ranges_[band];
  uint64_t seen = 0;
  for (;;) {
    generation_.wait(seen, std::memory_order_acquire);
    seen = generation_.load(std::memory_order_acquire);
    if (closed_.load(std::memory_order_acquire)) return;
    const BandFn fn = fn_;
    std::latch* done = done_;
    fn.call(fn.ctx, r.startY, r.endY);
    done->count_down();
  }
}

base::Result<std::unique_ptr<RowPool>> NewRowPool(int64_t height) {
  return NewRowPoolForProcessors(height, AvailableProcessors());
}

base::Result<std::unique_ptr<RowPool>> NewRowPoolForProcessors(int64_t height,
                                                              int64_t processors) {
  std::unique_ptr<RowPool> pool(new RowPool(partitionRows(height, processors)));
  try {
    pool->workers_.reserve(pool->ranges_.size());
    for (size_t i = 0; i < pool->ranges_.size(); ++i) {
      pool->workers_.emplace_back([p = pool.get(), i] { p->work(i); });
    }
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("failed to start row pool worker: {}", e.what()));
  }
  return pool;
}

}  // namespace yuv
