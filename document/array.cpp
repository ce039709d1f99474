#include <cstdint>

#include "document/heap.h"

Status array_reserve(void** buffer, size_t element_size, size_t needed, size_t* capacity) noexcept {
    if (buffer == nullptr || capacity == nullptr || element_size == 0) return STATUS_INVALID_ARGUMENT;
    if (needed <= *capacity) return STATUS_OK;

    size_t grown = *capacity == 0 ? 4 : *capacity;
    while (grown < needed) {
        // Doubling a value with its top bit set would wrap; take exactly what is needed.
        if (grown > SIZE_MAX / 2) {
            grown = needed;
            break;
        }
        grown *= 2;
    }
    if (grown > SIZE_MAX / element_size) return STATUS_INTEGER_OVERFLOW;

    void* resized = heap_resize(*buffer, grown * element_size);
    if (resized == nullptr) return STATUS_OUT_OF_MEMORY;
    *buffer = resized;
    *capacity = grown;
    return STATUS_OK;
}
