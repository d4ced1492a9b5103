#include "apps/cli/chip_options.h"

#include <charconv>

namespace cli {
namespace {

std::optional<std::uint32_t> Number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string Range(std::string_view option, std::uint32_t low, std::uint32_t high) {
    return std::string(option) + " takes a number of Hz from " + std::to_string(low) + " to " +
           std::to_string(high);
}

} // namespace

std::string ParseClock(std::string_view value, std::uint32_t& hz) {
    const auto number = Number(value);
    if (!number || *number < chip::kMinClockHz || *number > chip::kMaxClockHz) {
        return "--clock takes a whole number of Hz from " + std::to_string(chip::kMinClockHz) + " to " +
               std::to_string(chip::kMaxClockHz) + ", not '" + std::string(value) + "'";
    }
    hz = *number;
    return {};
}

std::optional<std::string> ApplyChipOption(std::string_view option, std::string_view value,
                                           chip::Settings& settings) {
    if (option == "--chip") {
        if (value == "ay") {
            settings.type = chip::ChipType::Ay;
        } else if (value == "ym") {
            settings.type = chip::ChipType::Ym;
        } else {
            return "--chip takes ay or ym";
        }
        return std::string();
    }
    if (option == "--stereo") {
        if (value == "abc") {
            settings.stereo = chip::Stereo::Abc;
        } else if (value == "acb") {
            settings.stereo = chip::Stereo::Acb;
        } else if (value == "mono") {
            settings.stereo = chip::Stereo::Mono;
        } else {
            return "--stereo takes abc, acb or mono";
        }
        return std::string();
    }
    if (option == "--clock") {
        return ParseClock(value, settings.clockHz);
    }
    if (option == "--rate") {
        const auto hz = Number(value);
        if (!hz || *hz < chip::kMinSampleRate || *hz > chip::kMaxSampleRate) {
            return Range(option, chip::kMinSampleRate, chip::kMaxSampleRate);
        }
        settings.sampleRate = *hz;
        return std::string();
    }
    return std::nullopt;
}

} // namespace cli
