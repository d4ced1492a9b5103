// Plays the device on a pseudo-terminal while a real Pyxton program plays a
// stream, and prints how the packets arrive at the device end: first with
// the machine otherwise idle, then with every core kept busy.
//
//   device_timing_bench [--program pyxton|pyxton-play] [--binary PATH]
//                       [--seconds N] [--phases idle,load] [--channels]
//                       [-- PROGRAM-OPTIONS]
// --channels opens the window's channel view before measuring.
//
// Per phase, prefixed idle_ or load_:
//   period_mean_us   the time per tick, as the slope of a line fitted through
//                    the arrivals against their tick numbers
//   dev_p50_us, dev_p99_us, dev_max_us
//                    how far packets arrive from the 20 ms grid, around the
//                    phase's usual delay from tick to device (its median)
//   drift_us         how far the arrivals moved off the grid between the
//                    phase's first second and its last (medians of each)
//   frames_received, frames_in_order
//                    frames read, and those that follow the one before in the
//                    stream's order (1, 2, ..., N-1, 1, ...)
// and the same names prefixed idle_bare_ or load_bare_ for packets that a
// small process of the bench's own writes to another pty meanwhile, one
// sleep to each deadline of the same 20 ms grid at the program clock's
// priority: what the kernel alone adds on the way. It runs in a process of
// its own, away from the busy threads, so that it pays what any process pays
// to be woken, as the program does.
// The window (the default) runs as the fault tests run it (Xvfb, a private
// mount namespace that lists the pty as its one serial port, xdotool), so it
// needs root; pyxton-play is simply given the pty with --port. Anything after
// "--" goes to pyxton-play's command line.
//
// The Windows build of pyxton-play runs under Wine with
//   --binary pyxton-play.exe --wine RUNNER --wine-port COM7 --wine-port-link LINK
// where RUNNER starts a Windows program (tests/windows/wine_run.sh) and Wine
// maps the COM port onto LINK, which is pointed at the pty here; only inside
// scripts/windows.sh's namespace and Wine prefix.

#include "bench/bench_support.h"
#include "tests/support/app_harness.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::AppHarness;
using testsupport::Arrival;
using testsupport::DeviceEnd;
using testsupport::HarnessClock;
using namespace std::chrono_literals;

constexpr auto kPeriod = 20ms;
constexpr int kFrameSize = 14;

struct Options {
    int seconds = 60;
    std::string program = "pyxton";
    std::string binary;
    std::vector<std::string> phases{"idle", "load"};
    std::vector<std::string> programOptions;
    bool channelView = false; // the window with its channel view open
    std::string wine;         // the Wine runner, for a Windows build
    std::string winePort;
    std::string winePortLink;
};

std::string ThisProgram() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("device_timing_bench") : self.string();
}

// Where the build puts the program, beside bench/.
std::string BesideThisProgram(const std::string& program) {
    const std::filesystem::path self = ThisProgram();
    return (self.parent_path().parent_path() / "apps" / program / program).string();
}

std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            options.programOptions.assign(argv + i + 1, argv + argc);
            break;
        }
        const auto value = [&](const char* name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (arg == name && i + 1 < argc) {
                return std::string(argv[++i]);
            }
            if (arg.starts_with(prefix)) {
                return arg.substr(prefix.size());
            }
            return std::nullopt;
        };
        if (const auto name = value("--program")) {
            options.program = *name;
        } else if (const auto v = value("--seconds")) {
            options.seconds = std::atoi(v->c_str());
        } else if (const auto b = value("--binary")) {
            options.binary = *b;
        } else if (const auto w = value("--wine")) {
            options.wine = *w;
        } else if (const auto w = value("--wine-port")) {
            options.winePort = *w;
        } else if (const auto w = value("--wine-port-link")) {
            options.winePortLink = *w;
        } else if (arg == "--channels") {
            options.channelView = true;
        } else if (const auto p = value("--phases")) {
            options.phases.clear();
            for (std::size_t at = 0; at <= p->size();) {
                const std::size_t end = std::min(p->find(',', at), p->size());
                options.phases.push_back(p->substr(at, end - at));
                at = end + 1;
            }
        } else {
            return std::nullopt;
        }
    }
    const bool known = std::all_of(options.phases.begin(), options.phases.end(),
                                   [](const std::string& p) { return p == "idle" || p == "load"; });
    if (options.seconds < 2 || options.phases.empty() || !known ||
        (options.program != "pyxton" && options.program != "pyxton-play") ||
        (!options.programOptions.empty() && options.program != "pyxton-play") ||
        (!options.wine.empty() &&
         (options.program != "pyxton-play" || options.winePort.empty() || options.winePortLink.empty()))) {
        return std::nullopt;
    }
    if (options.binary.empty()) {
        options.binary = BesideThisProgram(options.program);
    }
    return options;
}

// Frame f carries its number in its first two register bytes.
std::string FrameBytes(int f) {
    std::string bytes;
    bytes += static_cast<char>(f & 0xFF);
    bytes += static_cast<char>((f >> 8) & 0xFF);
    for (int reg = 2; reg < kFrameSize; ++reg) {
        bytes += static_cast<char>((f * 31 + reg * 7 + 1) & 0xFF);
    }
    return bytes;
}

std::optional<int> FrameOf(const std::string& packet) {
    if (packet.size() != 16 || !packet.ends_with("\x80\x7F")) {
        return std::nullopt;
    }
    const int f = static_cast<unsigned char>(packet[0]) | (static_cast<unsigned char>(packet[1]) << 8);
    if (packet.substr(0, kFrameSize) != FrameBytes(f)) {
        return std::nullopt;
    }
    return f;
}

double Micros(HarnessClock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Report(const std::string& prefix, const std::vector<Arrival>& arrivals, int frames) {
    // Tick numbers from frame numbers: frame N-1 is followed by frame 1.
    std::vector<std::pair<long, HarnessClock::time_point>> ticks;
    std::size_t inOrder = 0;
    std::size_t received = 0;
    std::optional<int> last;
    long wraps = 0;
    for (const Arrival& a : arrivals) {
        const auto f = FrameOf(a.bytes);
        if (!f) {
            continue;
        }
        ++received;
        if (last && *f < *last) {
            ++wraps;
        }
        const bool follows = !last || *f == *last + 1 || (*last == frames - 1 && *f == 1);
        inOrder += follows ? 1 : 0;
        last = f;
        ticks.emplace_back(wraps * (frames - 1) + *f, a.at);
    }
    bench::Print(prefix + "frames_received", received);
    bench::Print(prefix + "frames_in_order", inOrder);
    if (ticks.size() < 2) {
        return;
    }
    // Offsets from the 20 ms grid laid from the first packet.
    const auto [firstTick, firstAt] = ticks.front();
    std::vector<double> x;
    std::vector<double> offset;
    for (const auto& [tick, at] : ticks) {
        x.push_back(static_cast<double>(tick - firstTick));
        offset.push_back(Micros(at - firstAt) - x.back() * Micros(kPeriod));
    }
    // The period as the slope of a line fitted through all arrivals, which
    // one late packet at either end does not move.
    double meanX = 0;
    double meanY = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        meanX += x[i];
        meanY += offset[i];
    }
    meanX /= static_cast<double>(x.size());
    meanY /= static_cast<double>(x.size());
    double sxy = 0;
    double sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - meanX) * (offset[i] - meanY);
        sxx += (x[i] - meanX) * (x[i] - meanX);
    }
    const double period = Micros(kPeriod) + (sxx > 0 ? sxy / sxx : 0);

    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double typical = median(offset);
    std::vector<double> deviation;
    for (double o : offset) {
        deviation.push_back(std::fabs(o - typical));
    }
    const double p50 = bench::Percentile(deviation, 0.50);
    const double p99 = bench::Percentile(deviation, 0.99);
    // How far the arrivals moved off the grid from the first second to the last.
    const auto second = static_cast<std::ptrdiff_t>(std::min<std::size_t>(50, offset.size()));
    const double drift =
        median({offset.end() - second, offset.end()}) - median({offset.begin(), offset.begin() + second});

    bench::Print(prefix + "period_mean_us", period, 3);
    bench::Print(prefix + "dev_p50_us", p50);
    bench::Print(prefix + "dev_p99_us", p99);
    bench::Print(prefix + "dev_max_us", deviation.back());
    bench::Print(prefix + "drift_us", drift);
}

// The bare writer: one packet every 20 ms on absolute deadlines to the pty
// named, at the program clock's real-time priority, for the given time.
int BareWriter(const std::string& slaveName, int milliseconds, int frames) {
    bench::SetRealtime(10);
    const testsupport::HarnessFd slave(::open(slaveName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (slave.get() < 0 || frames < 2) {
        return 1;
    }
    auto due = HarnessClock::now();
    const auto end = due + std::chrono::milliseconds(milliseconds);
    for (int f = 1; due < end; f = f % (frames - 1) + 1) {
        due += kPeriod;
        std::this_thread::sleep_until(due);
        const std::string packet = FrameBytes(f) + "\x80\x7F";
        (void)!::write(slave.get(), packet.data(), packet.size());
    }
    return 0;
}

// The same line without the program: the bare writer in a small process of
// its own writes to another pty while a thread of the bench reads it, at the
// same time as the program is measured.
class BareLine {
public:
    BareLine(std::chrono::seconds span, int frames)
        : writer_({{ThisProgram(), "--bare-writer", device_.SlaveName(),
                    std::to_string(std::chrono::milliseconds(span + 1s).count()), std::to_string(frames)},
                   {},
                   "/dev/null"}),
          reader_([this, span] {
              bench::SetRealtime(5);
              device_.ReadPacketsFor(1s);
              arrivals_ = device_.ReadPacketsFor(span);
          }) {}
    BareLine(const BareLine&) = delete;
    BareLine& operator=(const BareLine&) = delete;
    BareLine(BareLine&&) = delete;
    BareLine& operator=(BareLine&&) = delete;
    ~BareLine() { Join(); }

    // The arrivals, once the reader is done.
    const std::vector<Arrival>& Arrivals() {
        Join();
        return arrivals_;
    }

private:
    void Join() {
        if (reader_.joinable()) {
            reader_.join();
        }
        writer_.Wait(HarnessClock::now() + 10s);
    }

    DeviceEnd device_;
    testsupport::ChildProcess writer_;
    std::vector<Arrival> arrivals_; // the reader's until it is joined
    std::thread reader_;
};

// The device end reads at real-time priority where permitted, below the
// program's clock, so the figures show the program rather than the reader.
// The system's one-minute load average: how busy the machine was besides.
double LoadAverage() {
    double loads[1] = {0};
    return ::getloadavg(loads, 1) == 1 ? loads[0] : -1;
}

bool ReadAtRealtimePriority() {
    return bench::SetRealtime(5);
}

} // namespace

// A stream long enough that it does not start over during the run; frame f
// carries its number.
int WriteStream(const std::filesystem::path& path, const Options& options) {
    const int frames = std::min(60000, static_cast<int>(options.phases.size()) * (options.seconds + 10) * 50);
    std::ofstream out(path, std::ios::binary);
    for (int f = 0; f < frames; ++f) {
        out << FrameBytes(f);
    }
    return frames;
}

// Wine takes some seconds to start a program.
bool FramesFlow(DeviceEnd& device) {
    return !device
                .ReadPackets(HarnessClock::now() + 60s,
                             [](const auto& p) { return !p.empty() && FrameOf(p.back().bytes).has_value(); })
                .empty();
}

// The window, its port opened and the stream loaded with its own buttons.
std::optional<std::string> StartWindow(AppHarness& app, DeviceEnd& device, const Options& options,
                                       int& frames) {
    if (const auto failed = app.Start(device.SlaveName())) {
        return failed;
    }
    if (!app.Click(AppHarness::Button::Open) ||
        device.ReadPackets(HarnessClock::now() + 20s, [](const auto& p) { return !p.empty(); }).empty()) {
        return "nothing on the line after Open";
    }
    frames = WriteStream(app.Files() / "timing.ayr", options);
    if (app.ChooseFile("timing.ayr") != AppHarness::DialogEnd::Accepted || !FramesFlow(device)) {
        return "no frames on the line after the load";
    }
    if (options.channelView) {
        // The view makes the window taller; its height tells it is open.
        const auto grown = [&app] {
            return app.X({"xdotool", "getwindowgeometry", app.MainWindow()}).output.find("x242") !=
                   std::string::npos;
        };
        bool open = app.PressKey("v");
        for (const auto until = HarnessClock::now() + 10s; open && !grown() && HarnessClock::now() < until;) {
            std::this_thread::sleep_for(100ms);
        }
        if (!open || !grown()) {
            return "the channel view did not open";
        }
    }
    return std::nullopt;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--bare-writer") {
        return BareWriter(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    const auto options = Parse(argc, argv);
    if (!options) {
        std::cerr
            << "usage: device_timing_bench [--program pyxton|pyxton-play] [--binary PATH] [--seconds N]\n"
               "                           [--phases idle,load] [--channels]\n"
               "                           [--wine RUNNER --wine-port COMn --wine-port-link LINK]\n"
               "                           [-- PYXTON-PLAY-OPTIONS]\n";
        return 2;
    }
    const bool window = options->program == "pyxton";
    if (const auto why = window ? testsupport::WhyTheRealProgramCannotRun(options->binary)
                         : ::access(options->binary.c_str(), X_OK) != 0
                             ? std::optional<std::string>("the program " + options->binary + " is not built")
                             : std::nullopt) {
        std::cerr << "device_timing_bench: skipped: " << *why << '\n';
        return 0;
    }

    DeviceEnd device;
    int frames = 0;
    std::optional<AppHarness> app;
    const testsupport::TempDir files("pyxton-timing");
    std::optional<testsupport::ChildProcess> play;
    if (window) {
        app.emplace(AppHarness::Options{options->binary, "ttyPYX0", false, {}, {}});
        if (const auto failed = StartWindow(*app, device, *options, frames)) {
            std::cerr << "device_timing_bench: " << *failed << '\n';
            return 1;
        }
    } else {
        const auto stream = files.Root() / "timing.ayr";
        frames = WriteStream(stream, *options);
        std::vector<std::string> argv{options->binary, "--port", device.SlaveName()};
        argv.insert(argv.end(), options->programOptions.begin(), options->programOptions.end());
        argv.push_back(stream.string());
        if (!options->wine.empty()) {
            // The link is replaced in one step, so Wine never finds it missing.
            const std::string fresh = options->winePortLink + ".new";
            std::filesystem::remove(fresh);
            std::filesystem::create_symlink(device.SlaveName(), fresh);
            std::filesystem::rename(fresh, options->winePortLink);
            // Wine's drive Z: is /.
            argv = {options->wine, options->binary, "--port", options->winePort};
            argv.insert(argv.end(), options->programOptions.begin(), options->programOptions.end());
            argv.push_back("Z:" + stream.string());
        }
        play.emplace(testsupport::ChildProcess::Setup{argv, {}, (files.Root() / "play.log").string()});
        if (!play->started() || !FramesFlow(device)) {
            std::cerr << "device_timing_bench: no frames from " << options->binary << ": "
                      << testsupport::ReadWholeFile(files.Root() / "play.log") << '\n';
            return 1;
        }
    }

    const bool realtime = ReadAtRealtimePriority();
    bench::Print("program", options->program);
    bench::Print("under_wine", options->wine.empty() ? 0 : 1);
    bench::Print("reader_realtime", realtime ? 1 : 0);
    bench::Print("channel_view", options->channelView ? 1 : 0);
    bench::Print("seconds", options->seconds);
    bench::Print("loadavg_1min", LoadAverage(), 2);
    for (const std::string& phase : options->phases) {
        const bench::BusyCores busy(phase == "load");
        BareLine bare(std::chrono::seconds(options->seconds), frames);
        // Let the phase settle before it is measured.
        device.ReadPacketsFor(1s);
        const auto arrivals = device.ReadPacketsFor(std::chrono::seconds(options->seconds));
        Report(phase + "_", arrivals, frames);
        Report(phase + "_bare_", bare.Arrivals(), frames);
        bench::Print(phase + "_loadavg_1min", LoadAverage(), 2);
        std::fflush(stdout);
    }
    if (play) {
        play->SignalGroup(SIGINT);
        play->Wait(HarnessClock::now() + 10s);
    }
    return 0;
}
