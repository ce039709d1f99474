#include "document/heap.h"

#include <cstdlib>

#ifdef PAGEPLAN_ALLOC_FAULTS
namespace {
// Test-build bookkeeping. The production build has none of this state.
uint64_t attempts = 0;
uint64_t fail_at = 0;  // absolute attempt number that fails; 0 = none
int64_t live = 0;

bool next_allocation_fails() noexcept {
    ++attempts;
    return fail_at != 0 && attempts == fail_at;
}
}  // namespace

void heap_fail_nth_allocation(uint64_t nth) noexcept { fail_at = nth == 0 ? 0 : attempts + nth; }
uint64_t heap_allocation_count() noexcept { return attempts; }
int64_t heap_live_blocks() noexcept { return live; }
bool heap_fault_injection_available() noexcept { return true; }
#define HEAP_FAIL_IF_CHOSEN() \
    do {                      \
        if (next_allocation_fails()) return nullptr; \
    } while (0)
#define HEAP_COUNT(delta) (live += (delta))
#else
void heap_fail_nth_allocation(uint64_t) noexcept {}
uint64_t heap_allocation_count() noexcept { return 0; }
int64_t heap_live_blocks() noexcept { return 0; }
bool heap_fault_injection_available() noexcept { return false; }
#define HEAP_FAIL_IF_CHOSEN() ((void)0)
#define HEAP_COUNT(delta) ((void)0)
#endif

// A request for 0 bytes still yields a distinct block, so a null result
// always means failure.
void* heap_allocate(size_t size) noexcept {
    HEAP_FAIL_IF_CHOSEN();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) HEAP_COUNT(1);
    return block;
}

void* heap_allocate_zeroed(size_t count, size_t size) noexcept {
    HEAP_FAIL_IF_CHOSEN();
    if (count == 0 || size == 0) count = size = 1;
    void* block = std::calloc(count, size);
    if (block != nullptr) HEAP_COUNT(1);
    return block;
}

void* heap_resize(void* block, size_t size) noexcept {
    HEAP_FAIL_IF_CHOSEN();
    void* moved = std::realloc(block, size == 0 ? 1 : size);
    if (moved != nullptr && block == nullptr) HEAP_COUNT(1);
    return moved;
}

void heap_free(void* block) noexcept {
    if (block != nullptr) HEAP_COUNT(-1);
    std::free(block);
}
