#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/cli.h"

namespace {

// The pages of the plan, written through a buffer of our own with numbers
// formatted by hand: a plan of thousands of pages is mostly numbers, and a
// printf call per slice costs several times the digits it writes.
class PlanText {
public:
    void add(std::string_view words) noexcept {
        std::memcpy(buffer_ + length_, words.data(), words.size());
        length_ += words.size();
    }
    // Plain decimal, as %u and PRIu64 write it: the length first, then the
    // digits from the right, two at a time.
    void add(uint64_t value) noexcept {
        char* digit = buffer_ + length_ + decimal_length(value);
        length_ = static_cast<size_t>(digit - buffer_);
        while (value >= 100) {
            const auto pair = static_cast<size_t>(value % 100) * 2;
            value /= 100;
            digit -= 2;
            std::memcpy(digit, digit_pairs + pair, 2);
        }
        if (value >= 10) {
            std::memcpy(digit - 2, digit_pairs + static_cast<size_t>(value) * 2, 2);
        } else {
            digit[-1] = static_cast<char>('0' + value);
        }
    }
    // Before each page's opening and each slice, the longest pieces: a slice
    // is five numbers of at most 20 digits and less than 120 other characters.
    void make_room() noexcept {
        if (length_ > sizeof buffer_ - longest_piece) flush();
    }
    // A failed write sets the stream's error indicator, which the driver checks.
    void flush() noexcept {
        std::fwrite(buffer_, 1, length_, stdout);
        length_ = 0;
    }

private:
    static constexpr char digit_pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    static size_t decimal_length(uint64_t value) noexcept {
        size_t length = 1;
        for (;;) {
            if (value < 10) return length;
            if (value < 100) return length + 1;
            if (value < 1000) return length + 2;
            if (value < 10000) return length + 3;
            value /= 10000;
            length += 4;
        }
    }

    static constexpr size_t longest_piece = 256;
    char buffer_[1 << 16];
    size_t length_ = 0;
};

}  // namespace

// The layout is a contract with the programs that read the plan: one page per
// line, members in a fixed order, plain decimal numbers. Counts and rows go
// out as uint64_t through PRIu64, which names the right conversion for
// whichever C runtime printf belongs to (%zu and %llu are not safe on all).
void print_page_plan(const VirtualDocument* document, const PagePlan* plan) noexcept {
    std::printf("{\n  \"sourceCount\": %" PRIu64 ",\n", static_cast<uint64_t>(document_source_count(document)));
    std::printf("  \"virtualHeight\": %" PRIu64 ",\n", static_cast<uint64_t>(plan->virtual_height));
    std::printf("  \"pageCount\": %" PRIu64 ",\n  \"pages\": [\n", static_cast<uint64_t>(plan->page_count));
    PlanText text;
    for (size_t k = 0; k < plan->page_count; ++k) {
        const PlannedPage& page = plan->pages[k];
        text.make_room();
        text.add("    {\"index\": ");
        text.add(k);
        text.add(", \"y\": ");
        text.add(page.y);
        text.add(", \"height\": ");
        text.add(page.height);
        text.add(", \"slices\": [");
        for (size_t j = 0; j < page.slice_count; ++j) {
            const PageSlice& slice = plan->slices[page.first_slice + j];
            text.make_room();
            text.add(j == 0 ? "{\"source\": " : ", {\"source\": ");
            text.add(slice.source);
            text.add(", \"sourceY\": ");
            text.add(slice.source_y);
            text.add(", \"sourceHeight\": ");
            text.add(slice.source_height);
            text.add(", \"destinationY\": ");
            text.add(slice.destination_y);
            text.add(", \"destinationHeight\": ");
            text.add(slice.destination_height);
            text.add("}");
        }
        text.add(k + 1 < plan->page_count ? "]},\n" : "]}\n");
    }
    text.flush();
    std::printf("  ]\n}\n");
}
