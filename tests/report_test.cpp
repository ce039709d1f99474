// The report's own number formatting against printf's, at the lengths where
// hand-written digit code goes wrong: one digit, every power of ten and the
// value below it, zeros inside, and the largest 32- and 64-bit values.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

std::string printf_decimal(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

std::vector<uint64_t> tricky_values() {
    std::vector<uint64_t> values = {0, 7, 1010, 100000007, 4294967295u, 4294967296u, 18446744073709551615u};
    for (uint64_t power = 10;; power *= 10) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power + 1);
        if (power > UINT64_MAX / 10) break;
    }
    return values;
}

struct DocumentDeleter {
    void operator()(VirtualDocument* document) const noexcept { document_destroy(document); }
};
using DocumentPtr = std::unique_ptr<VirtualDocument, DocumentDeleter>;

// The report reads only the document's source count.
DocumentPtr one_source_document() {
    VirtualDocument* created = nullptr;
    if (document_create(&created) != STATUS_OK) return nullptr;
    DocumentPtr document(created);
    const SourceDescriptor descriptor{"image.png", 1, 1};
    if (document_add_source(document.get(), &descriptor, nullptr) != STATUS_OK) return nullptr;
    return document;
}

// print_page_plan's standard output, whole.
std::string printed_plan(const VirtualDocument* document, const PagePlan& plan) {
    testing::internal::CaptureStdout();
    print_page_plan(document, &plan);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(PlanReport, NumbersAreWrittenAsPrintfWritesThem) {
    const DocumentPtr document = one_source_document();
    ASSERT_NE(document, nullptr);

    // One page per value: the value as the page's row, and, cut to 32 bits,
    // as every field of its one slice.
    const std::vector<uint64_t> values = tricky_values();
    std::vector<PlannedPage> pages;
    std::vector<PageSlice> slices;
    std::string expected_pages;
    for (size_t k = 0; k < values.size(); ++k) {
        const uint64_t value = values[k];
        const auto narrow = static_cast<uint32_t>(value);
        pages.push_back(PlannedPage{value, narrow, k, 1});
        slices.push_back(PageSlice{static_cast<size_t>(value), narrow, narrow, narrow, narrow});
        const std::string n = printf_decimal(narrow);
        expected_pages += "    {\"index\": " + printf_decimal(k) + ", \"y\": " + printf_decimal(value) +
                          ", \"height\": " + n + ", \"slices\": [{\"source\": " + printf_decimal(value) +
                          ", \"sourceY\": " + n + ", \"sourceHeight\": " + n + ", \"destinationY\": " + n +
                          ", \"destinationHeight\": " + n + "}]}" + (k + 1 < values.size() ? ",\n" : "\n");
    }
    const PagePlan plan{pages.data(), pages.size(), slices.data(), slices.size(), UINT64_MAX};

    const std::string printed = printed_plan(document.get(), plan);

    EXPECT_EQ(printed, "{\n  \"sourceCount\": 1,\n  \"virtualHeight\": 18446744073709551615,\n  \"pageCount\": " +
                           printf_decimal(values.size()) + ",\n  \"pages\": [\n" + expected_pages + "  ]\n}\n");
}

// More pages than one buffer holds: the text goes out in several writes with
// nothing lost or doubled at the seams.
TEST(PlanReport, LongPlanCrossesTheBufferSeams) {
    const DocumentPtr document = one_source_document();
    ASSERT_NE(document, nullptr);

    constexpr size_t page_count = 5000;
    std::vector<PlannedPage> pages;
    std::vector<PageSlice> slices;
    std::string expected_pages;
    for (size_t k = 0; k < page_count; ++k) {
        pages.push_back(PlannedPage{k * 2037, 2037, 2 * k, 2});
        slices.push_back(PageSlice{0, static_cast<uint32_t>(k), 1, 0, 2});
        slices.push_back(PageSlice{0, static_cast<uint32_t>(k + 1), 9, 24, 2013});
        expected_pages += "    {\"index\": " + std::to_string(k) + ", \"y\": " + std::to_string(k * 2037) +
                          ", \"height\": 2037, \"slices\": [{\"source\": 0, \"sourceY\": " + std::to_string(k) +
                          ", \"sourceHeight\": 1, \"destinationY\": 0, \"destinationHeight\": 2}, {\"source\": 0, "
                          "\"sourceY\": " +
                          std::to_string(k + 1) +
                          ", \"sourceHeight\": 9, \"destinationY\": 24, \"destinationHeight\": 2013}]}" +
                          (k + 1 < page_count ? ",\n" : "\n");
    }
    const PagePlan plan{pages.data(), pages.size(), slices.data(), slices.size(), page_count * 2037};

    const std::string printed = printed_plan(document.get(), plan);

    ASSERT_GT(printed.size(), size_t{3} << 16);
    EXPECT_EQ(printed, "{\n  \"sourceCount\": 1,\n  \"virtualHeight\": " + std::to_string(page_count * 2037) +
                           ",\n  \"pageCount\": 5000,\n  \"pages\": [\n" + expected_pages + "  ]\n}\n");
}

}  // namespace
