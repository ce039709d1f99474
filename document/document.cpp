#include <cstring>

#include "document/heap.h"

Status document_create(VirtualDocument** document) noexcept {
    if (document == nullptr) return STATUS_INVALID_ARGUMENT;
    *document = nullptr;
    auto* created = static_cast<VirtualDocument*>(heap_allocate_zeroed(1, sizeof(VirtualDocument)));
    if (created == nullptr) return STATUS_OUT_OF_MEMORY;
    *document = created;
    return STATUS_OK;
}

Status document_add_source(VirtualDocument* document, const SourceDescriptor* descriptor,
                           size_t* index) noexcept {
    if (document == nullptr || descriptor == nullptr || descriptor->path == nullptr ||
        descriptor->path[0] == '\0' || descriptor->width == 0 || descriptor->height == 0) {
        return STATUS_INVALID_ARGUMENT;
    }
    const size_t length = std::strlen(descriptor->path);
    if (length == SIZE_MAX) return STATUS_OUT_OF_MEMORY;
    auto* copy = static_cast<char*>(heap_allocate(length + 1));
    if (copy == nullptr) return STATUS_OUT_OF_MEMORY;
    std::memcpy(copy, descriptor->path, length + 1);

    const Status status =
        array_reserve_for(&document->sources, document->source_count + 1, &document->source_capacity);
    if (status != STATUS_OK) {
        heap_free(copy);
        return status;
    }
    document->sources[document->source_count] =
        DocumentSource{copy, descriptor->width, descriptor->height, nullptr, 0, 0};
    if (index != nullptr) *index = document->source_count;
    ++document->source_count;
    return STATUS_OK;
}

Status document_add_break_hint(VirtualDocument* document, size_t source_index,
                               const BreakHint* hint) noexcept {
    if (document == nullptr || hint == nullptr || source_index >= document->source_count) {
        return STATUS_INVALID_ARGUMENT;
    }
    DocumentSource& source = document->sources[source_index];
    const Status status = array_reserve_for(&source.hints, source.hint_count + 1, &source.hint_capacity);
    if (status != STATUS_OK) return status;
    source.hints[source.hint_count] = *hint;
    ++source.hint_count;
    return STATUS_OK;
}

size_t document_source_count(const VirtualDocument* document) noexcept {
    return document == nullptr ? 0 : document->source_count;
}

void document_destroy(VirtualDocument* document) noexcept {
    if (document == nullptr) return;
    for (size_t i = 0; i < document->source_count; ++i) {
        heap_free(document->sources[i].path);
        heap_free(document->sources[i].hints);
    }
    heap_free(document->sources);
    heap_free(document);
}
