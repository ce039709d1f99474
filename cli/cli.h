// The command-line driver and the JSON page-plan report.
#pragma once

#include "document/document.h"
#include "paginate/paginate.h"

extern "C" {

// Runs one invocation over the UTF-8 argument list (entry 0 is the program
// name). Returns the exit status: 0 or 1.
int cli_main(int argument_count, char** arguments) noexcept;

// Turns the platform argument at `index` into a NUL-terminated UTF-8 copy
// from the project heap, or returns null when it cannot be represented or
// copied.
typedef char* (*ArgumentConverter)(const void* platform_arguments, int index) noexcept;

// The program entry's shared part: builds the UTF-8 argument list with
// `convert`, runs cli_main, frees the list. Returns the exit status.
int run_entry(int argument_count, ArgumentConverter convert, const void* platform_arguments) noexcept;

// The POSIX program entry: checks that every argument is strict UTF-8, copies
// them into the argument list and runs cli_main. Returns the exit status.
int run_posix_entry(int argc, char** argv) noexcept;

// Reads a --width value: a 32-bit strtoul in base 10 (leading white space,
// one sign, digits and nothing after them; a minus sign negates modulo 2^32),
// and not 0. On false *width is unchanged.
bool cli_parse_page_width(const char* text, uint32_t* width) noexcept;

// Writes the plan as JSON to standard output.
void print_page_plan(const VirtualDocument* document, const PagePlan* plan) noexcept;

}  // extern "C"
