#include "chip/chip.h"
#include "chip/frame_renderer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using chip::Chip;
using chip::ChipType;
using chip::Settings;
using chip::Stereo;
using Writes = std::vector<std::pair<int, std::uint8_t>>;

constexpr double kClock = 1'773'400;

std::vector<float> Render(Chip& chip, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * chip.GetSettings().sampleRate);
    std::vector<float> out(frames * static_cast<std::size_t>(chip.Channels()));
    chip.Render(out);
    return out;
}

void Apply(Chip& chip, const Writes& writes) {
    for (const auto& [reg, value] : writes) {
        chip.Write(reg, value);
    }
}

// Root mean square of one channel over [from, to) seconds.
double Rms(const std::vector<float>& s, int channels, int channel, double rate, double from, double to) {
    double sum = 0;
    std::size_t n = 0;
    for (auto i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate); ++i) {
        const double v = s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
        sum += v * v;
        ++n;
    }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

// Frequency from the first to the last rising zero crossing after `from`
// seconds, crossings placed by linear interpolation (mono). A crossing counts
// only after the signal has been well below zero, so ripple on a slope does
// not count twice.
double PitchHz(const std::vector<float>& s, double rate, double from) {
    const auto begin = static_cast<std::size_t>(from * rate) + 1;
    double sum = 0;
    for (std::size_t i = begin; i < s.size(); ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    const double hysteresis = 0.3 * std::sqrt(sum / static_cast<double>(s.size() - begin));
    double first = -1;
    double last = -1;
    int crossings = 0;
    bool armed = false;
    for (std::size_t i = begin; i < s.size(); ++i) {
        armed = armed || s[i] < -hysteresis;
        if (armed && s[i - 1] < 0 && s[i] >= 0) {
            const double at = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0) {
                first = at;
            }
            last = at;
            ++crossings;
            armed = false;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

// Channel A's tone at full volume, everything else off.
Writes ToneA(unsigned period, std::uint8_t volume = 15) {
    return {{0, static_cast<std::uint8_t>(period & 0xFF)},
            {1, static_cast<std::uint8_t>(period >> 8)},
            {7, 0x3E},
            {8, volume}};
}

struct PitchCase {
    std::string name;
    Writes writes;
    double expectedHz;
    std::uint32_t rate;
};

class Pitch : public testing::TestWithParam<std::pair<ChipType, PitchCase>> {};

TEST_P(Pitch, FollowsTheClock) {
    const auto& [type, c] = GetParam();
    Chip chip({type, static_cast<std::uint32_t>(kClock), c.rate, Stereo::Mono});
    Apply(chip, c.writes);
    const auto samples = Render(chip, 1.5);
    EXPECT_NEAR(PitchHz(samples, c.rate, 0.3), c.expectedHz, c.expectedHz * 0.005);
}

std::vector<std::pair<ChipType, PitchCase>> PitchCases() {
    const std::vector<PitchCase> cases = {
        {"tone_period_10", ToneA(10), kClock / (16 * 10), 44'100},
        {"tone_period_284", ToneA(284), kClock / (16 * 284), 44'100},
        {"tone_period_4000", ToneA(4000), kClock / (16 * 4000), 44'100},
        {"tone_period_284_at_48000", ToneA(284), kClock / (16 * 284), 48'000},
        {"tone_period_30_at_22050", ToneA(30), kClock / (16 * 30), 22'050},
        {"saw_envelope_period_10", {{7, 0x3F}, {8, 0x10}, {11, 10}, {13, 0x08}}, kClock / (256 * 10), 44'100},
        {"saw_up_envelope_period_100",
         {{7, 0x3F}, {8, 0x10}, {11, 100}, {13, 0x0C}},
         kClock / (256 * 100),
         44'100},
        {"triangle_envelope_period_10",
         {{7, 0x3F}, {8, 0x10}, {11, 10}, {13, 0x0A}},
         kClock / (512 * 10),
         44'100},
    };
    std::vector<std::pair<ChipType, PitchCase>> all;
    for (const ChipType type : {ChipType::Ay, ChipType::Ym}) {
        for (const auto& c : cases) {
            all.emplace_back(type, c);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Chip, Pitch, testing::ValuesIn(PitchCases()), [](const auto& info) {
    return std::string(info.param.first == ChipType::Ay ? "ay_" : "ym_") + info.param.second.name;
});

class ChipTypes : public testing::TestWithParam<ChipType> {};

double FullToneRms(ChipType type) {
    Chip chip({type, static_cast<std::uint32_t>(kClock), 44'100, Stereo::Mono});
    Apply(chip, ToneA(1600));
    return Rms(Render(chip, 0.3), 1, 0, 44'100, 0.2, 0.3);
}

TEST_P(ChipTypes, OneShotEnvelopesEndAtTheirLevel) {
    const double full = FullToneRms(GetParam());
    // Shapes that run once: those ending high hold the top level, as loud as
    // volume 15; the others fall silent.
    // clang-format off
    const std::vector<std::pair<std::uint8_t, bool>> shapes = {
        {0, false},
        {1, false},
        {2, false},
        {3, false},
        {4, false},
        {5, false},
        {6, false},
        {7, false},
        {9, false},
        {11, true},
        {13, true},
        {15, false},
    };
    // clang-format on
    for (const auto& [shape, high] : shapes) {
        Chip chip({GetParam(), static_cast<std::uint32_t>(kClock), 44'100, Stereo::Mono});
        Writes writes = ToneA(1600, 0x10);
        writes.push_back({11, 1});
        writes.push_back({13, shape});
        Apply(chip, writes);
        const double rms = Rms(Render(chip, 0.3), 1, 0, 44'100, 0.2, 0.3);
        if (high) {
            EXPECT_NEAR(rms, full, full * 0.02) << "shape " << int{shape};
        } else {
            EXPECT_LT(rms, full * 1e-4) << "shape " << int{shape};
        }
    }
}

TEST_P(ChipTypes, EnvelopeRestartsOnAWriteToR13ButNotOnNoWrite) {
    const double full = FullToneRms(GetParam());
    for (const auto& [r13, restarts] :
         std::vector<std::pair<std::uint8_t, bool>>{{0x00, true}, {0xFF, false}}) {
        Chip chip({GetParam(), static_cast<std::uint32_t>(kClock), 44'100, Stereo::Mono});
        // A slow fall (period 3000: 0.43 s) that is over after 0.6 s.
        std::array<std::uint8_t, chip::kRegisterCount> frame{0x40, 0x06, 0, 0, 0,    0,    0,
                                                             0x3E, 0x10, 0, 0, 0xB8, 0x0B, 0x00};
        chip.WriteFrame(frame);
        const double before = Rms(Render(chip, 0.6), 1, 0, 44'100, 0.5, 0.6);
        frame[13] = r13;
        chip.WriteFrame(frame);
        const double after = Rms(Render(chip, 0.05), 1, 0, 44'100, 0.0, 0.05);
        EXPECT_LT(before, full * 1e-3);
        if (restarts) {
            EXPECT_GT(after, full * 0.5) << "R13 " << int{r13};
        } else {
            EXPECT_LT(after, full * 1e-3) << "R13 " << int{r13};
        }
    }
}

TEST_P(ChipTypes, LevelRisesWithTheVolumeRegister) {
    double previous = 0;
    for (int volume = 0; volume < 16; ++volume) {
        Chip chip({GetParam(), static_cast<std::uint32_t>(kClock), 44'100, Stereo::Mono});
        Apply(chip, ToneA(400, static_cast<std::uint8_t>(volume)));
        const double rms = Rms(Render(chip, 0.2), 1, 0, 44'100, 0.1, 0.2);
        if (volume == 0) {
            EXPECT_LT(rms, 1e-6);
        } else {
            EXPECT_GT(rms, previous * 1.05) << "volume " << volume;
        }
        previous = rms;
    }
}

TEST_P(ChipTypes, VolumeWritesWithToneAndNoiseOffPlayAsSamples) {
    const double full = FullToneRms(GetParam());
    Chip chip({GetParam(), static_cast<std::uint32_t>(kClock), 44'100, Stereo::Mono});
    chip.Write(7, 0x3F);
    std::vector<float> samples;
    // A 500 Hz square wave written one volume at a time.
    for (int half = 0; half < 200; ++half) {
        chip.Write(8, half % 2 == 0 ? 15 : 0);
        std::vector<float> part(44);
        chip.Render(part);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    EXPECT_GT(Rms(samples, 1, 0, 44'100, 0.1, 0.19), full * 0.8);
}

TEST_P(ChipTypes, NoEnergyFromTonesAboveNyquist) {
    const double full = FullToneRms(GetParam());
    // Periods 1 to 3 are 110.8, 55.4 and 36.9 kHz; the filter stops 70 dB
    // from 0.6 of the output rate on.
    for (const unsigned period : {1u, 2u, 3u}) {
        Chip chip({GetParam(), static_cast<std::uint32_t>(kClock), 44'100, Stereo::Mono});
        Apply(chip, ToneA(period));
        EXPECT_LT(Rms(Render(chip, 0.3), 1, 0, 44'100, 0.1, 0.3), full * 1e-3) << "period " << period;
    }
}

TEST_P(ChipTypes, OutputHasNoDcOffset) {
    Chip chip({GetParam(), static_cast<std::uint32_t>(kClock), 44'100, Stereo::Abc});
    // A tone, noise, and a channel held at a constant level.
    Apply(chip, {{0, 0x1C}, {1, 1}, {6, 8}, {7, 0x1C}, {8, 15}, {9, 15}, {10, 15}});
    const auto samples = Render(chip, 2.0);
    for (int side = 0; side < 2; ++side) {
        double sum = 0;
        for (std::size_t i = 44'100; i < 88'200; ++i) {
            sum += samples[2 * i + static_cast<std::size_t>(side)];
        }
        EXPECT_LT(std::abs(sum / 44'100), 1e-3) << "side " << side;
    }
}

INSTANTIATE_TEST_SUITE_P(Chip, ChipTypes, testing::Values(ChipType::Ay, ChipType::Ym),
                         [](const auto& info) { return info.param == ChipType::Ay ? "ay" : "ym"; });

TEST(Chip, EachChannelLandsOnItsSide) {
    enum Side { Left, Centre, Right };
    struct Case {
        Stereo stereo;
        int channel;
        Side side;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {Stereo::Abc, 0, Left},
        {Stereo::Abc, 1, Centre},
        {Stereo::Abc, 2, Right},
        {Stereo::Acb, 0, Left},
        {Stereo::Acb, 1, Right},
        {Stereo::Acb, 2, Centre},
    };
    // clang-format on
    for (const auto& c : cases) {
        Chip chip({ChipType::Ay, static_cast<std::uint32_t>(kClock), 44'100, c.stereo});
        chip.Write(2 * c.channel, 0x90);
        chip.Write(2 * c.channel + 1, 1);
        chip.Write(7, static_cast<std::uint8_t>(0x3F & ~(1 << c.channel)));
        chip.Write(8 + c.channel, 15);
        const auto samples = Render(chip, 0.3);
        const double left = Rms(samples, 2, 0, 44'100, 0.1, 0.3);
        const double right = Rms(samples, 2, 1, 44'100, 0.1, 0.3);
        const std::string what =
            std::string(c.stereo == Stereo::Abc ? "ABC" : "ACB") + " channel " + std::to_string(c.channel);
        ASSERT_GT(left + right, 0.01) << what;
        switch (c.side) {
        case Left:
            EXPECT_GT(left, 2 * right) << what;
            break;
        case Right:
            EXPECT_GT(right, 2 * left) << what;
            break;
        case Centre:
            EXPECT_NEAR(left, right, left * 0.01) << what;
            break;
        }
    }
}

TEST(NoiseLfsr, RepeatsAfter131071Steps) {
    chip::NoiseLfsr lfsr;
    const std::uint32_t start = lfsr.State();
    std::uint32_t steps = 0;
    std::uint32_t ones = 0;
    do {
        lfsr.Step();
        ones += lfsr.Output();
        ++steps;
    } while (lfsr.State() != start && steps < 200'000);
    EXPECT_EQ(steps, 131'071u);
    // A maximal-length sequence: one more 1 than 0s.
    EXPECT_EQ(ones, 65'536u);
}

TEST(FrameRenderer, FramesTakeWholeSamplesAndKeepTheTempo) {
    const std::array<std::uint8_t, chip::kRegisterCount> frame{};
    for (const std::uint32_t rate : {44'100u, 11'025u, 48'000u, 22'050u}) {
        for (const Stereo stereo : {Stereo::Mono, Stereo::Abc}) {
            chip::FrameRenderer renderer({ChipType::Ay, static_cast<std::uint32_t>(kClock), rate, stereo});
            const std::size_t channels = stereo == Stereo::Mono ? 1 : 2;
            std::size_t total = 0;
            for (int f = 1; f <= 101; ++f) {
                total += renderer.Render(frame).size();
                ASSERT_EQ(total, f * std::size_t{rate} / 50 * channels) << rate << " Hz, frame " << f;
            }
        }
    }
}

} // namespace
