#include "platform/termination_signals.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A stop signal is taken by whoever waits, not delivered: were it delivered,
// it would end this test program.
TEST(TerminationSignals, StopSignalsAreTakenByTheWaiterOneAtATime) {
    platform::TerminationSignals signals;
    ASSERT_TRUE(signals.Ok()) << signals.Error();
    struct Case {
        std::string name;
        std::vector<int> raised;
        std::vector<int> taken; // what successive waits give, 0 for none
    };
    const std::vector<Case> cases = {
        {"none", {}, {0}},
        {"ctrl_c", {SIGINT}, {SIGINT, 0}},
        {"polite_kill", {SIGTERM}, {SIGTERM, 0}},
        {"both_in_order_of_number", {SIGTERM, SIGINT}, {SIGINT, SIGTERM, 0}},
    };
    for (const Case& c : cases) {
        for (const int signal : c.raised) {
            ASSERT_EQ(std::raise(signal), 0) << c.name;
        }
        std::vector<int> taken;
        for (std::size_t i = 0; i < c.taken.size(); ++i) {
            taken.push_back(signals.Wait(0ms));
        }
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

TEST(TerminationSignals, HandleIsReadableOnlyWhileASignalWaits) {
    platform::TerminationSignals signals;
    ASSERT_TRUE(signals.Ok()) << signals.Error();
    const auto readable = [&signals] {
        pollfd ready{signals.Handle(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    };
    EXPECT_FALSE(readable());
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(readable());
    EXPECT_EQ(signals.Take(), SIGTERM);
    EXPECT_FALSE(readable());
    EXPECT_EQ(signals.Take(), 0);
}

} // namespace
