#pragma once

// What the tracker module tests share: the registers they watch, a
// register's values over time, the frames or the error a reader answers
// with, and the shapes of their tables of cases.

#include "ay/registers.h"
#include "tunes/tune.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace module_test {

using tunes::Frame;

inline int ToneA(const Frame& f) {
    return f[ay::kToneFineA] | f[ay::kToneCoarseA] << 8;
}
inline int AmplitudeA(const Frame& f) {
    return f[ay::Volume(0)];
}
inline int AmplitudeB(const Frame& f) {
    return f[ay::Volume(1)];
}
inline int NoisePeriod(const Frame& f) {
    return f[ay::kNoisePeriod];
}
inline int Mixer(const Frame& f) {
    return f[ay::kMixer];
}
inline int EnvelopePeriod(const Frame& f) {
    return f[ay::kEnvelopeFine] | f[ay::kEnvelopeCoarse] << 8;
}
// Some players only ever set the envelope period's low byte.
inline int EnvelopeLow(const Frame& f) {
    return f[ay::kEnvelopeFine];
}
// The shape, or ay::kNoEnvelopeWrite in a frame that does not restart the
// envelope.
inline int ShapeWritten(const Frame& f) {
    return f[ay::kEnvelopeShape];
}

using FrameValue = int (*)(const Frame&);

// One value of every frame, so a case states a register's whole course.
inline std::vector<int> Column(const std::vector<Frame>& frames, FrameValue value) {
    std::vector<int> column;
    for (const auto& f : frames) {
        column.push_back(value(f));
    }
    return column;
}

// The same for the first `count` frames only, when what follows is of no
// interest to the case.
inline std::vector<int> Column(const std::vector<Frame>& frames, FrameValue value, std::size_t count) {
    std::vector<int> column;
    for (std::size_t i = 0; i < std::min(count, frames.size()); ++i) {
        column.push_back(value(frames[i]));
    }
    return column;
}

// Whether a reader played what it was given; when it did not, the failure
// says why.
inline ::testing::AssertionResult HasTune(const std::optional<tunes::ReadResult>& result) {
    if (result && result->tune) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (result ? result->error : "not recognised");
}

// The frames a reader made; a refusal fails the test and leaves none, so the
// checks that follow fail on sizes rather than crash.
inline std::vector<Frame> FramesIn(const std::optional<tunes::ReadResult>& result) {
    const auto played = HasTune(result);
    if (!played) {
        ADD_FAILURE() << played.message();
        return {};
    }
    return result->tune->frames;
}

// Why a reader would not play the bytes: its error, "not recognised", or
// nothing when it played them.
inline std::string ErrorIn(const std::optional<tunes::ReadResult>& result) {
    if (!result) {
        return "not recognised";
    }
    return result->tune ? std::string{} : result->error;
}

// Cases change one thing of a module in passing. Where a writer keeps the
// samples and ornaments under the numbers the patterns use, the one a case
// plays is number 1.
template <typename Module> using SampleOf = std::remove_cvref_t<decltype(std::declval<Module&>().samples[1])>;
template <typename Module>
using OrnamentOf = std::remove_cvref_t<decltype(std::declval<Module&>().ornaments[1])>;

template <typename Module> Module WithSample(Module module, SampleOf<Module> sample) {
    module.samples[1] = std::move(sample);
    return module;
}

template <typename Module> Module WithOrnament(Module module, OrnamentOf<Module> ornament) {
    module.ornaments[1] = std::move(ornament);
    return module;
}

template <typename Module> Module WithDelay(Module module, std::uint8_t delay) {
    module.delay = delay;
    return module;
}

// A module and the course of one register it must give.
template <typename Module> struct FramesCase {
    const char* name;
    Module module;
    FrameValue value;
    std::vector<int> expected;
};

// A damaged file and the words its error must hold.
struct DamageCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error; // empty: the bytes are not taken for a module
};

template <typename Case>
concept NamedCase = requires(const Case& c) {
    { c.name } -> std::convertible_to<const char*>;
};

// Failures name the case instead of dumping its bytes; test files bring it
// next to their own cases with a using-declaration.
template <NamedCase Case> void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

} // namespace module_test
