// The command-line driver and the JSON page-plan report.
#pragma once

#include "document/document.h"
#include "paginate/paginate.h"

extern "C" {

// Runs one invocation over the UTF-8 argument list (entry 0 is the program
// name). Returns the exit status: 0 or 1.
int cli_main(int argument_count, char** arguments) noexcept;

// Writes the plan as JSON to standard output.
void print_page_plan(const VirtualDocument* document, const PagePlan* plan) noexcept;

}  // extern "C"
