#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments after its own name, in UTF-8 whatever the system
// hands main: on Windows argv holds the ANSI code page's rendering, which
// loses every name outside it (Ключ.pt3 and 音楽.ym on a Western system).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Text the program writes to a console shows as UTF-8 from here on; on
// Linux the terminal already reads it so.
void UseUtf8Console();

} // namespace platform
