#pragma once
// Headless subcommands: they start no window and never take the single-instance port.
#include <string>
#include <vector>

namespace orvik {

using Args = std::vector<std::string>;

// orvik-solver ocr --image PATH [--ratio R]
int cmd_ocr(const Args& args);
// orvik-solver solve --image PATH [--pointer X,Y] [--ratio R]
int cmd_solve(const Args& args);
// orvik-solver kb QUERY...
int cmd_kb(const Args& args);

// Value of "--name VALUE" in args, or "" when absent.
std::string arg_value(const Args& args, const std::string& name);

}  // namespace orvik
