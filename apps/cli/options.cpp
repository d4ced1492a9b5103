#include "apps/cli/options.h"

#include <algorithm>
#include <iomanip>

namespace cli {
namespace {

// Wide enough for "--clock HZ"; a longer name gets its text on the next line.
constexpr std::size_t kNameColumn = 12;
constexpr std::size_t kHelpIndent = kNameColumn + 2;

} // namespace

Parsed Parse(std::span<const std::string> args, std::span<const Option> options) {
    Parsed parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string_view name = arg.substr(0, arg.find('='));
        const auto option = std::find_if(options.begin(), options.end(), [name, arg](const Option& o) {
            return o.name == name || (arg == "-h" && o.name == "--help");
        });
        if (option == options.end()) {
            parsed.error = "unknown option '" + std::string(arg) + "'";
            return parsed;
        }
        std::string_view value;
        const bool inlineValue = name.size() < arg.size();
        if (option->value.empty()) {
            if (inlineValue) {
                parsed.error = std::string(option->name) + " takes no value";
                return parsed;
            }
        } else if (inlineValue) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            parsed.error = std::string(option->name) + " needs a value";
            return parsed;
        }
        if (std::string error = option->apply(value); !error.empty()) {
            parsed.error = std::move(error);
            return parsed;
        }
    }
    return parsed;
}

void PrintOptions(std::ostream& out, std::span<const Option> options) {
    for (const Option& option : options) {
        std::string name(option.name);
        if (!option.value.empty()) {
            name += " " + std::string(option.value);
        }
        out << "  " << std::left << std::setw(static_cast<int>(kNameColumn)) << name;
        if (name.size() >= kNameColumn) {
            out << "\n" << std::string(kHelpIndent, ' ');
        }
        for (const char c : option.help) {
            out << c;
            if (c == '\n') {
                out << std::string(kHelpIndent, ' ');
            }
        }
        out << "\n";
    }
}

} // namespace cli
