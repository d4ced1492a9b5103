#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The AY-3-8910's registers and the frames and packets that carry them: the
// one definition the tune readers, the chip in software, the player and the
// board's framer share.
namespace ay {

inline constexpr std::size_t kRegisterCount = 14;
// The chip answers to two register numbers more: R14 and R15 are its I/O
// ports, which keep all eight bits and make no sound.
inline constexpr std::size_t kAddressableRegisters = 16;

enum Register : std::uint8_t {
    kToneFineA,
    kToneCoarseA,
    kToneFineB,
    kToneCoarseB,
    kToneFineC,
    kToneCoarseC,
    kNoisePeriod,
    kMixer,
    kVolumeA,
    kVolumeB,
    kVolumeC,
    kEnvelopeFine,
    kEnvelopeCoarse,
    kEnvelopeShape,
};

inline constexpr std::size_t kChannels = 3;

// Channel c's registers.
constexpr Register ToneFine(std::size_t channel) {
    return static_cast<Register>(kToneFineA + 2 * channel);
}
constexpr Register ToneCoarse(std::size_t channel) {
    return static_cast<Register>(kToneCoarseA + 2 * channel);
}
constexpr Register Volume(std::size_t channel) {
    return static_cast<Register>(kVolumeA + channel);
}

// The bits each register keeps; the chip ignores the rest. The mixer keeps
// all eight, its top two being the I/O ports' directions.
inline constexpr std::array<std::uint8_t, kRegisterCount> kWidthMask{
    0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
// In a volume register: the fixed volume, and the bit that lets the envelope
// set the level instead.
inline constexpr std::uint8_t kFixedVolume = 0x0F;
inline constexpr std::uint8_t kEnvelopeMode = 0x10;
// The longest periods the registers hold: 12 bits of tone, 5 of noise, 16 of
// envelope.
inline constexpr std::uint16_t kMaxTonePeriod = 0x0FFF;
inline constexpr std::uint8_t kMaxNoisePeriod = 0x1F;
inline constexpr std::uint16_t kMaxEnvelopePeriod = 0xFFFF;
// Mixer bits: set, they turn a channel's tone or noise off.
constexpr std::uint8_t ToneOff(std::size_t channel) {
    return static_cast<std::uint8_t>(1u << channel);
}
constexpr std::uint8_t NoiseOff(std::size_t channel) {
    return static_cast<std::uint8_t>(1u << (channel + 3));
}
// Every channel's tone and noise off.
inline constexpr std::uint8_t kMixerAllOff =
    static_cast<std::uint8_t>(ToneOff(0) | ToneOff(1) | ToneOff(2) | NoiseOff(0) | NoiseOff(1) | NoiseOff(2));

// R13 in a frame: the envelope shape was not written in this frame, so the
// envelope runs on (a write restarts it, whatever the value).
inline constexpr std::uint8_t kNoEnvelopeWrite = 0xFF;

inline constexpr int kFrameRate = 50;
// The ZX Spectrum's AY clock: what a tune that names none is taken to use.
inline constexpr std::uint32_t kDefaultClockHz = 1'773'400;

using Frame = std::array<std::uint8_t, kRegisterCount>;
// Longest tone periods, tone and noise off, volumes 0, envelope left alone.
inline constexpr Frame kSilenceFrame{0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                     0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00};

// On the line a frame is followed by these two bytes; there is no escaping,
// length or checksum.
inline constexpr std::array<std::uint8_t, 2> kTrailer{0x80, 0x7F};
inline constexpr std::size_t kPacketSize = kRegisterCount + kTrailer.size();
using Packet = std::array<std::uint8_t, kPacketSize>;

constexpr Packet PacketOf(const Frame& frame) {
    Packet packet{};
    for (std::size_t r = 0; r < kRegisterCount; ++r) {
        packet[r] = frame[r];
    }
    packet[kRegisterCount] = kTrailer[0];
    packet[kRegisterCount + 1] = kTrailer[1];
    return packet;
}

inline constexpr Packet kSilencePacket = PacketOf(kSilenceFrame);

} // namespace ay
