#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a compiled Sound Tracker Pro module. The
// compiler's text is taken as a signature where the module carries it;
// otherwise the structure decides.
std::optional<ReadResult> ReadStp(Bytes bytes);

} // namespace tunes
