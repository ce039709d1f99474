#include "document/document.h"

namespace {
constexpr const char* kMessages[] = {
    "ok",
    "invalid argument",
    "out of memory",
    "I/O error",
    "unsupported image format",
    "corrupt image",
    "invalid data",
    "integer overflow",
    "not found",
};
constexpr uint32_t kMessageCount = sizeof(kMessages) / sizeof(kMessages[0]);
}  // namespace

const char* status_message(Status status) noexcept {
    // A negative code reads as a large unsigned one and so falls outside.
    const auto code = static_cast<uint32_t>(status);
    return code < kMessageCount ? kMessages[code] : "unknown error";
}
