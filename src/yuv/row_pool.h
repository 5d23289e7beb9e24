#pragma once

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace yuv {

// A half-open band of rows [startY, endY).
struct rowRange {
  int64_t startY = 0;
  int64_t endY = 0;

  friend bool operator==(const rowRange&, const rowRange&) = default;
};

// Splits `height` rows into one band per processor, the last band taking the remainder; with
// fewer rows than processors every row is its own band.
std::vector<rowRange> partitionRows(int64_t height, int64_t processors);

// The logical processors available to this process, counted once at start-up (at least 1).
int64_t AvailableProcessors();

// A fixed set of worker threads, one per band, that run a band function over every band of rows
// while the caller waits. Bands never change after creation. One Run at a time, from one thread.
class RowPool {
 public:
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // Calls fn(startY, endY) once per band, spread over the workers; returns when every band is
  // done. `fn` is borrowed for the call, so nothing is allocated per run.
  template <class F>
  void Run(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    runBands(BandFn{const_cast<void*>(static_cast<const void*>(&fn)),
                    [](void* ctx, int64_t startY, int64_t endY) {
                      (*static_cast<Fn*>(ctx))(startY, endY);
                    }});
  }

  // Stops the workers once they finish what they hold. A later Run does its bands on the caller.
  void Close();

  const std::vector<rowRange>& Ranges() const { return ranges_; }

 private:
  friend base::Result<std::unique_ptr<RowPool>> NewRowPoolForProcessors(int64_t height,
                                                                        int64_t processors);

  struct BandFn {
    void* ctx = nullptr;
    void (*call)(void*, int64_t, int64_t) = nullptr;
  };

  explicit RowPool(std::vector<rowRange> ranges);
  void runBands(BandFn fn);
  void work(size_t band);

  std::vector<rowRange> ranges_;

  // The hand-off: Run publishes the band function and its latch, then moves the generation on;
  // each worker wakes on the new generation, runs its own band and counts it down. A run starts
  // only after the previous one's latch reached zero, so no worker still reads the old values.
  BandFn fn_;
  std::latch* done_ = nullptr;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> closed_{false};

  std::vector<std::jthread> workers_;
};

// A pool for `height` rows with one band per available processor.
base::Result<std::unique_ptr<RowPool>> NewRowPool(int64_t height);
// The same for a given processor count (benchmarks and tests pin the band count with it).
base::Result<std::unique_ptr<RowPool>> NewRowPoolForProcessors(int64_t height,
                                                              int64_t processors);

}  // namespace yuv
