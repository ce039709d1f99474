// The end-to-end scenarios of the command line: argv in, exit status and
// both output streams out, byte for byte. The command-line tests run each
// once; the allocation-failure tests run each again failing every heap
// allocation in turn.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace cli_scenarios {

struct Scenario {
    std::string name;
    std::vector<std::string> argv;  // entry 0 included
    int exit_status;
    std::string out;
    std::string err;
    bool stdout_is_full_device = false;  // standard output is /dev/full, so every write fails
};

struct ScenarioGroup {
    const char* name;
    // Writes the files the scenarios name into `dir` and returns them.
    std::vector<Scenario> (*make)(const testing_support::TempDir& dir);
};

const std::vector<ScenarioGroup>& scenario_groups();

inline void PrintTo(const ScenarioGroup& group, std::ostream* out) { *out << group.name; }

// Runs the program as the scenario says, with `environment` added to the
// test's own environment.
testing_support::ProcessResult run_scenario(const std::string& program, const Scenario& scenario,
                                            const std::vector<std::string>& environment = {});

}  // namespace cli_scenarios
