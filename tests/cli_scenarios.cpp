/*
 * Builds tables of command lines with the exit status, standard output and standard error each
 * must produce, and runs a chosen one. A caller goes through scenario_groups, calls a group's make
 * function with a temporary directory, and passes the returned scenarios to run_scenario. The make
 * functions write the input images first and put the resulting paths into argv, so the directory
 * has to outlive the runs. Expected texts are spelled out here rather than taken from the program,
 * so a change to its wording or JSON layout has to be repeated in these tables.
 */
#include "tests/cli_scenarios.h"

#include <sys/stat.h>

#include <stdexcept>

namespace cli_scenarios {

namespace {

using testing_support::TempDir;

// Differs from "pageplan", the name expected in the usage text when argv is empty or entry 0 is an
// empty string, so the two cases cannot be confused.
const char* const kProgram = "pp";
const std::string kInvalidWidth = "Invalid --width value\n";

// The name goes in unchanged, directories and spaces included, which is what the "program name
// kept whole" scenario relies on.
std::string usage(const std::string& program) {
    return "Usage: " + program +
           " [--width PIXELS] IMAGE [IMAGE ...]\n\n"
           "Probes multiple PNG/JPEG/GIF/BMP/WebP files and prints the A4 virtual-document\n"
           "page plan as JSON. Pixel decoding and rendering are intentionally separate.\n";
}

// The plan of one 1 x 1 image at page width W: scaled to W rows, one page.
std::string single_pixel_plan(const std::string& width) {
    // The image is square, so the width doubles as the virtual height, the page height and the
    // destination height. For "7" all three read 7, while the source height stays 1.
    return "{\n  \"sourceCount\": 1,\n  \"virtualHeight\": " + width +
           ",\n  \"pageCount\": 1,\n  \"pages\": [\n    {\"index\": 0, \"y\": 0, \"height\": " + width +
           ", \"slices\": [{\"source\": 0, \"sourceY\": 0, \"sourceHeight\": 1, \"destinationY\": 0, "
           "\"destinationHeight\": " +
           width + "}]}\n  ]\n}\n";
}

// Returns the path of the written file, ready to be placed in an argv.
std::string write_pixel(const TempDir& dir) { return dir.write("pixel.png", testing_support::png_header(1, 1)); }

// Options are read from left to right and end at the first argument that is not one. So "--width 0
// --help" fails on the width before help is seen, and "--help" after an image is looked up as a
// file.
std::vector<Scenario> options_and_usage(const TempDir& dir) {
    const std::string pixel = write_pixel(dir);
    // Each row is name, argv, exit status, standard output, standard error. Usage is expected on
    // standard error even when help was asked for; only the exit status tells the two apart, 0 for
    // help and 1 for a missing image.
    return {
        {"no arguments", {kProgram}, 1, "", usage(kProgram)},
        {"empty argv", {}, 1, "", usage("pageplan")},
        {"empty program name", {""}, 1, "", usage("pageplan")},
        {"program name kept whole", {"./some dir/pp"}, 1, "", usage("./some dir/pp")},
        {"--help", {kProgram, "--help"}, 0, "", usage(kProgram)},
        {"-h", {kProgram, "-h"}, 0, "", usage(kProgram)},
        {"help before an image", {kProgram, "--help", pixel}, 0, "", usage(kProgram)},
        {"help after width", {kProgram, "--width", "800", "-h"}, 0, "", usage(kProgram)},
        {"bad width before help", {kProgram, "--width", "0", "--help"}, 1, "", kInvalidWidth},
        {"width without value", {kProgram, "--width"}, 1, "", kInvalidWidth},
        {"width with nothing after", {kProgram, "--width", "800"}, 1, "", usage(kProgram)},
        {"help after an image is a path", {kProgram, pixel, "--help"}, 1, "", "Cannot import --help: not found\n"},
        {"width after an image is a path", {kProgram, pixel, "--width", "9"}, 1, "",
         "Cannot import --width: not found\n"},
        {"lone minus is a path", {kProgram, "-"}, 1, "", "Cannot import -: not found\n"},
        {"case matters", {kProgram, "--Help"}, 1, "", "Cannot import --Help: not found\n"},
        {"no abbreviations", {kProgram, "-hx"}, 1, "", "Cannot import -hx: not found\n"},
        {"no equals form", {kProgram, "--width=800", pixel}, 1, "", "Cannot import --width=800: not found\n"},
        {"empty path", {kProgram, ""}, 1, "", "Cannot import : invalid argument\n"},
    };
}

// Leading white space, one sign and leading zeros are accepted, but nothing may follow the digits.
// The magnitude must fit in 32 bits, and a minus sign then wraps it: -1 becomes 4294967296 - 1 =
// 4294967295. A result of zero is refused.
std::vector<Scenario> width_values(const TempDir& dir) {
    const std::string pixel = write_pixel(dir);
    const struct {
        const char* text;
        const char* width;  // null: rejected
    } cases[] = {
        {"1440", "1440"},
        {" \t+7", "7"},
        {"\n\v\f\r 9", "9"},
        {"00012", "12"},
        {"-1", "4294967295"},
        {"4294967295", "4294967295"},
        {"4294967296", nullptr},
        {"-4294967296", nullptr},
        {"99999999999999999999999", nullptr},
        {"0", nullptr},
        {"-0", nullptr},
        {"", nullptr},
        {" ", nullptr},
        {"+", nullptr},
        {"-", nullptr},
        {"+-1", nullptr},
        {"12px", nullptr},
        {"12 ", nullptr},
        {"1.5", nullptr},
        {"0x10", nullptr},
        {"abc", nullptr},
    };
    std::vector<Scenario> scenarios;
    for (const auto& c : cases) {
        // The quotes keep values such as "" and "12 " distinguishable in a failure message.
        const std::string name = std::string("--width \"") + c.text + "\"";
        if (c.width == nullptr) {
            scenarios.push_back({name, {kProgram, "--width", c.text, pixel}, 1, "", kInvalidWidth});
        } else {
            // The plan is built from the parsed number, not from the text given: "00012" must
            // print 12.
            scenarios.push_back({name, {kProgram, "--width", c.text, pixel}, 0, single_pixel_plan(c.width), ""});
        }
    }
    return scenarios;
}

std::vector<Scenario> last_width_wins_and_tiny_widths_fail_pagination(const TempDir& dir) {
    const std::string pixel = write_pixel(dir);
    // Widths 1 and 2 mark the boundary. Width 1 passes option parsing, so its error line comes
    // from pagination and not from --width. -4294967295 wraps to 4294967296 - 4294967295 = 1 and
    // must fail the same way.
    return {
        {"800 then 900", {kProgram, "--width", "800", "--width", "900", pixel}, 0, single_pixel_plan("900"), ""},
        {"width 1", {kProgram, "--width", "1", pixel}, 1, "", "Cannot paginate document: invalid argument\n"},
        {"minus 4294967295 is 1", {kProgram, "--width", "-4294967295", pixel}, 1, "",
         "Cannot paginate document: invalid argument\n"},
        {"width 2", {kProgram, "--width", "2", pixel}, 0, single_pixel_plan("2"), ""},
    };
}

// Entry 0 and arguments after --help are checked as well, so conversion of the whole argv has to
// come before any option is acted on.
std::vector<Scenario> arguments_must_be_strict_utf8(const TempDir& dir) {
    const std::string pixel = write_pixel(dir);
    const std::string refused = "Cannot convert command-line argument to UTF-8\n";
    // The refused bytes are a byte that never occurs in UTF-8, the digit 1 (0x31) stretched to two
    // bytes, the surrogate U+D800, and a three-byte sequence missing its last byte. A \x escape
    // takes in every hex digit after it, so a letter from a to f must not directly follow one in
    // these literals.
    return {
        {"lone 0xFF image", {kProgram, "\xFF"}, 1, "", refused},
        {"overlong width value", {kProgram, "--width", "\xC0\xB1", pixel}, 1, "", refused},
        {"surrogate after help", {kProgram, "--help", "\xED\xA0\x80"}, 1, "", refused},
        {"truncated program name", {"pp\xE2\x82", "--help"}, 1, "", refused},
        {"valid non-ASCII path is reported unchanged", {kProgram, "caf\xC3\xA9-\xF0\x9F\x98\x80.png"}, 1, "",
         "Cannot import caf\xC3\xA9-\xF0\x9F\x98\x80.png: not found\n"},
    };
}

std::vector<Scenario> import_stops_at_the_first_failure(const TempDir& dir) {
    const std::string pixel = write_pixel(dir);
    const std::string missing = dir.path() + "/missing.png";
    const std::string garbage = dir.write("garbage.png", std::string("not an image at all"));
    // A FIFO blocks whoever opens it for reading: if the run went on past the
    // failing image, it would hang here and be killed.
    const std::string fifo = dir.path() + "/never-opened";
    // mkfifo fails if the path already exists, so this group can be made only once per directory.
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return {
        {"second of three missing", {kProgram, pixel, missing, fifo}, 1, "",
         "Cannot import " + missing + ": not found\n"},
        {"unsupported format", {kProgram, garbage, fifo}, 1, "",
         "Cannot import " + garbage + ": unsupported image format\n"},
        {"directory", {kProgram, dir.path(), fifo}, 1, "", "Cannot import " + dir.path() + ": I/O error\n"},
    };
}

// The three-image example: every format-specific header path feeds the same plan.
std::vector<Scenario> three_image_plan_byte_for_byte(const TempDir& dir) {
    // At width 1440 the images are 1700, 300 and 3000 rows high, and two gaps of 24 make 5048.
    // Page 0 stops at 2024, where the second image ends, because a full 2037 rows would end inside
    // the gap. Page 1 therefore opens with the 24 gap rows and shows 2013 rows of the third image,
    // which is halved, hence 4026 source rows; the last 987 rows take the remaining 1974.
    const std::string expected =
        "{\n"
        "  \"sourceCount\": 3,\n"
        "  \"virtualHeight\": 5048,\n"
        "  \"pageCount\": 3,\n"
        "  \"pages\": [\n"
        "    {\"index\": 0, \"y\": 0, \"height\": 2024, \"slices\": [{\"source\": 0, \"sourceY\": 0, "
        "\"sourceHeight\": 1700, \"destinationY\": 0, \"destinationHeight\": 1700}, {\"source\": 1, \"sourceY\": 0, "
        "\"sourceHeight\": 150, \"destinationY\": 1724, \"destinationHeight\": 300}]},\n"
        "    {\"index\": 1, \"y\": 2024, \"height\": 2037, \"slices\": [{\"source\": 2, \"sourceY\": 0, "
        "\"sourceHeight\": 4026, \"destinationY\": 24, \"destinationHeight\": 2013}]},\n"
        "    {\"index\": 2, \"y\": 4061, \"height\": 987, \"slices\": [{\"source\": 2, \"sourceY\": 4026, "
        "\"sourceHeight\": 1974, \"destinationY\": 0, \"destinationHeight\": 987}]}\n"
        "  ]\n"
        "}\n";
    // Every set has the same three sizes, so one expected text serves them all. The BMP height of
    // -6000 must be measured as 6000.
    const struct {
        const char* format;
        std::vector<uint8_t> first, second, third;
    } sets[] = {
        {"png", testing_support::png_header(1440, 1700), testing_support::png_header(720, 150),
         testing_support::png_header(2880, 6000)},
        {"mixed", testing_support::jpeg_header(1440, 1700), testing_support::gif_header(720, 150),
         testing_support::bmp_header(2880, -6000)},
        {"webp", testing_support::webp_header(1440, 1700), testing_support::webp_header(720, 150),
         testing_support::webp_header(2880, 6000)},
    };
    std::vector<Scenario> scenarios;
    for (const auto& set : sets) {
        // Keeps the sets' files apart. The explicit-width scenario below reuses png-1 to png-3, so
        // it depends on the "png" set having been written under that name.
        const std::string prefix = std::string(set.format) + "-";
        scenarios.push_back({set.format,
                             {kProgram, dir.write(prefix + "1", set.first), dir.write(prefix + "2", set.second),
                              dir.write(prefix + "3", set.third)},
                             0,
                             expected,
                             ""});
    }
    // The width is explicit here and matches the default.
    scenarios.push_back({"explicit default width",
                         {kProgram, "--width", "1440", dir.path() + "/png-1", dir.path() + "/png-2",
                          dir.path() + "/png-3"},
                         0,
                         expected,
                         ""});
    return scenarios;
}

std::vector<Scenario> same_image_twice_and_pagination_failures(const TempDir& dir) {
    const std::string pixel = write_pixel(dir);
    // The strip is already 1440 wide and keeps its single row: 1 + 24 + 1 = 26 rows, with the
    // second copy at 25.
    const std::string same_twice =
        "{\n  \"sourceCount\": 2,\n  \"virtualHeight\": 26,\n  \"pageCount\": 1,\n  \"pages\": [\n"
        "    {\"index\": 0, \"y\": 0, \"height\": 26, \"slices\": [{\"source\": 0, \"sourceY\": 0, \"sourceHeight\": 1, "
        "\"destinationY\": 0, \"destinationHeight\": 1}, {\"source\": 1, \"sourceY\": 0, \"sourceHeight\": 1, "
        "\"destinationY\": 25, \"destinationHeight\": 1}]}\n  ]\n}\n";
    const std::string strip = dir.write("strip.png", testing_support::png_header(1440, 1));
    // Scaled from width 1 to 1440 this gives 3000000 * 1440 = 4320000000 rows, just over the
    // 32-bit limit of 4294967295.
    const std::string too_tall = dir.write("too-tall.png", testing_support::png_header(1, 3000000));
    return {
        // Two sources one row high with the 24-row gap between them.
        {"same path twice", {kProgram, strip, strip}, 0, same_twice, ""},
        // Two 1 x 1 images at 1440 wide: the page ends at 2037, inside the
        // second image's single row, which no page can then show.
        {"pixel row cut by a page", {kProgram, pixel, pixel}, 1, "", "Cannot paginate document: integer overflow\n"},
        {"scaled height beyond 32 bits", {kProgram, too_tall}, 1, "", "Cannot paginate document: integer overflow\n"},
    };
}

std::vector<Scenario> write_failure_is_reported(const TempDir& dir) {
    // /dev/full accepts the open and fails every write.
    struct stat info {};
    // Without the device the group is empty, and the tests that loop over it pass without running
    // anything.
    if (stat("/dev/full", &info) != 0) return {};
    const std::string pixel = write_pixel(dir);
    // The final true sets stdout_is_full_device, which sends run_scenario through the shell.
    return {{"plan to a full device", {kProgram, pixel}, 1, "", "Cannot write page plan: I/O error\n", true}};
}

}  // namespace

const std::vector<ScenarioGroup>& scenario_groups() {
    // The names become part of the GoogleTest test names, so they must be unique and use only
    // letters, digits and underscores. The make functions are stored here, not called, so no file
    // is written until a test calls one.
    static const std::vector<ScenarioGroup> groups = {
        {"OptionsAndUsage", options_and_usage},
        {"WidthValues", width_values},
        {"LastWidthWinsAndTinyWidthsFailPagination", last_width_wins_and_tiny_widths_fail_pagination},
        {"ArgumentsMustBeStrictUtf8", arguments_must_be_strict_utf8},
        {"ImportStopsAtTheFirstFailure", import_stops_at_the_first_failure},
        {"ThreeImagePlanByteForByte", three_image_plan_byte_for_byte},
        {"SameImageTwiceAndPaginationFailures", same_image_twice_and_pagination_failures},
        {"WriteFailureIsReported", write_failure_is_reported},
    };
    return groups;
}

// With standard output on the full device the program sees its own path as entry 0, not the
// scenario's, so such a scenario cannot expect the scenario's program name in its output.
testing_support::ProcessResult run_scenario(const std::string& program, const Scenario& scenario,
                                            const std::vector<std::string>& environment) {
    if (!scenario.stdout_is_full_device) return testing_support::run_process(program, scenario.argv, environment);
    // The shell redirects and then becomes the program, with the same arguments.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" > /dev/full", program};
    // After -c and the command, sh takes the next argument as $0 and the rest as "$@". Program
    // already fills $0, so the scenario's entry 0 is dropped: {"pp", image} adds just the image.
    // An empty argv has no entry to skip, and stepping past begin() would then be undefined.
    argv.insert(argv.end(), scenario.argv.begin() + (scenario.argv.empty() ? 0 : 1), scenario.argv.end());
    return testing_support::run_process("/bin/sh", argv, environment);
}

}  // namespace cli_scenarios
