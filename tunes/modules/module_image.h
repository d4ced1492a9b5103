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
    // `base` is where a module that holds absolute Z80 addresses was
    // compiled to run; the memory above 0xFFFF is not there for it to use.
    explicit ModuleImage(Bytes bytes, std::uint16_t base = 0);

    std::size_t Size() const { return bytes_.size(); }
    bool Holds(std::size_t at, std::size_t length = 1) const {
        return at <= bytes_.size() && bytes_.size() - at >= length;
    }

    // A byte the player cannot do without: past the end it is BadModule.
    std::uint8_t Byte(std::size_t at, std::string_view what) const;
    std::uint16_t Word(std::size_t at, std::string_view what) const;

    // A byte of a sample or ornament that starts at `table`. Modules were
    // saved cut just after their last table, and the Spectrum read on into
    // whatever followed, so bytes past the end read as zero and are noted
    // (TableCut) rather than refused; only a table that starts outside the
    // file is BadModule.
    std::uint8_t TableByte(std::size_t table, std::size_t at, std::string_view what) const;
    // The same without the check on where the table starts, for players
    // that make it themselves when a table is chosen (and say what is wrong
    // in their own words), or whose routine read a table that starts past
    // the end as zeros too.
    std::uint8_t TableByte(std::size_t at) const;
    bool TableCut() const { return tableCut_; }

    // A byte read only for what it leaves in a silent channel's registers;
    // what lay past the module in memory is not known, and nothing was
    // audibly played from it, so it is not noted as a cut table.
    // Structure checks read so too: they ask Holds first and answer "not
    // this format" themselves, so a damaged module never reaches them as
    // BadModule.
    std::uint8_t ByteOrZero(std::size_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }
    std::uint16_t WordOrZero(std::size_t at) const {
        return static_cast<std::uint16_t>(ByteOrZero(at) | ByteOrZero(at + 1) << 8);
    }

    // Text for a title or author, cleaned; empty when outside the file.
    std::string Text(std::size_t at, std::size_t length) const;
    bool HasText(std::size_t at, std::string_view text) const;

    // Reads by Z80 address, for modules that hold absolute addresses: they
    // wrap round at 0xFFFF as the Z80's do, and a damaged module is
    // described in the addresses its player would have used.
    std::uint16_t Base() const { return base_; }
    std::size_t Offset(std::uint16_t address) const { return static_cast<std::uint16_t>(address - base_); }
    bool HoldsAddress(std::uint16_t address) const { return Offset(address) < bytes_.size(); }
    std::uint8_t AddressByte(std::uint16_t address, std::string_view what) const;
    std::uint16_t AddressWord(std::uint16_t address, std::string_view what) const;
    std::uint8_t AddressTableByte(std::uint16_t address) const { return TableByte(Offset(address)); }

private:
    Bytes bytes_;
    std::uint16_t base_;
    // Noted while playing through a const image: it is a finding about the
    // file, not a change to it.
    mutable bool tableCut_ = false;
};

// The warning for a module whose TableCut() is set.
inline constexpr std::string_view kTableCutWarning =
    "A sample or ornament lies partly past the end of the file; its missing bytes are played as zero.";

} // namespace tunes
