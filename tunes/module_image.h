#pragma once

#include "tunes/tune.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A ZX Spectrum tracker module as its Z80 player sees it: one block of
// memory addressed with 16-bit offsets. Shared by the module players.
namespace tunes {

// Thrown from deep inside playback when the module points outside itself.
struct BadModule {
    std::string reason;
};

class ModuleImage {
public:
    explicit ModuleImage(Bytes bytes);

    std::size_t Size() const { return bytes_.size(); }

    // A byte the player cannot do without: past the end it is BadModule.
    std::uint8_t Byte(std::size_t at, std::string_view what) const;
    std::uint16_t Word(std::size_t at, std::string_view what) const;

    // A byte of a sample or ornament that starts at `table`. Modules were
    // saved cut just after their last table, and the Spectrum read on into
    // whatever followed, so bytes past the end read as zero and are noted
    // (TableCut) rather than refused; only a table that starts outside the
    // file is BadModule.
    std::uint8_t TableByte(std::size_t table, std::size_t at, std::string_view what);
    bool TableCut() const { return tableCut_; }

    // Text for a title or author, cleaned; empty when outside the file.
    std::string Text(std::size_t at, std::size_t length) const;

private:
    Bytes bytes_;
    bool tableCut_ = false;
};

// The warning for a module whose TableCut() is set.
inline constexpr std::string_view kTableCutWarning =
    "A sample or ornament lies partly past the end of the file; its missing bytes are played as zero.";

} // namespace tunes
