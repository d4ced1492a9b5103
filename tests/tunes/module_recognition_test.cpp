#include "tests/support/writers/asc_writer.h"
#include "tests/support/writers/psc_writer.h"
#include "tests/support/writers/pt2_writer.h"
#include "tests/support/writers/pt3_writer.h"
#include "tests/support/writers/sqt_writer.h"
#include "tests/support/writers/stc_writer.h"
#include "tests/support/writers/stp_writer.h"
#include "tunes/read_tune.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ModuleCase {
    const char* name;
    std::function<Bytes()> write;
    std::string format;
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeReaderTable : public ::testing::TestWithParam<ModuleCase> {};

// Through the whole reader table, each tracker's module is taken by its own
// reader: no format earlier in the table claims it by a structure that
// happens to fit.
TEST_P(WholeReaderTable, TakesEachModuleForItsOwnFormat) {
    const ModuleCase& c = GetParam();
    const auto result = tunes::ReadKnownTune(c.write());
    ASSERT_TRUE(result.has_value()) << "taken for a register stream";
    ASSERT_TRUE(result->tune.has_value()) << result->error;
    EXPECT_EQ(result->tune->format, c.format);
}

stp_test::Module StpWithoutSignature() {
    return stp_test::BusyModule(3, 16);
}

stp_test::Module StpWithSignature() {
    stp_test::Module module = stp_test::BusyModule(3, 16);
    module.title = "Pyxton test";
    return module;
}

const ModuleCase kModules[] = {
    {"Pt3", [] { return pt3_test::Write(pt3_test::BusyModule(3, 16)); }, "ProTracker 3"},
    {"Pt2", [] { return pt2_test::Write(pt2_test::BusyModule(3, 16)); }, "ProTracker 2"},
    {"Psc", [] { return psc_test::Write(psc_test::BusyModule(3, 16)); }, "Pro Sound Creator"},
    {"Asc", [] { return asc_test::Write(asc_test::BusyModule(3, 16)); }, "ASC Sound Master"},
    {"Sqt", [] { return sqt_test::Write(sqt_test::BusyModule(3, 16)); }, "SQ-Tracker"},
    {"Stc", [] { return stc_test::Write(stc_test::BusyModule(3, 16)); }, "Sound Tracker"},
    {"StpWithoutSignature", [] { return stp_test::Write(StpWithoutSignature()); }, "Sound Tracker Pro"},
    {"StpWithSignature", [] { return stp_test::Write(StpWithSignature()); }, "Sound Tracker Pro"},
};

INSTANTIATE_TEST_SUITE_P(Modules, WholeReaderTable, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

// A module known by its structure alone and a register stream can be the
// same bytes; a name ending in .ayr says which it is. Formats with a
// signature are found whatever the name.
TEST(NameDecides, AModuleNamedAsARegisterStreamIsOne) {
    const Bytes module = stc_test::Write(stc_test::BusyModule(3, 16));
    tunes::ReadOptions named;
    named.namedAsRegisterStream = true;
    EXPECT_FALSE(tunes::ReadKnownTune(module, named).has_value());
    EXPECT_TRUE(tunes::ReadKnownTune(module).has_value());

    const Bytes pt3 = pt3_test::Write(pt3_test::BusyModule(3, 16));
    const auto signed_ = tunes::ReadKnownTune(pt3, named);
    ASSERT_TRUE(signed_ && signed_->tune);
    EXPECT_EQ(signed_->tune->format, "ProTracker 3");
}

} // namespace
