#pragma once

// What the player tests share: a fake view, the packets sent, temporary
// files and a player wired to them.

#include "player/player.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace player_test {

inline const std::string kLoadError = "message:Error access file: Cannot open file!";
// Written out here rather than taken from the product's constant.
inline const std::string kSilence("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);

using testsupport::TempDir;

// Bytes that differ from frame to frame, so a packet shows which frame it is.
inline std::string StreamBytes(std::size_t size, int seed = 3) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

inline std::string FramePacket(const std::string& bytes, int frame) {
    return bytes.substr(static_cast<std::size_t>(frame) * 14, 14) + "\x80\x7F";
}

// Which descriptors the process has open, and to what.
inline std::map<std::string, std::string> OpenDescriptors() {
    std::map<std::string, std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        open[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), ec).string();
    }
    return open;
}

class FakeView : public player::PlayerView {
public:
    void ShowMessage(const std::string& text) override {
        log.push_back("message:" + text);
        if (whileMessageUp) {
            whileMessageUp();
        }
    }
    void SetPlayStopEnabled(bool enabled) override { log.push_back(enabled ? "enabled:1" : "enabled:0"); }
    void SetProgress(int position) override { log.push_back("progress:" + std::to_string(position)); }
    void RepaintNow() override { log.push_back("repaint"); }
    void TuneEnded() override { log.push_back("ended"); }
    void PostToMain(std::function<void()> call) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(call));
    }

    // Runs the posted calls, as the main loop would.
    void RunPosted() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            calls.swap(posted_);
        }
        for (auto& call : calls) {
            call();
        }
    }

    // Main-thread calls in order.
    std::vector<std::string> log;
    std::function<void()> whileMessageUp;

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_; // guarded by mutex_
};

class SentPackets {
public:
    player::SendProc Proc() {
        return [this](std::string_view packet) {
            std::lock_guard lock(mutex_);
            packets_.emplace_back(packet);
        };
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(packets_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> packets_; // guarded by mutex_
};

class PlayerTest : public ::testing::Test {
protected:
    std::string LoadNew(const std::string& name, const std::string& bytes) {
        const std::string path = dir.Write(name, bytes);
        player.Load(path);
        return path;
    }
    void Forget() {
        view.log.clear();
        sent.Take();
        allocations.clear();
    }

    TempDir dir;
    FakeView view;
    SentPackets sent;
    std::vector<std::size_t> allocations;
    player::StreamAllocator allocate = player::ResizeStream;
    player::Player player{view, sent.Proc(), {}, [this](std::vector<std::uint8_t>& data, std::size_t n) {
                              allocations.push_back(n);
                              allocate(data, n);
                          }};
};

} // namespace player_test
