// Time of one EnumComPorts on this machine, and of the listing without
// opening anything that the window repeats every 2 s to notice a port that
// comes or goes. The candidates are listed first, and the run stops if a
// console is among them.

#include "bench/bench_support.h"
#include "platform/port_candidates.h"
#include "serial/comm_port.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> Consoles() {
    std::set<std::string> names;
    std::ifstream active("/sys/class/tty/console/active");
    for (std::string name; active >> name;) {
        names.insert("/dev/" + name);
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it("/sys/class/tty", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream flag(it->path() / "console");
        std::string value;
        if (flag >> value && (value == "Y" || value == "1")) {
            names.insert("/dev/" + it->path().filename().string());
        }
    }
    return names;
}

} // namespace

int main() {
    const std::set<std::string> consoles = Consoles();
    const std::vector<std::string> candidates = platform::ListSerialPortCandidates();
    for (const std::string& name : candidates) {
        if (consoles.contains(name) || name == "/dev/ttyS0") {
            std::fprintf(stderr, "refusing to run: console %s is a candidate\n", name.c_str());
            return 1;
        }
    }
    for (const std::string& name : consoles) {
        bench::Print("console_skipped", name);
    }
    bench::Print("candidates", candidates.size());

    constexpr int kListings = 100;
    const auto listStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kListings; ++i) {
        if (platform::ListSerialPortCandidates() != candidates) {
            bench::Print("candidates_changed_during_run", i);
        }
    }
    const double listMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - listStart).count() /
        kListings;
    bench::Print("candidates_ms", listMs, 3);

    std::vector<std::string> ports;
    const auto start = std::chrono::steady_clock::now();
    serial::EnumComPorts(&ports);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bench::Print("ports", ports.size());
    bench::Print("enum_ms", ms, 3);
    return 0;
}
