// Every command-line scenario again, in a build of the entry that fails one
// chosen heap allocation: the 1st, then the 2nd, the 3rd and so on, until a
// run no longer reaches the failing allocation and must then end exactly as
// the scenario says. Each failed allocation must end the run with exit status
// 1, nothing on standard output, the one error line of the stage it hit, and
// no heap block or file descriptor left behind (the asan preset also has
// LeakSanitizer look at everything else).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli_scenarios.h"

namespace {

using cli_scenarios::Scenario;
using cli_scenarios::ScenarioGroup;
using testing_support::ProcessResult;

// The stages of a run in the order they allocate. On POSIX the probe
// allocates nothing: its name conversion (and "not found") is Windows only.
enum class Stage { argument_list, argument_copy, document, source, pagination };

struct StageHit {
    Stage stage;
    size_t argument = 0;  // for Stage::source: the argv position of the image being added
};

// Which stage printed this error line; false when the line is not one that a
// failed allocation may end a run with. `after` is the stage hit before, so
// the image of an "add" line is looked for from that image on.
bool stage_of(const std::string& err, const std::vector<std::string>& argv, const StageHit& after, StageHit* hit) {
    const struct {
        const char* line;
        Stage stage;
    } fixed_lines[] = {
        {"Cannot allocate UTF-8 argument list\n", Stage::argument_list},
        {"Cannot convert command-line argument to UTF-8\n", Stage::argument_copy},
        {"Cannot create document: out of memory\n", Stage::document},
        {"Cannot paginate document: out of memory\n", Stage::pagination},
    };
    for (const auto& fixed : fixed_lines) {
        if (err == fixed.line) {
            *hit = StageHit{fixed.stage};
            return true;
        }
    }
    const std::string prefix = "Cannot add ";
    const std::string suffix = ": out of memory\n";
    if (err.size() < prefix.size() + suffix.size() || err.compare(0, prefix.size(), prefix) != 0 ||
        err.compare(err.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string path = err.substr(prefix.size(), err.size() - prefix.size() - suffix.size());
    for (size_t i = after.stage == Stage::source ? after.argument : 1; i < argv.size(); ++i) {
        if (argv[i] == path) {
            *hit = StageHit{Stage::source, i};
            return true;
        }
    }
    return false;
}

bool comes_before(const StageHit& a, const StageHit& b) {
    return a.stage < b.stage || (a.stage == b.stage && a.argument < b.argument);
}

class CliAllocationFaultTest : public ::testing::TestWithParam<ScenarioGroup> {
protected:
    testing_support::TempDir dir;
    std::string report = dir.path() + "/allocations";

    // Allocations the last run attempted; false when it wrote no report.
    bool read_attempted_allocations(uint64_t* attempts) {
        FILE* in = std::fopen(report.c_str(), "r");
        if (in == nullptr) return false;
        unsigned long long count = 0;
        const bool read = std::fscanf(in, "%llu", &count) == 1;
        std::fclose(in);
        std::remove(report.c_str());
        *attempts = count;
        return read;
    }
};

TEST_P(CliAllocationFaultTest, EveryFailedAllocationEndsTheRunWithItsOwnLine) {
    uint64_t failed_runs = 0;
    const std::vector<Scenario> scenarios = GetParam().make(dir);
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        StageHit previous{Stage::argument_list};
        for (uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
            ASSERT_LT(nth, 10000u) << "the run never stops reaching the failing allocation";
            const ProcessResult result =
                cli_scenarios::run_scenario(PAGEPLAN_FAULT_BINARY, scenario,
                                            {"PAGEPLAN_FAIL_ALLOCATION=" + std::to_string(nth),
                                             "PAGEPLAN_ALLOCATION_REPORT=" + report});
            uint64_t attempts = 0;
            ASSERT_TRUE(read_attempted_allocations(&attempts))
                << "exit status " << result.exit_status << ", stderr: " << result.err;

            if (attempts < nth) {
                // The end condition: the failure was never reached, so this
                // is the plain run.
                EXPECT_EQ(result.exit_status, scenario.exit_status);
                EXPECT_EQ(result.out, scenario.out);
                EXPECT_EQ(result.err, scenario.err);
                break;
            }
            ++failed_runs;
            EXPECT_EQ(result.exit_status, 1) << result.err;
            EXPECT_EQ(result.out, "");
            StageHit hit{};
            ASSERT_TRUE(stage_of(result.err, scenario.argv, previous, &hit))
                << "not an allocation failure's line: " << result.err;
            // The first allocation of every run is the argument list, and the
            // list and the document are one allocation each.
            EXPECT_EQ(nth == 1, hit.stage == Stage::argument_list);
            if (nth > 1) {
                EXPECT_FALSE(comes_before(hit, previous)) << "stages out of order";
                EXPECT_FALSE(hit.stage == Stage::document && previous.stage == Stage::document);
            }
            // No image is skipped: each new "add" line names the next argument.
            if (hit.stage == Stage::source && previous.stage == Stage::source) {
                EXPECT_LE(hit.argument, previous.argument + 1);
            }
            previous = hit;
        }
    }
    std::printf("[ faults   ] %s: %zu scenarios, %llu runs with a failed allocation\n", GetParam().name,
                scenarios.size(), static_cast<unsigned long long>(failed_runs));
}

INSTANTIATE_TEST_SUITE_P(Cli, CliAllocationFaultTest, ::testing::ValuesIn(cli_scenarios::scenario_groups()),
                         [](const ::testing::TestParamInfo<ScenarioGroup>& info) { return info.param.name; });

}  // namespace
