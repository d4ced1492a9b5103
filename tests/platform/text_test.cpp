#include "platform/text.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::ApplicationTitle;
using platform::IntToStr;
using platform::StrToInt;

struct StrToIntCase {
    std::string text;
    std::optional<std::int32_t> expected;
};

// Readable in test names: control bytes escaped, long runs of blanks counted.
void PrintTo(const StrToIntCase& c, std::ostream* os) {
    std::string_view text = c.text;
    const std::size_t blanks = text.find_first_not_of(' ');
    if (blanks != std::string_view::npos && blanks > 8) {
        *os << blanks << " blanks then ";
        text.remove_prefix(blanks);
    }
    *os << '"';
    for (char ch : text) {
        if (ch >= 0x20 && ch < 0x7F) {
            *os << ch;
        } else {
            const char* digits = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(ch);
            *os << "\\x" << digits[byte >> 4] << digits[byte & 15];
        }
    }
    *os << '"';
}

class StrToIntTest : public ::testing::TestWithParam<StrToIntCase> {};

TEST_P(StrToIntTest, ConvertsOrRefuses) {
    const StrToIntCase& c = GetParam();
    EXPECT_EQ(StrToInt(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StrToIntTest,
                         ::testing::ValuesIn(std::vector<StrToIntCase>{
                             {"0", 0},
                             {"13", 13},
                             {"007", 7},
                             {"+5", 5},
                             {"-1", -1},
                             {"   42", 42},
                             {std::string(300, ' ') + "9", 9},
                             {"2147483647", 2147483647},
                             {"-2147483648", -2147483647 - 1},
                             {"+2147483647", 2147483647},
                             {"2147483648", std::nullopt},
                             {"-2147483649", std::nullopt},
                             {"99999999999999999999", std::nullopt},
                             {"$0D", 13},
                             {"$0d", 13},
                             {"x0A", 10},
                             {"X0A", 10},
                             {"0x0D", 13},
                             {"0X0d", 13},
                             {"-$10", -16},
                             {"$FFFFFFFF", -1},
                             {"$7FFFFFFF", 2147483647},
                             {"$80000000", -2147483647 - 1},
                             {"$000000001", 1},
                             {"$100000000", std::nullopt},
                             {"", std::nullopt},
                             {"   ", std::nullopt},
                             {"-", std::nullopt},
                             {"+-1", std::nullopt},
                             {"--1", std::nullopt},
                             {"- 1", std::nullopt},
                             {"13 ", std::nullopt},
                             {"1 3", std::nullopt},
                             {"ab", std::nullopt},
                             {"$", std::nullopt},
                             {"0x", std::nullopt},
                             {"$G", std::nullopt},
                             {"0x$1", std::nullopt},
                             {"\t1", std::nullopt},
                             {"1e3", std::nullopt},
                             {std::string("1\0", 2), std::nullopt},
                         }));

TEST(IntToStrTest, WritesPlainDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(255), "255");
    EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
}

struct TitleCase {
    std::string path;
    std::string title;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

class ApplicationTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleTest, NameWithoutFolderCutAtFirstStopLowerCasedAfterFirst) {
    EXPECT_EQ(ApplicationTitle(GetParam().path), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplicationTitleTest,
                         ::testing::ValuesIn(std::vector<TitleCase>{
                             {"/x/My.Player.bin", "My"},
                             {"/usr/bin/pyxton", "pyxton"},
                             {"PYXTON.EXE", "Pyxton"},
                             {"./build/PyXton", "Pyxton"},
                             {"/opt/a.b/ABC", "Abc"},
                             {"/x/.hidden", ""},
                             {"", ""},
                             {"/x/", ""},
                         }));

} // namespace
