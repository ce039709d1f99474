// The whole command line, in process through the real POSIX entry: argv
// bytes and the contents of up to three files come from the input, and so,
// now and then, one heap allocation that fails. The run must end with status
// 0 and the usage text after --help or a plan that passes the plan checks,
// or with status 1, nothing on standard output and exactly the one line that
// the first failing step prints; it must leave no heap block and no open file
// behind.
//
// Input: byte 0 picks the allocation that fails (1 to 15; any other value:
// none); byte 1, modulo 4, the number of files; then each file as a
// little-endian 16-bit length and its bytes. The rest is argv, entry 0
// included, each argument ended by a NUL. The files live in a fresh
// temporary folder; an argument "a", "b" or "c" stands for the first, second
// or third file's path there. (libFuzzer keeps its own working folder for
// its corpus and findings.)
#include <dirent.h>

#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "document/heap.h"
#include "fuzz/fuzz_input.h"
#include "probe/probe.h"
#include "tests/support/plan_check.h"

namespace {

constexpr const char* kFileNames[] = {"a", "b", "c"};
constexpr size_t kFileCount = 3;
constexpr uint8_t kLastFailingAllocation = 15;
// Inputs whose plan would run to more pages than this are skipped: a header
// may give any height, and a plan's cost grows with pages times sources.
constexpr double kLargestPlan = 20000;

std::string g_folder;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "cli fuzzer: %s\n", what.c_str());
    std::abort();
}

size_t open_descriptor_count() {
    size_t count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) fail("cannot list /proc/self/fd");
    while (const dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
    closedir(folder);
    return count;
}

// The run's standard streams, captured in memory. The sanitizers and
// libFuzzer write to descriptor 2 or their own stream, never through these.
class CapturedStreams {
public:
    CapturedStreams() {
        out_stream_ = open_memstream(&out_, &out_size_);
        err_stream_ = open_memstream(&err_, &err_size_);
        if (out_stream_ == nullptr || err_stream_ == nullptr) fail("open_memstream");
        saved_out_ = stdout;
        saved_err_ = stderr;
        stdout = out_stream_;
        stderr = err_stream_;
    }
    ~CapturedStreams() {
        std::free(out_);
        std::free(err_);
    }
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    void restore() {
        stdout = saved_out_;
        stderr = saved_err_;
        std::fclose(out_stream_);
        std::fclose(err_stream_);
    }
    std::string out() const { return std::string(out_, out_size_); }
    std::string err() const { return std::string(err_, err_size_); }

private:
    char* out_ = nullptr;
    char* err_ = nullptr;
    size_t out_size_ = 0;
    size_t err_size_ = 0;
    FILE* out_stream_ = nullptr;
    FILE* err_stream_ = nullptr;
    FILE* saved_out_ = nullptr;
    FILE* saved_err_ = nullptr;
};

std::string usage(const std::string& program) {
    return "Usage: " + program +
           " [--width PIXELS] IMAGE [IMAGE ...]\n\n"
           "Probes multiple PNG/JPEG/GIF/BMP/WebP files and prints the A4 virtual-document\n"
           "page plan as JSON. Pixel decoding and rendering are intentionally separate.\n";
}

// The page width as a 32-bit strtoul reads it, worked out with the 64-bit
// strtoull: no digits, anything after them, a magnitude above 32 bits and a
// result of 0 are refused.
bool read_width(const std::string& text, uint32_t* width) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(text.c_str() + at, &end, 10);
    if (errno == ERANGE || *end != '\0' || magnitude > UINT32_MAX) return false;
    *width = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
    return *width != 0;
}

// What the options of this argv ask for.
struct Options {
    enum { images, help, bad_width, no_image } outcome = no_image;
    uint32_t width = DEFAULT_PAGE_WIDTH;
    size_t first_image = 0;
};

Options read_options(const std::vector<std::string>& argv) {
    Options options;
    for (size_t i = 1; i < argv.size();) {
        if (argv[i] == "--help" || argv[i] == "-h") {
            options.outcome = Options::help;
            return options;
        }
        if (argv[i] != "--width") {
            options.outcome = Options::images;
            options.first_image = i;
            return options;
        }
        if (i + 1 >= argv.size() || !read_width(argv[i + 1], &options.width)) {
            options.outcome = Options::bad_width;
            return options;
        }
        i += 2;
    }
    return options;
}

bool is_out_of_memory_line(const std::string& err, const std::vector<std::string>& argv) {
    if (err == "Cannot allocate UTF-8 argument list\n" || err == "Cannot convert command-line argument to UTF-8\n" ||
        err == "Cannot create document: out of memory\n" || err == "Cannot paginate document: out of memory\n") {
        return true;
    }
    for (size_t i = 1; i < argv.size(); ++i) {
        if (err == "Cannot add " + argv[i] + ": out of memory\n") return true;
    }
    return false;
}

struct Expectation {
    enum { fails_with_line, usage_for_help, plan_or_overflow } ending = fails_with_line;
    std::string err;  // for fails_with_line: the one line
    std::vector<uint32_t> heights;
    PageLayout layout{};
    bool may_overflow = false;  // a source too tall, or scaled up so that a band can hold no row
};

// What a run without a failed allocation must end with, from the arguments
// and what the probe makes of each image.
Expectation expect(const std::vector<std::string>& argv, bool* affordable) {
    Expectation expected;
    *affordable = true;
    for (const std::string& argument : argv) {
        if (!utf8_is_valid(argument.c_str())) {
            expected.err = "Cannot convert command-line argument to UTF-8\n";
            return expected;
        }
    }
    const std::string program = !argv.empty() && !argv[0].empty() ? argv[0] : "pageplan";
    const Options options = read_options(argv);
    switch (options.outcome) {
        case Options::help:
            expected.ending = Expectation::usage_for_help;
            return expected;
        case Options::no_image:
            expected.err = usage(program);
            return expected;
        case Options::bad_width:
            expected.err = "Invalid --width value\n";
            return expected;
        case Options::images:
            break;
    }
    page_layout_for_width(&expected.layout, options.width);
    double pages = 0;
    for (size_t i = options.first_image; i < argv.size(); ++i) {
        ImageInfo info{};
        const Status status = image_probe_file(argv[i].c_str(), &info);
        if (status != STATUS_OK) {
            expected.err = "Cannot import " + argv[i] + ": " + status_message(status) + "\n";
            return expected;
        }
        expected.heights.push_back(info.height);
        const uint64_t scaled = (uint64_t{options.width} * info.height + info.width - 1) / info.width;
        if (scaled > UINT32_MAX || info.width < options.width) expected.may_overflow = true;
        pages += static_cast<double>(scaled) + expected.layout.source_gap;
    }
    if (expected.layout.min_page_height == 0) {
        expected.err = "Cannot paginate document: invalid argument\n";
        return expected;
    }
    pages /= expected.layout.min_page_height;
    *affordable = pages < kLargestPlan && pages * static_cast<double>(expected.heights.size()) < 50 * kLargestPlan;
    expected.ending = Expectation::plan_or_overflow;
    return expected;
}

void check_plan(const std::string& out, const Expectation& expected) {
    testing_support::ReportedPlan plan;
    const std::string unreadable = testing_support::read_plan_report(out, &plan);
    if (!unreadable.empty()) fail("plan: " + unreadable);
    if (plan.source_count != expected.heights.size()) fail("plan: wrong source count");
    const std::string violation =
        testing_support::find_plan_violation(plan.view(), expected.heights, expected.layout);
    if (!violation.empty()) fail("plan: " + violation);
}

std::string file_path(size_t k) { return g_folder + "/" + kFileNames[k]; }

void write_files(FuzzInput& input) {
    const size_t count = input.byte() % (kFileCount + 1);
    for (size_t k = 0; k < kFileCount; ++k) {
        if (k >= count) {
            std::remove(file_path(k).c_str());
            continue;
        }
        const std::string_view contents = input.bytes(input.le16());
        FILE* file = std::fopen(file_path(k).c_str(), "wb");
        if (file == nullptr || std::fwrite(contents.data(), 1, contents.size(), file) != contents.size()) {
            fail("cannot write a file");
        }
        std::fclose(file);
    }
}

std::vector<std::string> split_arguments(std::string_view rest) {
    std::vector<std::string> argv;
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        argv.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (size_t k = 0; k < kFileCount; ++k) {
            if (argv.back() == kFileNames[k]) argv.back() = file_path(k);
        }
    }
    return argv;
}

void remove_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pageplan-cli-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make the folder for the files");
    g_folder = pattern;
    std::atexit(remove_folder);
    // A path such as /dev/stdin must not wait for input.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) fail("cannot read /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t failing = input.byte();
    write_files(input);
    std::vector<std::string> argv = split_arguments(input.rest());

    bool affordable = true;
    const Expectation expected = expect(argv, &affordable);
    if (!affordable) return -1;  // not worth keeping in the corpus

    std::vector<char*> raw;
    for (std::string& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);

    const size_t descriptors_before = open_descriptor_count();
    const int64_t live_before = heap_live_blocks();
    const uint64_t allocations_before = heap_allocation_count();
    const uint64_t failing_allocation = failing >= 1 && failing <= kLastFailingAllocation ? failing : 0;

    CapturedStreams streams;
    heap_fail_nth_allocation(failing_allocation);
    const int status = run_posix_entry(static_cast<int>(argv.size()), raw.data());
    heap_fail_nth_allocation(0);
    streams.restore();
    const std::string out = streams.out();
    const std::string err = streams.err();

    if (heap_live_blocks() != live_before) fail("heap blocks left behind");
    if (open_descriptor_count() != descriptors_before) fail("a file left open");

    const bool allocation_failed =
        failing_allocation != 0 && heap_allocation_count() - allocations_before >= failing_allocation;
    if (allocation_failed) {
        if (status != 1 || !out.empty() || !is_out_of_memory_line(err, argv)) {
            fail("a failed allocation did not end the run with its line: " + err);
        }
        return 0;
    }

    switch (expected.ending) {
        case Expectation::usage_for_help:
            if (status != 0 || !out.empty() || err != usage(!argv[0].empty() ? argv[0] : "pageplan")) {
                fail("help did not end with the usage text");
            }
            return 0;
        case Expectation::fails_with_line:
            if (status != 1 || !out.empty() || err != expected.err) {
                fail("expected status 1 and \"" + expected.err + "\", got " + std::to_string(status) + " and \"" +
                     err + "\"");
            }
            return 0;
        case Expectation::plan_or_overflow:
            break;
    }
    if (status == 0) {
        if (!err.empty()) fail("a plan with an error line: " + err);
        check_plan(out, expected);
        return 0;
    }
    const bool overflow_line = err == "Cannot paginate document: integer overflow\n";
    if (status != 1 || !out.empty() || !overflow_line || !expected.may_overflow) {
        fail("pagination ended with status " + std::to_string(status) + " and \"" + err + "\"");
    }
    return 0;
}
