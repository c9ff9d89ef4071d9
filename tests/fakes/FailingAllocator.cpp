// The replaced allocation functions: malloc's blocks, unless the rule says no.
#include "tests/fakes/FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace failalloc {

namespace {
std::atomic<Rule> rule{nullptr};
}  // namespace

void SetRule(Rule r) noexcept { rule.store(r, std::memory_order_release); }

}  // namespace failalloc

// These functions hand out and take back malloc's blocks; the compiler cannot
// tell that every new-expression of the program comes here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (failalloc::Rule const r = failalloc::rule.load(std::memory_order_acquire); r != nullptr && r(size)) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
