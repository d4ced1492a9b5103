// Runs the frame clock for --ticks ticks, then a plain sleep_for(20 ms) loop
// doing the same work, and prints how closely each keeps the 20 ms grid.
// --load keeps every core busy during both runs.

#include "player/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::milliseconds(20);

struct Options {
    int ticks = 1000;
    bool load = false;
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--load") {
            options.load = true;
        } else if (arg == "--ticks" && i + 1 < argc) {
            options.ticks = std::atoi(argv[++i]);
        } else if (arg.rfind("--ticks=", 0) == 0) {
            options.ticks = std::atoi(arg.c_str() + std::strlen("--ticks="));
        } else {
            return false;
        }
    }
    return options.ticks >= 2;
}

class SinkView : public player::PlayerView {
public:
    void ShowMessage(const std::string& text) override { std::cerr << "message: " << text << '\n'; }
    void SetPlayStopEnabled(bool) override {}
    void SetProgress(int) override {}
    void RepaintNow() override {}
    void PostToMain(std::function<void()>) override {}
};

// When each packet was handed to Send, for the first `ticks` packets.
class Stamps {
public:
    explicit Stamps(int ticks) : at_(static_cast<std::size_t>(ticks)) {}

    player::SendProc Proc() {
        return [this](std::string_view) {
            const auto now = Clock::now();
            const std::size_t index = count_.load();
            if (index >= at_.size()) {
                return;
            }
            if (index == 0) {
                int policy = 0;
                sched_param param{};
                realtime_ =
                    ::pthread_getschedparam(::pthread_self(), &policy, &param) == 0 && policy == SCHED_FIFO;
            }
            at_[index] = now;
            count_.store(index + 1);
            if (index + 1 == at_.size()) {
                std::lock_guard lock(mutex_);
                done_ = true;
                finished_.notify_all();
            }
        };
    }

    void WaitUntilFull() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }

    [[nodiscard]] const std::vector<Clock::time_point>& At() const { return at_; }
    [[nodiscard]] bool Realtime() const { return realtime_; }

private:
    // Written by the sending thread before count_ moves on; read once full.
    std::vector<Clock::time_point> at_;
    bool realtime_ = false;
    std::atomic<std::size_t> count_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false; // guarded by mutex_
};

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Tick i is due one period after the one before, the first one period after
// start.
void Report(const std::string& prefix, Clock::time_point start, const std::vector<Clock::time_point>& at) {
    std::vector<double> deviation;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto due = start + static_cast<long>(i + 1) * kPeriod;
        deviation.push_back(Micros(at[i] - due));
    }
    const double drift = deviation.back();
    for (double& d : deviation) {
        d = std::fabs(d);
    }
    std::sort(deviation.begin(), deviation.end());
    const auto rank = [&](double p) {
        const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(deviation.size()))) - 1;
        return deviation[std::min(index, deviation.size() - 1)];
    };
    std::printf("%sticks: %zu\n", prefix.c_str(), at.size());
    std::printf("%speriod_mean_us: %.3f\n", prefix.c_str(),
                Micros(at.back() - at.front()) / static_cast<double>(at.size() - 1));
    std::printf("%sdev_p50_us: %.1f\n", prefix.c_str(), rank(0.50));
    std::printf("%sdev_p99_us: %.1f\n", prefix.c_str(), rank(0.99));
    std::printf("%sdev_max_us: %.1f\n", prefix.c_str(), deviation.back());
    std::printf("%sdrift_us: %.1f\n", prefix.c_str(), drift);
    // Whole periods the run fell behind the grid: deadlines the clock
    // skipped, or time the naive loop lost.
    const double periods = Micros(at.back() - at.front()) / Micros(kPeriod);
    std::printf("%smissed_deadlines: %.0f\n", prefix.c_str(),
                std::max(0.0, std::round(periods) - static_cast<double>(at.size() - 1)));
}

// Spinning threads at normal priority on every core.
class BusyCores {
public:
    explicit BusyCores(bool on) {
        const unsigned cores = on ? std::max(1U, std::thread::hardware_concurrency()) : 0U;
        for (unsigned i = 0; i < cores; ++i) {
            threads_.emplace_back([this] {
                unsigned long x = 1;
                while (!stop_.load(std::memory_order_relaxed)) {
                    x = x * 6364136223846793005UL + 1442695040888963407UL;
                }
                sink_.fetch_add(x, std::memory_order_relaxed);
            });
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    BusyCores(BusyCores&&) = delete;
    BusyCores& operator=(BusyCores&&) = delete;
    ~BusyCores() {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> sink_{0};
    std::vector<std::thread> threads_;
};

// Real-time priority for the calling thread while it lives, when permitted.
class RealtimeWhile {
public:
    RealtimeWhile() {
        sched_param param{};
        param.sched_priority = 10;
        raised_ = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
    }
    RealtimeWhile(const RealtimeWhile&) = delete;
    RealtimeWhile& operator=(const RealtimeWhile&) = delete;
    RealtimeWhile(RealtimeWhile&&) = delete;
    RealtimeWhile& operator=(RealtimeWhile&&) = delete;
    ~RealtimeWhile() {
        if (raised_) {
            const sched_param normal{};
            ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
        }
    }

private:
    bool raised_ = false;
};

class StreamFile {
public:
    StreamFile() {
        std::string dir = (std::filesystem::temp_directory_path() / "pyxton-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = dir;
        std::ofstream out(Path(), std::ios::binary);
        for (int i = 0; i < 100 * player::FrameSize; ++i) {
            out.put(static_cast<char>(i % 251));
        }
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    StreamFile(StreamFile&&) = delete;
    StreamFile& operator=(StreamFile&&) = delete;
    ~StreamFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    [[nodiscard]] std::string Path() const { return (dir_ / "bench.ayr").string(); }

private:
    std::filesystem::path dir_;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::cerr << "usage: frame_clock_bench [--ticks N] [--load]\n";
        return 2;
    }
    const StreamFile file;
    SinkView view;
    const BusyCores busy(options.load);

    Stamps clocked(options.ticks);
    Clock::time_point clockedStart;
    {
        player::Player player(view, clocked.Proc());
        player.Load(file.Path());
        player.PortOpen = true;
        {
            // The grid starts inside StartClock; with every core busy this
            // thread could otherwise lose a time slice between the two.
            const RealtimeWhile starting;
            clockedStart = Clock::now();
            player.StartClock();
        }
        if (player.TimerId() == 0) {
            return 1;
        }
        clocked.WaitUntilFull();
        player.StopClock();
    }

    Stamps naive(options.ticks);
    const player::ClockBackend none{[](std::chrono::nanoseconds, std::function<void()>) { return 0U; },
                                    [](platform::TimerId) {}};
    player::Player player(view, naive.Proc(), none);
    player.Load(file.Path());
    player.PortOpen = true;
    const Clock::time_point naiveStart = Clock::now();
    for (int i = 0; i < options.ticks; ++i) {
        std::this_thread::sleep_for(kPeriod);
        player.TimerTick();
    }

    std::printf("realtime: %d\n", clocked.Realtime() ? 1 : 0);
    Report("", clockedStart, clocked.At());
    Report("naive_", naiveStart, naive.At());
    return 0;
}
