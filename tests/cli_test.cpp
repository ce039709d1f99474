// Runs the built pageplan binary through every command-line scenario, with
// argv given as raw bytes, and compares exit status, standard output and
// standard error byte for byte.
#include <gtest/gtest.h>

#include "tests/cli_scenarios.h"

namespace {

using cli_scenarios::ScenarioGroup;

class CliScenarioTest : public ::testing::TestWithParam<ScenarioGroup> {};

TEST_P(CliScenarioTest, EndsAsExpected) {
    const testing_support::TempDir dir;
    for (const cli_scenarios::Scenario& scenario : GetParam().make(dir)) {
        const testing_support::ProcessResult result = cli_scenarios::run_scenario(PAGEPLAN_BINARY, scenario);
        EXPECT_EQ(result.exit_status, scenario.exit_status) << scenario.name;
        EXPECT_EQ(result.out, scenario.out) << scenario.name;
        EXPECT_EQ(result.err, scenario.err) << scenario.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliScenarioTest, ::testing::ValuesIn(cli_scenarios::scenario_groups()),
                         [](const ::testing::TestParamInfo<ScenarioGroup>& info) { return info.param.name; });

}  // namespace
