#include "yuv/row_pool.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/processors.h"

namespace yuv {
namespace {

struct PartitionCase {
  const char* name;
  int64_t height;
  int64_t processors;
  size_t bands;
  rowRange first;
  rowRange last;
};

TEST(PartitionRows, BandsCoverEveryRowOnce) {
  const PartitionCase cases[] = {
      {"one processor", 720, 1, 1, {0, 720}, {0, 720}},
      {"seven: remainder in last band", 720, 7, 7, {0, 102}, {612, 720}},
      {"eight", 720, 8, 8, {0, 90}, {630, 720}},
      {"sixty-four", 720, 64, 64, {0, 11}, {693, 720}},
      {"more processors than rows", 720, 1000, 720, {0, 1}, {719, 720}},
      {"odd height", 5, 2, 2, {0, 2}, {2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ranges = partitionRows(c.height, c.processors);
    ASSERT_EQ(ranges.size(), c.bands);
    EXPECT_EQ(ranges.front(), c.first);
    EXPECT_EQ(ranges.back(), c.last);
    int64_t y = 0;
    for (const auto& r : ranges) {
      EXPECT_EQ(r.startY, y);
      EXPECT_LT(r.startY, r.endY);
      y = r.endY;
    }
    EXPECT_EQ(y, c.height);
  }
  EXPECT_TRUE(partitionRows(0, 8).empty());
}

// Every run, however many helpers it wakes, calls every band exactly once and returns only when
// all are done. Many short runs in a row give a worker that wakes late for one run the chance to
// take bands of the next.
TEST(RowPool, RunCallsEveryBandOnceAndWaitsForAll) {
  auto pool = NewRowPoolForProcessors(720, 7);
  ASSERT_TRUE(pool.has_value());
  std::vector<std::atomic<int>> hits(720);
  std::set<std::thread::id> threads;
  std::mutex mu;
  const size_t helperCounts[] = {0, 1, 3, RowPool::kAllHelpers};
  for (int run = 0; run < 2000; ++run) {
    const size_t helpers = helperCounts[static_cast<size_t>(run) % std::size(helperCounts)];
    (*pool)->Run(
        [&](int64_t startY, int64_t endY) noexcept {
          {
            std::lock_guard lk(mu);
            threads.insert(std::this_thread::get_id());
          }
          for (int64_t y = startY; y < endY; ++y) hits[static_cast<size_t>(y)].fetch_add(1);
        },
        helpers);
    // Run has returned, so every band of this run is finished.
    for (size_t y = 0; y < hits.size(); ++y)
      ASSERT_EQ(hits[y].load(), run + 1) << "row " << y << ", run " << run;
  }
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u) << "the caller takes bands too";
  EXPECT_LE(threads.size(), 8u) << "the caller and the seven workers";
}

// Woken helpers take bands while the caller works on its own.
TEST(RowPool, HelpersTakeBandsBesideTheCaller) {
  auto pool = NewRowPoolForProcessors(720, 4);
  ASSERT_TRUE(pool.has_value());
  std::set<std::thread::id> threads;
  std::mutex mu;
  for (int run = 0; run < 20 && threads.size() < 2; ++run) {
    (*pool)->Run([&](int64_t, int64_t) noexcept {
      {
        std::lock_guard lk(mu);
        threads.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
  EXPECT_GE(threads.size(), 2u);
}

// A band function that may throw does not compile: a throw on the caller would unwind while
// helpers still run the borrowed function, and one on a helper would end the process.
template <class F>
concept Runnable = requires(RowPool& pool, F&& fn) {
  pool.Run(std::forward<F>(fn));
};

struct ThrowingBand {
  void operator()(int64_t, int64_t) {}
};
struct NothrowBand {
  void operator()(int64_t, int64_t) noexcept {}
};
struct NothrowOnlyWhenConst {
  void operator()(int64_t, int64_t) {}
  void operator()(int64_t, int64_t) const noexcept {}
};

TEST(RowPool, TakesOnlyBandFunctionsThatCannotThrow) {
  const auto nothrowLambda = [](int64_t, int64_t) noexcept {};
  const auto throwingLambda = [](int64_t, int64_t) {};
  static_assert(Runnable<decltype(nothrowLambda)&>);
  static_assert(Runnable<NothrowBand>);
  static_assert(Runnable<NothrowBand&>);
  static_assert(Runnable<const NothrowOnlyWhenConst&>);
  static_assert(!Runnable<decltype(throwingLambda)&>);
  static_assert(!Runnable<ThrowingBand>);
  static_assert(!Runnable<ThrowingBand&>);
  // Run calls the function through a reference to what it was given, so a non-const one picks
  // the overload that may throw.
  static_assert(!Runnable<NothrowOnlyWhenConst&>);
}

TEST(RowPool, EmptyPoolReturnsAtOnce) {
  auto pool = NewRowPoolForProcessors(0, 8);
  ASSERT_TRUE(pool.has_value());
  EXPECT_TRUE((*pool)->Ranges().empty());
  bool called = false;
  (*pool)->Run([&](int64_t, int64_t) noexcept { called = true; });
  EXPECT_FALSE(called);
}

TEST(RowPool, CloseEndsWorkersAndDestructionJoins) {
  auto pool = NewRowPool(720);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ((*pool)->Ranges().size(),
            static_cast<size_t>(std::min<int64_t>(base::AvailableProcessors(), 720)));
  (*pool)->Run([](int64_t, int64_t) noexcept {});
  (*pool)->Close();
  (*pool)->Close();
  // With the workers gone, a Run still covers every row instead of waiting forever.
  std::vector<int> rows(720, 0);
  (*pool)->Run([&](int64_t startY, int64_t endY) noexcept {
    for (int64_t y = startY; y < endY; ++y) ++rows[static_cast<size_t>(y)];
  });
  EXPECT_EQ(rows, std::vector<int>(720, 1));
  pool->reset();  // must not hang
}

}  // namespace
}  // namespace yuv
