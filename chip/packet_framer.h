#pragma once

#include "chip/chip.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace chip {

// Cuts the serial line into 16-byte packets: R0..R13, then the trailer. The
// line may start anywhere in a packet and bytes may be lost, so a packet
// whose last two bytes are not the trailer puts the framer out of step; it
// then takes the byte after the next 0x80 0x7F as the start of a packet.
// Register bytes are not escaped, so a trailer seen inside a packet can put
// it out of phase until a packet's check fails; only 80 7F at the same place
// in every packet would keep it there.
class PacketFramer {
public:
    static constexpr std::size_t kPacketSize = ay::kPacketSize;
    using Registers = std::array<std::uint8_t, kRegisterCount>;

    // Calls onPacket for each whole packet in bytes, in order.
    void Feed(std::span<const std::uint8_t> bytes, const std::function<void(const Registers&)>& onPacket);

    [[nodiscard]] std::uint64_t Packets() const { return packets_; }
    // Times a packet's trailer was missing where it was due.
    [[nodiscard]] std::uint64_t OutOfStep() const { return outOfStep_; }
    [[nodiscard]] bool InStep() const { return inStep_; }

private:
    void Take(std::uint8_t byte, const std::function<void(const Registers&)>& onPacket);

    std::array<std::uint8_t, kPacketSize> packet_{};
    std::size_t filled_ = 0;
    // Until the first packet proves otherwise, the line is taken to start
    // with one, as it does when the board listens before the player opens it.
    bool inStep_ = true;
    std::uint8_t previous_ = 0;
    std::uint64_t packets_ = 0;
    std::uint64_t outOfStep_ = 0;
};

} // namespace chip
