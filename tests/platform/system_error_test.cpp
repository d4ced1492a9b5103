#include "platform/system_error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

namespace {

struct MessageCase {
    int code;
    const char* text;
};

class SysErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SysErrorMessageTest, GivesTheSystemTextWithoutTrailingPunctuation) {
    EXPECT_EQ(platform::SysErrorMessage(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, SysErrorMessageTest,
                         ::testing::Values(MessageCase{ENOENT, "No such file or directory"},
                                           MessageCase{EACCES, "Permission denied"},
                                           MessageCase{EBUSY, "Device or resource busy"},
                                           MessageCase{EWOULDBLOCK, "Resource temporarily unavailable"},
                                           MessageCase{0, "Success"},
                                           MessageCase{123456, "Unknown error 123456"}));

TEST(LastErrorTest, IsKeptPerThread) {
    platform::SetLastError(ENOENT);
    int otherBefore = -1;
    int otherAfter = -1;
    std::thread other([&] {
        otherBefore = platform::GetLastError();
        platform::SetLastError(EBUSY);
        otherAfter = platform::GetLastError();
    });
    other.join();
    EXPECT_EQ(otherBefore, 0);
    EXPECT_EQ(otherAfter, EBUSY);
    EXPECT_EQ(platform::GetLastError(), ENOENT);
}

} // namespace
