#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunes {

// Bytes unpacked from an archive or a packed stream (LHA, gzip), or why they
// could not be.
struct Unpacked {
    std::vector<std::uint8_t> bytes;
    std::string method; // as the packing names it, e.g. "-lh5-"; may be empty
    std::string error;  // empty on success
};

} // namespace tunes
