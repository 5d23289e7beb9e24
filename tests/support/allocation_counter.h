#pragma once

// Counts every allocation of the test program that includes this header, which exactly one of
// its files may do: the header replaces the global operator new and delete, in their plain,
// sized and nothrow forms, so that every allocation and every release goes through malloc and
// free alike. Replacing only some of them mixes allocators: under AddressSanitizer, the
// library's nothrow new (which std::stable_sort uses) would meet this delete.

#include <atomic>
#include <cstdlib>
#include <new>

namespace testsupport {

namespace detail {
inline std::atomic<long> gAllocations{0};
}  // namespace detail

// Calls of operator new so far.
inline long Allocations() { return detail::gAllocations.load(std::memory_order_relaxed); }

}  // namespace testsupport

// Not inlined: once inlined, GCC takes the free of a new'd pointer for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  testsupport::detail::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  testsupport::detail::gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
