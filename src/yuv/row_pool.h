#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/band_function.h"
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

// A fixed set of worker threads, one per band, that help the caller run a band function over
// every band of rows. Bands never change after creation. One Run at a time, from one thread.
//
// The caller takes bands too, so a run whose helpers are slow to wake (or busy elsewhere) is not
// held up by them; bands go to whoever asks first. Idle workers sleep on a futex: no spinning
// or yielding, so the CPU stays with whatever else the machine runs.
class RowPool {
 public:
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // Calls fn(startY, endY) once per band, on the caller and up to `helpers` workers (all of them
  // by default); returns when every band is done. `fn` is borrowed for the call, so nothing is
  // allocated per run. `fn` must be noexcept: a throw on the caller would unwind while helpers
  // still run the borrowed function, and a throw on a helper would end the process.
  template <class F>
  requires base::BandFunction<F, int64_t>
  void Run(F&& fn, size_t helpers = kAllHelpers) {
    using Fn = std::remove_reference_t<F>;
    runBands(BandFn{const_cast<void*>(static_cast<const void*>(&fn)),
                    [](void* ctx, int64_t startY, int64_t endY) noexcept {
                      (*static_cast<Fn*>(ctx))(startY, endY);
                    }},
             helpers);
  }

  // Stops the workers once they finish what they hold. A later Run does its bands on the caller.
  void Close();

  const std::vector<rowRange>& Ranges() const { return ranges_; }

  static constexpr size_t kAllHelpers = ~size_t{0};

 private:
  friend base::Result<std::unique_ptr<RowPool>> NewRowPoolForProcessors(int64_t height,
                                                                        int64_t processors);

  struct BandFn {
    void* ctx = nullptr;
    void (*call)(void*, int64_t, int64_t) noexcept = nullptr;
  };

  explicit RowPool(std::vector<rowRange> ranges);
  void runBands(BandFn fn, size_t helpers);
  // Takes bands of the current run until none is left.
  void takeBands();
  void work();

  std::vector<rowRange> ranges_;

  // The hand-off: Run publishes the band function, the count of unfinished bands and a fresh
  // band counter, then moves the generation on and wakes its helpers. Whoever takes a band
  // (fetch_add on nextBand_) reads the function after it, so a worker that wakes late takes
  // bands of whichever run is current, or none. A run starts only after the previous one's
  // bands are all finished, so no band still reads the old function.
  BandFn fn_;
  // Past every band until the first run, so that a worker woken spuriously takes none.
  std::atomic<uint32_t> nextBand_{uint32_t{1} << 31};
  std::atomic<uint32_t> unfinished_{0};  // the caller sleeps on it
  std::atomic<uint32_t> generation_{0};  // idle workers sleep on it
  std::atomic<bool> closed_{false};

  std::vector<std::jthread> workers_;
};

// A pool for `height` rows with one band per available processor.
base::Result<std::unique_ptr<RowPool>> NewRowPool(int64_t height);
// The same for a given processor count (benchmarks and tests pin the band count with it).
base::Result<std::unique_ptr<RowPool>> NewRowPoolForProcessors(int64_t height, int64_t processors);

}  // namespace yuv
