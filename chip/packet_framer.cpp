#include "chip/packet_framer.h"

#include <algorithm>

namespace chip {

void PacketFramer::Feed(std::span<const std::uint8_t> bytes,
                        const std::function<void(const Registers&)>& onPacket) {
    for (const std::uint8_t byte : bytes) {
        Take(byte, onPacket);
    }
}

void PacketFramer::Take(std::uint8_t byte, const std::function<void(const Registers&)>& onPacket) {
    if (!inStep_) {
        inStep_ = previous_ == ay::kTrailer[0] && byte == ay::kTrailer[1];
        previous_ = byte;
        return;
    }
    packet_[filled_++] = byte;
    if (filled_ < kPacketSize) {
        return;
    }
    filled_ = 0;
    if (packet_[kRegisterCount] == ay::kTrailer[0] && packet_[kRegisterCount + 1] == ay::kTrailer[1]) {
        ++packets_;
        Registers registers{};
        std::copy_n(packet_.begin(), kRegisterCount, registers.begin());
        onPacket(registers);
        return;
    }
    ++outOfStep_;
    // The trailer may already be among the bytes just taken: look for it
    // there, then keep what follows it as the start of the next packet.
    inStep_ = false;
    previous_ = packet_[0];
    std::size_t next = 1;
    while (next < kPacketSize && !inStep_) {
        inStep_ = previous_ == ay::kTrailer[0] && packet_[next] == ay::kTrailer[1];
        previous_ = packet_[next++];
    }
    const std::array<std::uint8_t, kPacketSize> held = packet_;
    for (; next < kPacketSize; ++next) {
        packet_[filled_++] = held[next];
    }
}

} // namespace chip
