// The memory budget in process: sizes as --memory-limit takes them, what an
// image and a page are weighed at, the threads the budget holds, and the
// lines that refuse a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/inputs/held.h"
#include "render/program/budget.h"

namespace {

using render::ImageSource;
using render::kMebibyte;
using render::SourceSize;

// What the process takes before any image or page.
constexpr uint64_t kProcess = 48 * kMebibyte;

// Room for a colour profile beside every open image: no header tells of one.
constexpr uint64_t kProfile = 8 * kMebibyte;

TEST(MemorySize, ParsesBinaryUnitsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool valid;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"1", true, 1},
        {"512k", true, 512ull << 10},
        {"512K", true, 512ull << 10},
        {"300m", true, 300ull << 20},
        {"2G", true, 2ull << 30},
        {"999999999999999", true, 999999999999999ull},  // fifteen digits, the most taken
        {"17179869183G", true, 17179869183ull << 30},    // the most gibibytes that fit 64 bits
        {"17179869184G", false, 0},
        {"1000000000000000", false, 0},  // sixteen digits
        {"", false, 0},
        {"G", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1M", false, 0},
        {"1 M", false, 0},
        {"1.5G", false, 0},
        {"10KB", false, 0},
        {"1T", false, 0},
        {"1MG", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 12345;
        EXPECT_EQ(render::parse_memory_size(c.text, &bytes), c.valid) << c.text;
        EXPECT_EQ(bytes, c.valid ? c.bytes : 12345) << c.text;  // untouched when refused
    }
}

SourceSize size_of(uint32_t width, uint32_t height, ImageFormat format, bool interlaced = false,
                   uint8_t orientation = 1) {
    SourceSize size{width, height};
    size.format = format;
    size.interlaced = interlaced;
    size.orientation = orientation;
    return size;
}

// A page of 1000 x 1500 drawn from one image 1000 wide (unscaled) or of
// another width (scaled): the need of one thread, worked out by hand from
// what each decoder was measured to take, is met by a limit of the process
// plus `threads` needs exactly, and one byte less gives a thread fewer.
// Every need holds an open image's profile as well.
TEST(FitMemory, WeighsEachDecoderAndThePageAndFitsThreadsToTheLimit) {
    constexpr uint64_t kPage = 1000ull * 1500;
    struct Case {
        const char* what;
        SourceSize size;
        uint64_t entry_bytes;
        uint64_t need;  // one thread's bytes
    };
    const Case cases[] = {
        // Streaming decoders hold 512 rows at 4 bytes a pixel; the page 6 bytes a pixel.
        {"baseline JPEG", size_of(1000, 3000, IMAGE_FORMAT_JPEG), 0, 1000ull * 512 * 4 + kPage * 6},
        {"short PNG", size_of(1000, 200, IMAGE_FORMAT_PNG), 0, 1000ull * 200 * 4 + kPage * 6},
        {"progressive JPEG", size_of(1000, 3000, IMAGE_FORMAT_JPEG, true), 0, 1000ull * 3000 * 7 + kPage * 6},
        {"JPEG turned upright", size_of(1000, 3000, IMAGE_FORMAT_JPEG, false, 6), 0,
         1000ull * 3000 * 4 + kPage * 6},
        {"JPEG mirrored only", size_of(1000, 3000, IMAGE_FORMAT_JPEG, false, 2), 0, 1000ull * 512 * 4 + kPage * 6},
        {"interlaced PNG", size_of(1000, 3000, IMAGE_FORMAT_PNG, true), 0, 1000ull * 3000 * 6 + kPage * 6},
        {"GIF", size_of(1000, 3000, IMAGE_FORMAT_GIF), 0, 1000ull * 3000 * 8 + kPage * 6},
        {"WebP", size_of(1000, 3000, IMAGE_FORMAT_WEBP), 0, 1000ull * 3000 * 13 + kPage * 6},
        {"BMP", size_of(1000, 3000, IMAGE_FORMAT_BMP), 0, 1000ull * 512 * 4 + kPage * 6},
        {"run-length BMP", size_of(1000, 3000, IMAGE_FORMAT_BMP, true), 0, 1000ull * 3000 * 2 + kPage * 6},
        {"archive entry", size_of(1000, 3000, IMAGE_FORMAT_JPEG), 5000000, 1000ull * 512 * 4 + 5000000 + kPage * 6},
        // Scaled: a page-high band at the source's width, 6 bytes a pixel,
        // and 3 more a pixel of the page for the planes scaled into.
        {"scaled PNG", size_of(2000, 4000, IMAGE_FORMAT_PNG), 0,
         2000ull * 512 * 4 + 3000ull * 2000 * 6 + kPage * 9},
        {"scaled short PNG", size_of(2000, 1000, IMAGE_FORMAT_PNG), 0,
         2000ull * 512 * 4 + 1000ull * 2000 * 6 + kPage * 9},
    };
    for (const Case& c : cases) {
        ImageSource image("a.img");
        image.entry_bytes = c.entry_bytes;
        const std::vector<ImageSource> images{image};
        const std::vector<SourceSize> sizes{c.size};
        const uint64_t need = c.need + kProfile;
        for (const uint64_t wanted : {1ull, 3ull}) {
            unsigned threads = 0;
            render::Failure error;
            ASSERT_TRUE(render::fit_memory(kProcess + wanted * need, images, sizes, 1000, 1500, 8, &threads, &error))
                << c.what << ": " << render::failure_line(error);
            EXPECT_EQ(threads, wanted) << c.what;
        }
        unsigned threads = 0;
        render::Failure error;
        ASSERT_TRUE(render::fit_memory(kProcess + 3 * need - 1, images, sizes, 1000, 1500, 8, &threads, &error))
            << c.what;
        EXPECT_EQ(threads, 2u) << c.what;
        EXPECT_FALSE(render::fit_memory(kProcess + need - 1, images, sizes, 1000, 1500, 8, &threads, &error))
            << c.what;
    }
}

TEST(FitMemory, TheLargestImageSetsTheNeedAndThreadsStopAtTheJobs) {
    const std::vector<ImageSource> images{ImageSource("small.jpg"), ImageSource("large.gif")};
    const std::vector<SourceSize> sizes{size_of(800, 600, IMAGE_FORMAT_JPEG), size_of(800, 2000, IMAGE_FORMAT_GIF)};
    const uint64_t need = 800ull * 2000 * 8 + kProfile + 800ull * 1200 * 6;
    unsigned threads = 0;
    render::Failure error;
    const std::pair<unsigned, unsigned> jobs_and_threads[] = {{8, 5}, {3, 3}, {1, 1}};
    for (const auto& [jobs, expected] : jobs_and_threads) {
        ASSERT_TRUE(render::fit_memory(kProcess + 5 * need, images, sizes, 800, 1200, jobs, &threads, &error))
            << render::failure_line(error);
        EXPECT_EQ(threads, expected) << jobs << " jobs";
    }
}

// A RAR's or 7z's entries held in memory are counted once for the run,
// not a thread: two halves of one spread share theirs, and a spilled entry
// holds nothing.
TEST(FitMemory, EntriesHeldInMemoryAreCountedOnceBesideTheThreads) {
    const auto held = std::make_shared<render::HeldEntry>();
    held->bytes.assign(7 * kMebibyte, 0);
    held->size = held->bytes.size();
    const auto spilled = std::make_shared<render::HeldEntry>();
    spilled->size = 9 * kMebibyte;
    std::vector<ImageSource> images(3, ImageSource("book.cb7"));
    images[0].held = held;
    images[1].held = held;
    images[2].held = spilled;
    const std::vector<SourceSize> sizes(3, size_of(1000, 3000, IMAGE_FORMAT_JPEG));
    EXPECT_EQ(render::held_memory_bytes(images), 7 * kMebibyte);
    const uint64_t need = 1000ull * 512 * 4 + kProfile + 1000ull * 1500 * 6;
    unsigned threads = 0;
    render::Failure error;
    ASSERT_TRUE(render::fit_memory(kProcess + 7 * kMebibyte + 2 * need, images, sizes, 1000, 1500, 8, &threads, &error))
        << render::failure_line(error);
    EXPECT_EQ(threads, 2u);
    ASSERT_TRUE(render::fit_memory(kProcess + 7 * kMebibyte + 2 * need - 1, images, sizes, 1000, 1500, 8, &threads,
                                   &error));
    EXPECT_EQ(threads, 1u);
}

TEST(FitMemory, RefusalsNameWhatDoesNotFitAndWhy) {
    struct Case {
        const char* what;
        SourceSize size;
        uint64_t entry_bytes;
        uint32_t page_width;
        uint32_t tallest_page;
        uint64_t limit;
        const char* error;
    };
    const Case cases[] = {
        // 20000 x 20000 at 8 bytes is 3052 MiB, with a profile and the process 3108.
        {"an image alone too large", size_of(20000, 20000, IMAGE_FORMAT_GIF), 0, 20000, 100, 1024 * kMebibyte,
         "Cannot load big.img: its 20000 x 20000 pixels need 3108 MiB, over the memory limit of 1024 MiB "
         "(--memory-limit)"},
        // A header claiming 2^30 squared at 6 bytes a pixel wraps 64 bits:
        // held at 2^62 bytes instead of wrapping to a small figure.
        {"a header whose product wraps", size_of(1u << 30, 1u << 30, IMAGE_FORMAT_PNG, true), 0, 1000, 1000,
         1024 * kMebibyte,
         "Cannot load big.img: its 1073741824 x 1073741824 pixels need 4398046511104 MiB, over the memory "
         "limit of 1024 MiB (--memory-limit)"},
        {"an archive entry that unpacks too large", size_of(100, 100, IMAGE_FORMAT_PNG), 3000 * kMebibyte, 100,
         100, 1024 * kMebibyte,
         "Cannot load big.img: it unpacks to 3000 MiB, over the memory limit of 1024 MiB (--memory-limit)"},
        // Page 10000 x 20000 at 6 bytes is 1144 MiB, the image's rows 20
        // MiB and a profile 8, with the process 1220: the page alone is too much.
        {"a page too large", size_of(10000, 512, IMAGE_FORMAT_JPEG), 0, 10000, 20000, 1024 * kMebibyte,
         "Cannot draw pages of 10000 x 20000 pixels: each needs 1220 MiB, over the memory limit of 1024 MiB "
         "(--memory-limit)"},
        // Neither alone is too much, together they are: the larger part is
        // named (the image's 100 MiB, a profile's 8 of them, over the page's
        // 57, or the page's 92 MiB over the image's 31), with the thread's
        // whole need, which is over the limit named.
        {"an image larger than the page", size_of(1000, 12000, IMAGE_FORMAT_GIF), 0, 1000, 10000,
         160 * kMebibyte,
         "Cannot load big.img: its 1000 x 12000 pixels need 100 MiB, 205 MiB with a page of 1000 x 10000 pixels "
         "and the program's own 48, over the memory limit of 160 MiB (--memory-limit)"},
        {"a page larger than the image", size_of(1000, 3000, IMAGE_FORMAT_GIF), 0, 1000, 16000, 160 * kMebibyte,
         "Cannot draw pages of 1000 x 16000 pixels: each needs 171 MiB, over the memory limit of 160 MiB "
         "(--memory-limit)"},
        {"a limit below what the process takes", size_of(10, 10, IMAGE_FORMAT_PNG), 0, 10, 10, kMebibyte,
         "Cannot load big.img: its 10 x 10 pixels need 57 MiB, over the memory limit of 1 MiB (--memory-limit)"},
    };
    for (const Case& c : cases) {
        ImageSource image("big.img");
        image.entry_bytes = c.entry_bytes;
        unsigned threads = 77;
        render::Failure error;
        EXPECT_FALSE(render::fit_memory(c.limit, {image}, {c.size}, c.page_width, c.tallest_page, 4, &threads,
                                        &error))
            << c.what;
        EXPECT_EQ(render::failure_line(error), c.error) << c.what;
        EXPECT_EQ(threads, 77u) << c.what;
    }
}

// A split spread's half decodes the whole spread, and a turned spread is
// decoded whole whatever its format: each is weighed so.
TEST(FitMemory, ASpreadIsWeighedAsItIsDecoded) {
    // Half of a GIF 4000 x 2000: the whole at 8 bytes, 61 MiB, and a
    // profile's 8, with the page's 23 more than 72 MiB; the half alone would fit.
    SourceSize half = size_of(2000, 2000, IMAGE_FORMAT_GIF);
    half.whole_width = 4000;
    half.crop_left = 2000;
    // A PNG 3000 x 2000 turned upright onto a page, held whole at 6 bytes a
    // pixel (34 MiB and a profile's 8, with the page's 34 more than 62 MiB),
    // where its rows would stream upright.
    const SourceSize turned = size_of(2000, 3000, IMAGE_FORMAT_PNG, false, 8);
    struct Case {
        SourceSize size;
        uint32_t tallest_page;
        uint64_t limit;
        const char* error;
    };
    const Case cases[] = {
        {half, 2000, 120 * kMebibyte,
         "Cannot load big.img: its 4000 x 2000 pixels need 70 MiB, 140 MiB with a page of 2000 x 2000 pixels "
         "and the program's own 48, over the memory limit of 120 MiB (--memory-limit)"},
        {turned, 3000, 110 * kMebibyte,
         "Cannot load big.img: its 2000 x 3000 pixels need 43 MiB, 125 MiB with a page of 2000 x 3000 pixels "
         "and the program's own 48, over the memory limit of 110 MiB (--memory-limit)"},
    };
    for (const Case& c : cases) {
        unsigned threads = 0;
        render::Failure error;
        EXPECT_FALSE(render::fit_memory(c.limit, {ImageSource("big.img")}, {c.size}, 2000, c.tallest_page, 1,
                                        &threads, &error));
        EXPECT_EQ(render::failure_line(error), c.error);
        // Weighed as a whole image of its own size, upright, it would fit.
        SourceSize plain = c.size;
        plain.whole_width = 0;
        plain.crop_left = 0;
        plain.orientation = 1;
        EXPECT_TRUE(render::fit_memory(c.limit, {ImageSource("big.img")}, {plain}, 2000, c.tallest_page, 1,
                                       &threads, &error))
            << render::failure_line(error);
    }
}

// A plan of `pages` pages where each image in `spans` is read down across
// the pages from its first to its last, ten rows a page.
struct Span {
    size_t first_page;
    size_t last_page;
};
render::PlanRecords plan_of(size_t pages, const std::vector<Span>& spans) {
    std::vector<std::vector<PageSlice>> slices(pages);
    for (size_t source = 0; source < spans.size(); ++source) {
        for (size_t page = spans[source].first_page; page <= spans[source].last_page; ++page) {
            const auto row = static_cast<uint32_t>(10 * (page - spans[source].first_page));
            slices[page].push_back({source, row, 10, 0, 10});
        }
    }
    render::PlanRecords plan;
    for (const std::vector<PageSlice>& page : slices) {
        plan.add_page(0, 0);
        for (const PageSlice& slice : page) plan.add_slice(slice);
    }
    return plan;
}

TEST(PlanReading, BoundsImagesOpenAcrossAPageEndAndRereads) {
    // Images open across the end of the first page: `open` of them run on
    // from it into the second; one on the second page alone adds none, one
    // running on into the third adds one.
    for (const size_t open : {size_t{63}, size_t{64}}) {
        std::vector<Span> spans(open, Span{0, 1});
        spans.push_back({1, 1});
        std::string reason;
        EXPECT_TRUE(render::check_plan_reading(plan_of(3, spans).get(), spans.size(), &reason)) << open << reason;
        spans.push_back({0, 2});
        EXPECT_EQ(render::check_plan_reading(plan_of(3, spans).get(), spans.size(), &reason), open < 64) << open;
        if (open == 64) {
            EXPECT_EQ(reason, "it keeps 65 images open across the end of page 1 (at most 64)");
        }
    }
    // One image read from its top on every page: a reread each page after the first.
    for (const size_t pages : {size_t{17}, size_t{18}}) {
        render::PlanRecords plan;
        for (size_t p = 0; p < pages; ++p) {
            plan.add_page(0, 0);
            plan.add_slice({0, 0, 10, 0, 10});
        }
        std::string reason;
        EXPECT_EQ(render::check_plan_reading(plan.get(), 1, &reason), pages == 17) << pages;
        if (pages == 18) {
            EXPECT_EQ(reason, "it reads images from the top again 17 times (at most 16)");
        }
    }
    // Sources the images do not have are left to the plan's own check.
    std::string reason;
    EXPECT_TRUE(render::check_plan_reading(plan_of(2, std::vector<Span>(100, Span{0, 1})).get(), 0, &reason)) << reason;
}

}  // namespace
