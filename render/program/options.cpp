#include "render/program/options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cli/cli.h"
#include "render/common/names.h"
#include "render/inputs/inputs.h"
#include "render/inputs/source.h"
#include "render/platform/paths.h"
#include "render/program/budget.h"

namespace render {
namespace {

// More threads than this only queue for the same processors.
constexpr uint32_t kMostJobs = 1024;

// A gap taller than a few pages only adds blank pages: millions of them at
// the largest values.
constexpr uint32_t kMostGap = 10000;

// Below this the process alone would not fit.
constexpr uint64_t kLeastMemoryLimit = 64 * kMebibyte;

// Up to six whole digits and at most one after a point, in tenths: "12.5"
// is 125, "3" is 30.
bool parse_tenths(const std::string& text, uint32_t* tenths) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string tenth = point == std::string::npos ? "0" : text.substr(point + 1);
    if (whole.empty() || whole.size() > 6 || tenth.size() != 1) return false;
    for (const char c : whole + tenth) {
        if (c < '0' || c > '9') return false;
    }
    *tenths = static_cast<uint32_t>(std::stoul(whole)) * 10 + static_cast<uint32_t>(tenth[0] - '0');
    return true;
}

// Digits only, from `low` to `high`.
bool parse_count(const char* text, uint32_t low, uint32_t high, uint32_t* count) {
    uint64_t value = 0;
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > high) return false;
    }
    if (value < low) return false;
    *count = static_cast<uint32_t>(value);
    return true;
}

// What an option made of its value.
enum class Taken { yes, invalid, missing, help, version, device_list };

Taken taken_if(bool ok) { return ok ? Taken::yes : Taken::invalid; }

struct OptionRow {
    const char* name;
    const char* short_name;  // or null
    const char* value;       // the value's placeholder in the usage text; null for a flag
    const char* help;        // its lines in the usage text
    Taken (*take)(const char* value, Options* options);
    // Given last with no value: "Invalid NAME value" rather than "Missing
    // value for NAME", as pageplan words it for --width.
    bool missing_is_invalid = false;
    // What a valid value is, after "Invalid NAME value: ", where the usage
    // text alone would leave a bound unsaid; or null.
    const char* valid = nullptr;
};

const OptionRow kOptions[] = {
    {"--output", nullptr, "OUT",
     "a PDF when OUT ends in .pdf, a CBZ of JPEG pages and a\n"
     "ComicInfo.xml when it ends in .cbz, a fixed-layout EPUB when\n"
     "it ends in .epub, else a folder of page-001.png, ...\n"
     "(default: the first INPUT's name with .pdf, beside it)",
     [](const char* value, Options* options) {
         options->output = value;
         return Taken::yes;
     }},
    {"--force", nullptr, nullptr,
     "replace an existing output (a PDF, a CBZ, an EPUB, or a\n"
     "folder's page files), once the new one is complete",
     [](const char*, Options* options) {
         options->force = true;
         return Taken::yes;
     }},
    {"--print-plan", nullptr, nullptr,
     "print the plan as pageplan's JSON on standard output; with no\n"
     "--output nothing is drawn",
     [](const char*, Options* options) {
         options->print_plan = true;
         return Taken::yes;
     }},
    {"--page", nullptr, "SIZE",
     "a4 (default), a5, b5, letter, legal, WxHmm, or WxHpx for a\n"
     "screen (that aspect on a sheet A4 wide): the pages' proportion\n"
     "and the PDF's sheet",
     [](const char* value, Options* options) { return taken_if(parse_page_size(value, &options->page)); }},
    {"--device", nullptr, "NAME",
     "a screen class (\"list\" prints them): its pixels are the page,\n"
     "drawn at its width or a narrower --width, and its format (pdf\n"
     "or cbz) names the default output. Not with --page",
     [](const char* value, Options* options) {
         if (std::strcmp(value, "list") == 0) return Taken::device_list;
         options->device = find_device(value);
         return taken_if(options->device != nullptr);
     }},
    {"--margin", nullptr, "MM",
     "white border on every side of a PDF sheet, in millimetres, up\n"
     "to a third of its smaller side (default 5, or 0 for a px size);\n"
     "page files, for screens, get none",
     // Millimetres, up to one decimal, kept in tenths.
     [](const char* value, Options* options) { return taken_if(parse_tenths(value, &options->margin)); }},
    {"--width", nullptr, "PIXELS|auto",
     "page width (default auto: the width whose images cover the most\n"
     "rows, the larger of a tie; with --plan, the plan's own)",
     [](const char* value, Options* options) {
         if (std::strcmp(value, "auto") == 0) {
             options->width.reset();
             return Taken::yes;
         }
         uint32_t width = 0;
         if (!cli_parse_page_width(value, &width)) return Taken::invalid;
         options->width = width;
         return Taken::yes;
     },
     true},
    {"--cuts", nullptr, "content|headers",
     "where pages end: in the gutters the pixels show (default), or\n"
     "exactly where pageplan ends them",
     [](const char* value, Options* options) {
         const std::string cuts = value;
         if (cuts != "content" && cuts != "headers") return Taken::invalid;
         options->cuts = cuts == "content" ? Cuts::content : Cuts::headers;
         return Taken::yes;
     }},
    {"--gap", nullptr, "PIXELS|auto",
     "blank rows between images, at most 10000; auto (default): the\n"
     "width / 60 where the art stops, none where it runs on across\n"
     "files (with --cuts headers: everywhere, as pageplan)",
     [](const char* value, Options* options) {
         if (std::strcmp(value, "auto") == 0) {
             options->gap.reset();
             return Taken::yes;
         }
         uint32_t gap = 0;
         if (!parse_count(value, 0, kMostGap, &gap)) return Taken::invalid;
         options->gap = gap;
         return Taken::yes;
     }},
    {"--plan", nullptr, "FILE",
     "draw this plan instead (\"-\": standard input); the INPUTs are\n"
     "the images it was made for, in the same order",
     [](const char* value, Options* options) {
         options->plan_path = value;
         return Taken::yes;
     }},
    {"--list", nullptr, nullptr,
     "print the images the INPUTs stand for, in order, one a line;\n"
     "nothing else is done",
     [](const char*, Options* options) {
         options->list = true;
         return Taken::yes;
     }},
    {"--preview", nullptr, "FILE.png",
     "a picture of the whole document in columns with every page end\n"
     "marked, red where it cuts through drawn content",
     [](const char* value, Options* options) {
         options->preview = value;
         return options->preview.empty() ? Taken::missing : Taken::yes;
     }},
    {"--format", nullptr, "png|jpeg", "the page files of a folder (default png)",
     [](const char* value, Options* options) {
         const std::string format = value;
         if (format != "png" && format != "jpeg") return Taken::invalid;
         options->format = format == "png" ? FolderFormat::png : FolderFormat::jpeg;
         return Taken::yes;
     }},
    {"--quality", nullptr, "N",
     "JPEG quality of drawn pages, 1 to 100 (default 90); without\n"
     "it, a PDF page that is one whole source JPEG, unscaled, is\n"
     "that file as it is",
     [](const char* value, Options* options) {
         uint32_t quality = 0;
         if (!parse_count(value, 1, 100, &quality)) return Taken::invalid;
         options->quality = static_cast<int>(quality);
         return Taken::yes;
     }},
    {"--lossless", nullptr, nullptr,
     "PDF pages drawn are compressed without loss (whole source JPEGs\n"
     "are still kept as they are); an EPUB's pages are PNG",
     [](const char*, Options* options) {
         options->lossless = true;
         return Taken::yes;
     }},
    {"--grey", nullptr, nullptr,
     "pages of 8-bit grey (Rec. 601 luma): smaller files for screens\n"
     "that show no colour",
     [](const char*, Options* options) {
         options->grey = true;
         return Taken::yes;
     }},
    {"--contrast", nullptr, nullptr,
     "stretch each page's levels gently, for faded scans: its darkest\n"
     "and lightest 1 % towards black and white",
     [](const char*, Options* options) {
         options->contrast = true;
         return Taken::yes;
     }},
    {"--jobs", nullptr, "N",
     "threads to draw with (default: the processors this process may\n"
     "run on, as many as a memory ulimit holds), fewer where the memory\n"
     "limit holds fewer",
     [](const char* value, Options* options) {
         uint32_t jobs = 0;
         if (!parse_count(value, 1, kMostJobs, &jobs)) return Taken::invalid;
         options->jobs = jobs;
         return Taken::yes;
     }},
    {"--memory-limit", nullptr, "SIZE",
     "the memory the run may take, in bytes or with K, M or G\n"
     "(default 1G, or half the machine's memory if less): an image\n"
     "or page that would need more is refused before decoding",
     [](const char* value, Options* options) {
         uint64_t limit = 0;
         if (!parse_memory_size(value, &limit) || limit < kLeastMemoryLimit) return Taken::invalid;
         options->memory_limit = limit;
         return Taken::yes;
     },
     false, "bytes, or a number with K, M or G, at least 64M"},
    {"--spreads", nullptr, "split|rotate|keep",
     "double-page spreads among portrait pages: each half a page (the\n"
     "default for a px size), turned a quarter anticlockwise onto one\n"
     "page, or kept whole (the default for paper)",
     [](const char* value, Options* options) {
         const std::string spreads = value;
         if (spreads == "split") {
             options->spreads = Spreads::split;
         } else if (spreads == "rotate") {
             options->spreads = Spreads::rotate;
         } else if (spreads == "keep") {
             options->spreads = Spreads::keep;
         } else {
             return Taken::invalid;
         }
         return Taken::yes;
     }},
    {"--title", nullptr, "TEXT",
     "the book's title in a PDF, CBZ or EPUB (default: the first\n"
     "INPUT's name without its extension)",
     [](const char* value, Options* options) {
         options->title = value;
         return options->title->empty() ? Taken::missing : Taken::yes;
     }},
    {"--rtl", nullptr, nullptr,
     "the book is read right to left: marked so in a PDF, CBZ or\n"
     "EPUB, and split spreads start with their right half",
     [](const char*, Options* options) {
         options->rtl = true;
         return Taken::yes;
     }},
    {"--each", nullptr, "pdf|cbz|epub",
     "one book of this kind per INPUT, or per chapter of a series\n"
     "folder, beside it or in the folder --output names; books newer\n"
     "than their images are skipped (--force redoes them), and a\n"
     "failing one does not stop the others",
     [](const char* value, Options* options) {
         const std::string kind = value;
         if (kind != "pdf" && kind != "cbz" && kind != "epub") return Taken::invalid;
         options->each = kind;
         return Taken::yes;
     }},
    {"--max-size", nullptr, "SIZE",
     "the largest a PDF, CBZ or EPUB may be, in bytes or with K, M\n"
     "or G: a larger book is cut into volumes NAME-01, NAME-02, ...\n"
     "where chapters begin, or between pages inside a chapter",
     [](const char* value, Options* options) {
         uint64_t size = 0;
         if (!parse_memory_size(value, &size) || size == 0) return Taken::invalid;
         options->max_size = size;
         return Taken::yes;
     }},
    {"--version", nullptr, nullptr, "the version", [](const char*, Options*) { return Taken::version; }},
    {"--help", "-h", nullptr, "this text", [](const char*, Options*) { return Taken::help; }},
};

const OptionRow* find_option(const std::string& argument) {
    for (const OptionRow& row : kOptions) {
        if (argument == row.name || (row.short_name != nullptr && argument == row.short_name)) return &row;
    }
    return nullptr;
}

ParsedCommandLine usage_error(std::string line) {
    ParsedCommandLine parsed;
    parsed.outcome = ParsedCommandLine::Outcome::usage_error;
    parsed.failure = fail(Stage::usage, "", std::move(line));
    return parsed;
}

// The rules between options, once all are read. `given` holds the names of
// the options on the command line.
// The least side of a sheet: 50 mm (in tenths) of paper, 100 pixels of a screen.
constexpr uint32_t kLeastPaperSide = 500;
constexpr uint32_t kLeastScreenSide = 100;

ParsedCommandLine check_together(Options options, const std::set<std::string>& given) {
    const auto was_given = [&](const char* name) { return given.count(name) != 0; };
    // A given plan already says where pages end and where images lie.
    if (options.plan_path && was_given("--cuts")) return usage_error("--cuts cannot be used with --plan");
    if (options.plan_path && was_given("--gap")) return usage_error("--gap cannot be used with --plan");
    if (options.lossless && options.quality) return usage_error("--quality cannot be used with --lossless");
    // Standard output carries the plan alone; a folder named "-" would be a
    // surprise.
    if (options.output == "-") {
        return usage_error("--output - is not a file: the plan goes to standard output with --print-plan alone");
    }
    // A sheet too small to hold a page of any use (0.28-point sheets).
    const uint32_t least_side = options.page.pixels ? kLeastScreenSide : kLeastPaperSide;
    if (options.page.width < least_side || options.page.height < least_side) {
        return usage_error(options.page.pixels ? "--page sides must be at least 100 px"
                                               : "--page sides must be at least 50 mm");
    }
    // The list is all a --list run does.
    if (options.list && (options.print_plan || !options.output.empty() || !options.preview.empty())) {
        return usage_error("--list cannot be used with --output, --print-plan or --preview");
    }
    if (options.device != nullptr) {
        // The device's screen is the page, and no page file is wider.
        const DeviceProfile& device = *options.device;
        if (was_given("--page")) return usage_error("--device cannot be used with --page: the device sets the page");
        if (was_given("--width") && !options.width) {
            return usage_error("--width auto cannot be used with --device, which draws at the screen's width");
        }
        if (options.width && *options.width > device.width) {
            return usage_error("--width " + std::to_string(*options.width) + " is wider than the " + device.name +
                               " screen (" + std::to_string(device.width) + " pixels)");
        }
        options.page = PageSize{device.width, device.height, true};
        if (!options.width) options.width = device.width;
    }
    if (options.inputs.empty()) return usage_error("No image given");
    if (options.each) {
        // Each book is planned from its own images, named after them, and
        // made whole: a plan, a preview or a title is for one book.
        for (const char* alone : {"--plan", "--print-plan", "--preview", "--title"}) {
            if (was_given(alone)) return usage_error(std::string(alone) + " cannot be used with --each");
        }
        if (is_pdf_path(options.output) || is_cbz_path(options.output) || is_epub_path(options.output)) {
            return usage_error("--output with --each names the folder the books go to, not a book");
        }
    }
    if (!options.each && options.output.empty() && !options.print_plan && !options.list) {
        options.output = default_output(options.inputs.front(), options.device ? options.device->format : "pdf");
    }
    // The kind of book made: --each names it, else the output's name.
    const std::string made = options.each ? "book." + *options.each : options.output;
    if (was_given("--format") && is_pdf_path(made)) {
        return usage_error("--format is for a folder of pages, not a PDF");
    }
    if (was_given("--format") && is_cbz_path(made)) {
        return usage_error("--format is for a folder of pages, not a CBZ, whose pages are JPEG");
    }
    if (was_given("--format") && is_epub_path(made)) {
        return usage_error(
            "--format is for a folder of pages, not an EPUB, whose pages are JPEG (PNG with --lossless)");
    }
    if (options.max_size && !is_pdf_path(made) && !is_cbz_path(made) && !is_epub_path(made)) {
        return usage_error("--max-size is for a PDF, a CBZ or an EPUB, not a folder of pages");
    }
    if (options.lossless && is_cbz_path(made)) {
        return usage_error("--lossless is for a PDF or an EPUB, not a CBZ, whose pages are JPEG");
    }
    // A name like one image's would become a folder of that name.
    if (!options.output.empty() && has_image_extension(options.output)) {
        return usage_error("--output " + options.output + " names an image: pages go to a PDF (.pdf) or a folder");
    }
    // Paper gets a border a printer can leave, a screen's sheet none; page
    // files are for screens too (a plan printed alone is for a PDF). At most
    // a third of the smaller side, so that a third is left to print on.
    const bool page_files = !made.empty() && !is_pdf_path(made);
    if (was_given("--margin") && page_files) {
        return usage_error("--margin is for a PDF's sheets: page files get none");
    }
    if (!was_given("--margin")) options.margin = options.page.pixels || page_files ? 0 : 50;
    const uint64_t thrice = uint64_t{options.margin} * 3;
    const PageSize& page = options.page;
    const uint64_t a4_width = PageSize{}.width;  // a px size's sheet is A4 wide
    const bool margin_fits = page.pixels ? thrice <= a4_width && thrice * page.width <= a4_width * page.height
                                         : thrice <= std::min(page.width, page.height);
    if (!margin_fits) return usage_error("Invalid --margin value");
    ParsedCommandLine parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
    Options options;
    std::set<std::string> given;
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const OptionRow* row = find_option(argument);
        if (row == nullptr) {
            if (!argument.empty() && argument[0] == '-') return usage_error("Unknown option " + argument);
            break;
        }
        const char* value = nullptr;
        if (row->value != nullptr) {
            if (i + 1 >= arguments.size()) {
                return usage_error(row->missing_is_invalid ? "Invalid " + argument + " value"
                                                            : "Missing value for " + argument);
            }
            value = arguments[++i].c_str();
        }
        switch (row->take(value, &options)) {
            case Taken::yes:
                given.insert(row->name);
                break;
            case Taken::invalid:
                return usage_error("Invalid " + argument + " value" +
                                   (row->valid != nullptr ? std::string(": ") + row->valid : std::string()));
            case Taken::missing:
                return usage_error("Missing value for " + argument);
            case Taken::help: {
                ParsedCommandLine parsed;
                parsed.outcome = ParsedCommandLine::Outcome::help;
                return parsed;
            }
            case Taken::version: {
                ParsedCommandLine parsed;
                parsed.outcome = ParsedCommandLine::Outcome::version;
                return parsed;
            }
            case Taken::device_list: {
                ParsedCommandLine parsed;
                parsed.outcome = ParsedCommandLine::Outcome::device_list;
                return parsed;
            }
        }
    }
    options.inputs.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return check_together(std::move(options), given);
}

std::string usage_text(const std::string& program) {
    std::string text =
        "Usage: " + program +
        " [OPTIONS] INPUT [INPUT ...]\n\n"
        "Cuts the images, stacked at the page width, into A4 pages and draws them. An INPUT\n"
        "is an image file, a folder, which stands for the images in it in natural order\n"
        "(2 before 10; subfolders and hidden files left out), or an archive (.cbz, .zip,\n"
        ".cbr, .rar, .cb7, .7z), which stands for its images the same way, its folders\n"
        "flattened. The page ends are chosen from the pixels so that they fall in the\n"
        "gutters between panels, or taken from a plan made by pageplan.\n\n";
    // "  LABEL" padded to the help's column, or the help on the next line
    // when the label reaches it.
    constexpr size_t kHelpColumn = 23;
    const std::string indent(kHelpColumn, ' ');
    for (const OptionRow& row : kOptions) {
        std::string label = "  ";
        if (row.short_name != nullptr) label += std::string(row.short_name) + ", ";
        label += row.name;
        if (row.value != nullptr) label += std::string(" ") + row.value;
        text += label;
        if (label.size() + 2 <= kHelpColumn) {
            text += std::string(kHelpColumn - label.size(), ' ');
        } else {
            text += "\n" + indent;
        }
        for (const char* line = row.help; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            if (end == nullptr) end = line + std::strlen(line);
            if (line != row.help) text += indent;
            text.append(line, end) += '\n';
            line = *end == '\n' ? end + 1 : end;
        }
    }
    return text;
}

Spreads spreads_for(const Options& options) {
    if (options.spreads) return *options.spreads;
    return options.page.pixels ? Spreads::split : Spreads::keep;
}

std::string default_output(const std::string& input, const std::string& extension) {
    std::string name = without_trailing_slashes(input);
    const std::string base = name_part(name);
    if (base.empty() || base == "." || base == "..") {
        // The folder's own name, from its full path.
        std::string full;
        if (!absolute_path(name, &full).failed()) name = without_trailing_slashes(full);
        if (!name.empty() && name.size() == root_length(name)) return "pages." + extension;
    } else if (has_image_extension(base) || has_archive_extension(base)) {
        name.erase(name.rfind('.'));
    }
    return name + "." + extension;
}

bool parse_page_size(const std::string& text, PageSize* size) {
    struct Named {
        const char* name;
        uint32_t width;
        uint32_t height;
    };
    for (const Named named : {Named{"a4", 2100, 2970}, Named{"a5", 1480, 2100}, Named{"b5", 1760, 2500},
                              Named{"letter", 2159, 2794}, Named{"legal", 2159, 3556}}) {
        if (text == named.name) {
            *size = PageSize{named.width, named.height, false};
            return true;
        }
    }
    const bool pixels = text.size() > 2 && text.compare(text.size() - 2, 2, "px") == 0;
    const bool millimetres = text.size() > 2 && text.compare(text.size() - 2, 2, "mm") == 0;
    if (!pixels && !millimetres) return false;
    const std::string sides = text.substr(0, text.size() - 2);
    const size_t x = sides.find('x');
    if (x == std::string::npos) return false;
    // Whole numbers, or for millimetres one decimal: read in tenths.
    const auto side = [&](const std::string& part, uint32_t* value) {
        uint32_t tenths = 0;
        if ((pixels && part.find('.') != std::string::npos) || !parse_tenths(part, &tenths)) return false;
        const uint32_t result = pixels ? tenths / 10 : tenths;
        if (result == 0) return false;
        *value = result;
        return true;
    };
    PageSize parsed;
    parsed.pixels = pixels;
    if (!side(sides.substr(0, x), &parsed.width) || !side(sides.substr(x + 1), &parsed.height)) return false;
    *size = parsed;
    return true;
}

}  // namespace render
