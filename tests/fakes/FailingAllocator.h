// Allocation functions that can be made to fail, in place of the library's.
// A test program that links halvoro_failing_allocator gets them; a rule it sets
// decides which allocations throw std::bad_alloc.
#pragma once

#include <cstddef>

namespace failalloc {

// True: the allocation of `size` bytes fails. Called on the allocating thread,
// from within operator new: it must not allocate.
using Rule = bool (*)(std::size_t size);

// From now on `rule` decides; null: every allocation is served.
void SetRule(Rule rule) noexcept;

}  // namespace failalloc
