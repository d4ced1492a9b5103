#include "apps/pyxton-convert/convert.h"
#include "platform/arguments.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::UseUtf8Console();
    const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
    const int status = convert::Run(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : convert::kFailed;
}
