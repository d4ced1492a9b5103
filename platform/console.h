#pragma once

namespace platform {

// True when the descriptor is a terminal a person is looking at.
bool IsTerminal(int fd);

} // namespace platform
