// The one door to the heap for every pageplan library. Keeping all
// allocation here lets a test build make any chosen allocation fail.
// Internal to the core libraries; not part of their public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/document.h"

extern "C" {

void* heap_allocate(size_t size) noexcept;
// Zero-filled block of count * size bytes; null when that product overflows.
void* heap_allocate_zeroed(size_t count, size_t size) noexcept;
// Keeps the contents; allocates afresh when `block` is null. On failure the
// old block is untouched and still the caller's.
void* heap_resize(void* block, size_t size) noexcept;
void heap_free(void* block) noexcept;

// Test builds only (PAGEPLAN_ALLOC_FAULTS): make the nth allocation from now
// on fail (1 = the next one; 0 = never), and observe the heap.
void heap_fail_nth_allocation(uint64_t nth) noexcept;
uint64_t heap_allocation_count() noexcept;  // allocations attempted so far
int64_t heap_live_blocks() noexcept;        // blocks allocated and not yet freed
bool heap_fault_injection_available() noexcept;

// Bench builds only (PAGEPLAN_HEAP_STATS): bytes handed out since the last
// reset (a resize counts its new size), and the most by which the live bytes
// rose above their level at the reset. Each block carries a small header
// with its size.
void heap_stats_reset() noexcept;
uint64_t heap_bytes_allocated() noexcept;
uint64_t heap_peak_added_bytes() noexcept;
bool heap_stats_available() noexcept;

}  // extern "C"

// Typed front end to array_reserve, so callers never cast T** to void**.
template <class T>
Status array_reserve_for(T** buffer, size_t needed, size_t* capacity) noexcept {
    if (buffer == nullptr) return array_reserve(nullptr, sizeof(T), needed, capacity);
    void* raw = *buffer;
    const Status status = array_reserve(&raw, sizeof(T), needed, capacity);
    if (status == STATUS_OK) *buffer = static_cast<T*>(raw);
    return status;
}
