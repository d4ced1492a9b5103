#include "platform/arguments.h"

#include <algorithm>

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return {argv + std::min(argc, 1), argv + argc};
}

void UseUtf8Console() {}

} // namespace platform
