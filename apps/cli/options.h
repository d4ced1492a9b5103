#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// One command-line option: how it is parsed and how --help shows it.
struct Option {
    std::string_view name;  // "--clock"
    std::string_view value; // how the help names its value; empty when it takes none
    std::string_view help;  // may hold line breaks
    // Takes the value (empty for an option without one): an error in plain
    // words, or empty.
    std::function<std::string(std::string_view value)> apply;
};

struct Parsed {
    std::vector<std::string> operands; // the arguments that are no option, in order
    std::string error;                 // the first error in plain words; empty when none
};

// Options come as "--name VALUE" or "--name=VALUE", anywhere among the
// operands; "-h" stands for "--help", "--" ends the options and a lone "-" is
// an operand. Stops at the first error.
Parsed Parse(std::span<const std::string> args, std::span<const Option> options);

// The options' lines of a --help text, names in one column and help beside.
void PrintOptions(std::ostream& out, std::span<const Option> options);

} // namespace cli
