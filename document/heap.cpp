/*
 * Wraps malloc, calloc, realloc and free behind four functions in two layers. The outer heap_*
 * functions turn zero sizes into one byte, give fault injection its chance to fail the call and
 * keep the live block count; the inner block_* functions obtain the memory. With
 * PAGEPLAN_HEAP_STATS the inner layer puts a size header before each block, so a block must be
 * resized and freed through these functions too.
 */
#include "document/heap.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifdef PAGEPLAN_ALLOC_FAULTS
namespace {
// Test-build bookkeeping. The production build has none of this state.
uint64_t attempts = 0;
uint64_t fail_at = 0;  // absolute attempt number that fails; 0 = none
int64_t live = 0;

// Failed attempts count as well, so a chosen failure happens once: with 7 attempts made, nth = 1
// sets fail_at to 8, the next call fails, and the one after is attempt 9.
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

#ifdef PAGEPLAN_HEAP_STATS
namespace {
// Bench-build bookkeeping. A header before each block holds its size, so a
// resize or a free knows how many bytes it gives back.
constexpr size_t header_size = alignof(std::max_align_t);
uint64_t allocated_bytes = 0;
uint64_t live_bytes = 0;
uint64_t live_at_reset = 0;
uint64_t peak_added = 0;

// Records the size in the raw block and returns the address just past the header. The header is
// one maximum alignment long, so the caller's pointer stays as aligned as malloc's.
void* counted(void* raw, size_t size) noexcept {
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    allocated_bytes += size;
    live_bytes += size;
    // Frees can take live_bytes below the level at the reset, and the unsigned difference would
    // then wrap. From 1000 at the reset, 800 adds 0 and 1300 adds 300.
    const uint64_t added = live_bytes > live_at_reset ? live_bytes - live_at_reset : 0;
    if (added > peak_added) peak_added = added;
    return static_cast<char*>(raw) + header_size;
}
void* header_of(void* block) noexcept { return static_cast<char*>(block) - header_size; }
size_t size_of(void* block) noexcept {
    size_t size = 0;
    std::memcpy(&size, header_of(block), sizeof size);
    return size;
}

void* block_allocate(size_t size) noexcept {
    return size > SIZE_MAX - header_size ? nullptr : counted(std::malloc(size + header_size), size);
}
void* block_allocate_zeroed(size_t count, size_t size) noexcept {
    // Dividing by size relies on heap_allocate_zeroed having replaced zeros with ones.
    if (count > SIZE_MAX / size || count * size > SIZE_MAX - header_size) return nullptr;
    return counted(std::calloc(1, count * size + header_size), count * size);
}
void* block_resize(void* block, size_t size) noexcept {
    if (block == nullptr) return block_allocate(size);
    if (size > SIZE_MAX - header_size) return nullptr;
    // Read before realloc, which may release the old header. Growing 100 bytes to 250 adds 250 to
    // allocated_bytes but 150 to live_bytes; on failure the old block stays counted.
    const size_t old_size = size_of(block);
    void* raw = std::realloc(header_of(block), size + header_size);
    if (raw != nullptr) live_bytes -= old_size;
    return counted(raw, size);
}
void block_free(void* block) noexcept {
    if (block == nullptr) return;
    live_bytes -= size_of(block);
    std::free(header_of(block));
}
}  // namespace

void heap_stats_reset() noexcept {
    allocated_bytes = 0;
    live_at_reset = live_bytes;
    peak_added = 0;
}
uint64_t heap_bytes_allocated() noexcept { return allocated_bytes; }
uint64_t heap_peak_added_bytes() noexcept { return peak_added; }
bool heap_stats_available() noexcept { return true; }
#else
namespace {
void* block_allocate(size_t size) noexcept { return std::malloc(size); }
void* block_allocate_zeroed(size_t count, size_t size) noexcept { return std::calloc(count, size); }
void* block_resize(void* block, size_t size) noexcept { return std::realloc(block, size); }
void block_free(void* block) noexcept { std::free(block); }
}  // namespace

void heap_stats_reset() noexcept {}
uint64_t heap_bytes_allocated() noexcept { return 0; }
uint64_t heap_peak_added_bytes() noexcept { return 0; }
bool heap_stats_available() noexcept { return false; }
#endif

// A request for 0 bytes still yields a distinct block, so a null result
// always means failure.
void* heap_allocate(size_t size) noexcept {
    HEAP_FAIL_IF_CHOSEN();
    void* block = block_allocate(size == 0 ? 1 : size);
    if (block != nullptr) HEAP_COUNT(1);
    return block;
}

void* heap_allocate_zeroed(size_t count, size_t size) noexcept {
    HEAP_FAIL_IF_CHOSEN();
    if (count == 0 || size == 0) count = size = 1;
    void* block = block_allocate_zeroed(count, size);
    if (block != nullptr) HEAP_COUNT(1);
    return block;
}

void* heap_resize(void* block, size_t size) noexcept {
    // Returns before the block is touched, so an injected failure leaves it intact, as a real one
    // does.
    HEAP_FAIL_IF_CHOSEN();
    void* moved = block_resize(block, size == 0 ? 1 : size);
    // Resizing an existing block replaces it, so only a null `block` adds one to the count.
    if (moved != nullptr && block == nullptr) HEAP_COUNT(1);
    return moved;
}

void heap_free(void* block) noexcept {
    if (block != nullptr) HEAP_COUNT(-1);
    block_free(block);
}
