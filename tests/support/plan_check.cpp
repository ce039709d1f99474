#include "tests/support/plan_check.h"

#include <sstream>
#include <string_view>

namespace testing_support {

PagePlan ReportedPlan::view() {
    return PagePlan{pages.empty() ? nullptr : pages.data(), pages.size(), slices.empty() ? nullptr : slices.data(),
                    slices.size(), virtual_height};
}

namespace {

// Walks the report text; the first mismatch is kept as the error and every
// later step then fails at once.
class ReportReader {
public:
    explicit ReportReader(const std::string& text) : text_(text) {}

    // Consumes the text if it comes next; never an error.
    bool skip(std::string_view expected) {
        if (!ok() || text_.compare(at_, expected.size(), expected) != 0) return false;
        at_ += expected.size();
        return true;
    }

    bool literal(std::string_view expected) {
        return skip(expected) || fail("expected \"" + std::string(expected) + "\"");
    }

    // Plain decimal: digits only, no leading zero unless the number is 0.
    template <class T>
    bool number(T* value) {
        if (!ok()) return false;
        constexpr auto largest = static_cast<uint64_t>(T(~T(0)));
        const size_t start = at_;
        uint64_t result = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const auto digit = static_cast<uint64_t>(text_[at_] - '0');
            if (result > (largest - digit) / 10) return fail("number too large for its field");
            result = result * 10 + digit;
            ++at_;
        }
        if (at_ == start) return fail("expected a number");
        if (text_[start] == '0' && at_ - start > 1) return fail("leading zero");
        *value = static_cast<T>(result);
        return true;
    }

    bool at_end() { return ok() && (at_ == text_.size() || fail("text after the end of the plan")); }
    bool ok() const { return error_.empty(); }
    bool fail(const std::string& what) {
        if (ok()) error_ = what + " at byte " + std::to_string(at_);
        return false;
    }
    const std::string& error() const { return error_; }

private:
    const std::string& text_;
    size_t at_ = 0;
    std::string error_;
};

bool read_slice(ReportReader& in, PageSlice* slice) {
    return in.literal("{\"source\": ") && in.number(&slice->source) && in.literal(", \"sourceY\": ") &&
           in.number(&slice->source_y) && in.literal(", \"sourceHeight\": ") && in.number(&slice->source_height) &&
           in.literal(", \"destinationY\": ") && in.number(&slice->destination_y) &&
           in.literal(", \"destinationHeight\": ") && in.number(&slice->destination_height) && in.literal("}");
}

bool read_page(ReportReader& in, size_t position, ReportedPlan* plan, bool last) {
    PlannedPage page{};
    size_t index = 0;
    if (!(in.literal("    {\"index\": ") && in.number(&index) && in.literal(", \"y\": ") && in.number(&page.y) &&
          in.literal(", \"height\": ") && in.number(&page.height) && in.literal(", \"slices\": ["))) {
        return false;
    }
    if (index != position) {
        return in.fail("page index " + std::to_string(index) + " in position " + std::to_string(position));
    }
    page.first_slice = plan->slices.size();
    if (!in.skip("]}")) {
        do {
            PageSlice slice{};
            if (!read_slice(in, &slice)) return false;
            plan->slices.push_back(slice);
        } while (in.skip(", "));
        if (!in.literal("]}")) return false;
    }
    page.slice_count = plan->slices.size() - page.first_slice;
    plan->pages.push_back(page);
    return in.literal(last ? "\n" : ",\n");
}

// The parts written one after the other, as a stream would.
template <class... Parts>
std::string text(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

}  // namespace

std::string read_plan_report(const std::string& text, ReportedPlan* plan) {
    *plan = ReportedPlan{};
    ReportReader in(text);
    size_t page_count = 0;
    if (in.literal("{\n  \"sourceCount\": ") && in.number(&plan->source_count) &&
        in.literal(",\n  \"virtualHeight\": ") && in.number(&plan->virtual_height) &&
        in.literal(",\n  \"pageCount\": ") && in.number(&page_count) && in.literal(",\n  \"pages\": [\n")) {
        for (size_t k = 0; k < page_count; ++k) {
            if (!read_page(in, k, plan, k + 1 == page_count)) break;
        }
        in.literal("  ]\n}\n") && in.at_end();
    }
    return in.error();
}

std::string find_plan_violation(const PagePlan& plan, const std::vector<uint32_t>& pixel_heights,
                                const PageLayout& layout) {
    if (plan.page_count == 0 || plan.pages == nullptr) return "no pages";
    if (plan.slice_count != 0 && plan.slices == nullptr) return "slices counted but missing";
    if (pixel_heights.empty()) return "no sources";

    // How far each source has been laid out on the pages so far.
    struct SourceProgress {
        bool seen = false;
        size_t last_page = 0;
        uint64_t next_row = 0;     // first source row not yet on a page
        uint64_t virtual_end = 0;  // virtual row just below the last band
    };
    std::vector<SourceProgress> progress(pixel_heights.size());

    uint64_t page_y = 0;
    size_t next_slice = 0;
    for (size_t p = 0; p < plan.page_count; ++p) {
        const PlannedPage& page = plan.pages[p];
        const auto where = [&](const auto&... parts) { return text("page ", p, ": ", parts...); };
        if (page.y != page_y) return where("starts at ", page.y, ", not ", page_y);
        if (page.height == 0 || page.height > layout.max_page_height) {
            return where("height ", page.height, " outside 1..", layout.max_page_height);
        }
        if (p + 1 < plan.page_count && page.height < layout.min_page_height) {
            return where("height ", page.height, " below ", layout.min_page_height);
        }
        if (page.first_slice != next_slice) {
            return where("first slice ", page.first_slice, ", not ", next_slice);
        }
        if (page.first_slice > plan.slice_count || page.slice_count > plan.slice_count - page.first_slice) {
            return where("slices past the end");
        }

        for (size_t k = page.first_slice; k < page.first_slice + page.slice_count; ++k) {
            const PageSlice& slice = plan.slices[k];
            const auto band = [&](const auto&... parts) {
                return text("page ", p, ", slice ", k, " of source ", slice.source, ": ", parts...);
            };
            if (slice.source >= pixel_heights.size()) return band("no such source");
            if (k > page.first_slice && slice.source <= plan.slices[k - 1].source) return band("out of order");
            if (slice.source_height == 0 || slice.destination_height == 0) return band("empty band");
            if (uint64_t{slice.destination_y} + slice.destination_height > page.height) {
                return band("reaches below the page");
            }

            const uint64_t virtual_start = page.y + slice.destination_y;
            SourceProgress& source = progress[slice.source];
            if (!source.seen) {
                if (slice.source_y != 0) return band("first band starts at row ", slice.source_y);
                if (slice.source == 0 && virtual_start != 0) {
                    return band("first source starts at ", virtual_start);
                }
                if (slice.source > 0) {
                    const SourceProgress& before = progress[slice.source - 1];
                    if (!before.seen || before.next_row != pixel_heights[slice.source - 1]) {
                        return band("the source before it is not complete");
                    }
                    if (virtual_start != before.virtual_end + layout.source_gap) {
                        return band("starts at ", virtual_start, ", not a gap below the source before");
                    }
                }
            } else {
                if (source.last_page + 1 != p) return band("not on the page after its last band");
                if (slice.source_y != source.next_row) {
                    return band("starts at row ", slice.source_y, ", not ", source.next_row);
                }
                if (virtual_start != source.virtual_end) return band("does not continue its last band");
            }
            source.seen = true;
            source.last_page = p;
            source.next_row = uint64_t{slice.source_y} + slice.source_height;
            source.virtual_end = virtual_start + slice.destination_height;
            if (source.next_row > pixel_heights[slice.source]) return band("passes the source's last row");
        }
        page_y += page.height;
        next_slice += page.slice_count;
    }

    if (page_y != plan.virtual_height) return text("pages end at ", page_y, ", not ", plan.virtual_height);
    if (next_slice != plan.slice_count) return text(next_slice, " slices on pages, ", plan.slice_count, " in all");
    for (size_t i = 0; i < pixel_heights.size(); ++i) {
        if (progress[i].next_row != pixel_heights[i]) {
            return text("source ", i, " shown to row ", progress[i].next_row, " of ", pixel_heights[i]);
        }
    }
    if (progress.back().virtual_end != plan.virtual_height) return "the last source does not end the document";
    return "";
}

}  // namespace testing_support
