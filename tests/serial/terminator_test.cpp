#include "serial/comm_port.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using serial::EComError;
using serial::TComPort;

const std::string kIllegal =
    "Illegal terminator string.\rformat : #<asciicode>#<asciicode>#<...>\rexample: #13#10";
const std::string kEmpty = "Terminator string cannot be empty!";

struct NotationCase {
    std::string name;
    std::string before; // the terminator set first, in notation
    std::string text;   // what is written
    std::string chars;  // the terminator's characters afterwards
    std::string reads;  // GetTerminator afterwards
    std::optional<std::string> error;
};

void PrintTo(const NotationCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminatorNotationTest : public ::testing::TestWithParam<NotationCase> {};

TEST_P(TerminatorNotationTest, SetsCharactersReadsBackAndReportsExactly) {
    const NotationCase& c = GetParam();
    TComPort port;
    port.SetTerminator(c.before);

    std::optional<std::string> error;
    try {
        port.SetTerminator(c.text);
    } catch (const EComError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(port.TerminatorCharsForTest(), c.chars);
    EXPECT_EQ(port.GetTerminator(), c.reads);
}

std::string Chars(std::initializer_list<int> codes) {
    std::string s;
    for (int code : codes) {
        s += static_cast<char>(code);
    }
    return s;
}

const std::string kCrLf = "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, TerminatorNotationTest,
    ::testing::Values(
        NotationCase{"CrLf", "#10", "#13#10", kCrLf, "#13#10", std::nullopt},
        NotationCase{"LfAlone", "#13#10", "#10", "\n", "#10", std::nullopt},
        NotationCase{"FirstCharacterDroppedUnseen", "#13#10", "13#10", Chars({3, 10}), "#3#10", std::nullopt},
        NotationCase{"DollarHex", "#10", "#$0D#$0A", kCrLf, "#13#10", std::nullopt},
        NotationCase{"ZeroXHex", "#10", "#0x0D#0x0A", kCrLf, "#13#10", std::nullopt},
        NotationCase{"XHex", "#10", "#x0d#X0A", kCrLf, "#13#10", std::nullopt},
        NotationCase{"MinusOneIsLow8Bits", "#10", "#-1", Chars({255}), "#255", std::nullopt},
        NotationCase{"TwoFiftySixWrapsToZero", "#10", "#256", Chars({0}), "#0", std::nullopt},
        NotationCase{"HexAllOnesKeepsLow8Bits", "#10", "#$FFFFFFFF", Chars({255}), "#255", std::nullopt},
        NotationCase{"LargestDecimal", "#10", "#2147483647", Chars({255}), "#255", std::nullopt},
        NotationCase{"SmallestDecimal", "#10", "#-2147483648", Chars({0}), "#0", std::nullopt},
        NotationCase{"BlankAfterHash", "#10", "# 13# 10", kCrLf, "#13#10", std::nullopt},
        NotationCase{"TrailingHashEndsText", "#10", "#13#", "\r", "#13", std::nullopt},
        NotationCase{"ManyBlanksThenNumbers", "#10", "#" + std::string(298, ' ') + "13#10", kCrLf, "#13#10",
                     std::nullopt},
        NotationCase{"EmptyTokenIsIllegal", "#10", "#13##10", kCrLf, "#13#10", kIllegal},
        NotationCase{"TrailingBlankIsIllegal", "#10", "#13 ", kCrLf, "#13#10", kIllegal},
        NotationCase{"LettersAreIllegal", "#10", "#ab", kCrLf, "#13#10", kIllegal},
        NotationCase{"DecimalPastInt32IsIllegal", "#10", "#2147483648", kCrLf, "#13#10", kIllegal},
        NotationCase{"HexPast32BitsIsIllegal", "#10", "#$100000000", kCrLf, "#13#10", kIllegal},
        NotationCase{"IllegalAfterGoodTokens", "#10", "#65#66#zz#67", kCrLf, "#13#10", kIllegal},
        NotationCase{"EmptyText", "#10", "", kCrLf, "#13#10", kEmpty},
        NotationCase{"LoneHash", "#10", "#", kCrLf, "#13#10", kEmpty},
        NotationCase{"ZeroByteAllowed", "#10", "#0#13", Chars({0, 13}), "#0#13", std::nullopt}),
    [](const ::testing::TestParamInfo<NotationCase>& info) { return info.param.name; });

TEST(TComPortCreateTest, StartsWithItsStoredDefaults) {
    TComPort port;
    EXPECT_EQ(port.Port, "COM1");
    EXPECT_EQ(port.Baud, 9600u);
    EXPECT_EQ(port.DataBits, 8);
    EXPECT_EQ(port.Parity, serial::ptNONE);
    EXPECT_EQ(port.StopBits, serial::sbONE);
    EXPECT_EQ(port.WinQSizeIn, 8192u);
    EXPECT_EQ(port.WinQSizeOut, 8192u);
    EXPECT_EQ(port.ReceiveMode, serial::rmTERM);
    EXPECT_EQ(port.GetTerminator(), "#13#10");
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.WorkerForTest(), nullptr);
    EXPECT_TRUE(port.RxBufferForTest().empty());
    EXPECT_FALSE(port.OnPortOpen || port.OnPortClose || port.ReceiveCallBack || port.OnCTSChanged ||
                 port.OnDSRChanged || port.OnRingChanged || port.OnRLSDChanged || port.OnError);
}

TEST(TComPortClosedTest, SendAndCloseOnAClosedPortDoNothing) {
    TComPort port;
    int closes = 0;
    port.OnPortClose = [&](TComPort&) { ++closes; };
    EXPECT_NO_THROW(port.Send(std::string("\x00\x01", 2)));
    EXPECT_NO_THROW(port.Close());
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(port.Active());
}

struct SplitCase {
    std::string text;
    std::string token;
    std::string rest;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class SplitTokenTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTokenTest, CutsTheFirstToken) {
    std::string text = GetParam().text;
    std::string token = "stale";
    TComPort::SplitToken(text, '#', token);
    EXPECT_EQ(token, GetParam().token);
    EXPECT_EQ(text, GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitTokenTest,
                         ::testing::ValuesIn(std::vector<SplitCase>{
                             {"", "", ""},
                             {"13#10", "13", "10"},
                             {"13", "13", ""},
                             {"#10", "", "10"},
                             {"13#", "13", ""},
                             {"##", "", "#"},
                         }));

} // namespace
