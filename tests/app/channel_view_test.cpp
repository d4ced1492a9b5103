// The channel view and the mute and solo keys: what the view shows for known
// frames, and what the board is sent after a key.

#include "apps/pyxton/channel_view.h"
#include "form_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace app_test {
namespace {

QString Text(const QWidget& view, const char* name) {
    const auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

bool On(const QWidget& view, const char* name) {
    const auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr && label->isEnabled();
}

struct ViewCase {
    const char* name;
    std::array<std::uint8_t, 14> registers;
    std::uint8_t envelopeShape;
    std::uint64_t count;
    std::uint32_t clockHz;
    std::array<const char*, 3> levels;
    std::array<const char*, 3> notes;
    std::array<bool, 3> tone;
    std::array<bool, 3> noise;
    const char* noisePeriod;
    const char* envelope;
};

void PrintTo(const ViewCase& c, std::ostream* out) {
    *out << c.name;
}

// Periods: A 400 (C#4 at 1,773,400 Hz), B 1000 (A2, 13 cents sharp; B2, 21
// cents sharp at 2 MHz), C 0.
// Mixer 0x2A: tone on for A and C, noise on for B only.
constexpr std::array<std::uint8_t, 14> kRegisters{0x90, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x11,
                                                  0x2A, 0x0F, 0x10, 0x00, 0x34, 0x12, 0x0A};
constexpr std::array<std::uint8_t, 14> kNoEnvelopeWrite{0x1C, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x1F,
                                                        0x3F, 0x1F, 0x10, 0x10, 0x00, 0x00, 0xFF};

class ChannelViewShows : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ChannelViewShows, LevelsNotesMixerNoiseAndEnvelopeOfTheFrame) {
    const ViewCase& c = GetParam();
    QWidget window;
    window.resize(369, 121);
    player::ChannelMask mask;
    pyxton::ChannelView view(window, {[] { return player::SentFrame{}; }, [] { return 0U; },
                                      [&mask] { return mask; }, [&mask](const auto& m) { mask = m; }});
    view.ShowFrame({c.registers, c.envelopeShape, c.count}, c.clockHz);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::string letter(1, static_cast<char>('A' + ch));
        SCOPED_TRACE("channel " + letter);
        EXPECT_EQ(Text(view, ("Level" + letter).c_str()), QString::fromUtf8(c.levels[ch]));
        EXPECT_EQ(Text(view, ("Note" + letter).c_str()), QString::fromUtf8(c.notes[ch]));
        EXPECT_EQ(On(view, ("Tone" + letter).c_str()), c.tone[ch]);
        EXPECT_EQ(On(view, ("Noise" + letter).c_str()), c.noise[ch]);
    }
    EXPECT_EQ(Text(view, "NoisePeriod"), QString::fromUtf8(c.noisePeriod));
    EXPECT_EQ(Text(view, "Envelope"), QString::fromUtf8(c.envelope));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelViewShows,
    ::testing::Values(ViewCase{"spectrum_clock",
                               kRegisters,
                               0x0A,
                               5,
                               1'773'400,
                               {"15", "env", "0"},
                               {"C#4", "A2 +13", "-"},
                               {true, false, true},
                               {false, true, false},
                               "Noise 17",
                               "Envelope 10 \\/\\/  period 4660"},
                      // 284 at 2 MHz is A4; the clock is the tune's, not a fixed one.
                      ViewCase{"atari_clock",
                               kNoEnvelopeWrite,
                               0x0E,
                               9,
                               2'000'000,
                               {"env", "env", "env"},
                               {"A4", "B2 +21", "-"},
                               {false, false, false},
                               {false, false, false},
                               "Noise 31",
                               // R13 = 0xFF wrote nothing: the shape is the one written before.
                               "Envelope 14 /\\/\\  period 0"},
                      ViewCase{"nothing_sent_yet",
                               {},
                               0,
                               0,
                               1'773'400,
                               {"-", "-", "-"},
                               {"-", "-", "-"},
                               {false, false, false},
                               {false, false, false},
                               "Noise -",
                               "Envelope -"}),
    [](const auto& info) { return std::string(info.param.name); });

class ChannelKeys : public FormFixture {
protected:
    // Frame 1 has a fixed level on A, the envelope on B and a fixed level on
    // C; frame 2 the other way round.
    const std::string stream = std::string(14, '\0') +
                               std::string("\x90\x01\xE8\x03\x00\x00\x11\x2A\x0F\x10\x07\x34\x12\x0A", 14) +
                               std::string("\x90\x01\xE8\x03\x00\x00\x11\x2A\x10\x05\x1F\x34\x12\xFF", 14);

    void Load() {
        // Keys reach the window's shortcuts while it is the active window.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->Button1->click();
        dialog.answers.emplace_back(QString::fromStdString(WriteFile("two.ayr", stream)));
        form->Button3->click();
    }

    // The next packet, with the volume registers of the channels not heard
    // set to 0.
    std::string Expected(int frame, std::array<bool, 3> heard) const {
        std::string packet = Frame(stream, frame);
        for (std::size_t c = 0; c < 3; ++c) {
            if (!heard[c]) {
                packet[8 + c] = 0;
            }
        }
        return packet;
    }
};

TEST_F(ChannelKeys, KeysAndButtonsMuteAndSoloWhatTheBoardIsSentFromTheNextPacketOn) {
    Build(1);
    Load();
    QWidget* muteB = form->Channels->findChild<QPushButton*>(QStringLiteral("MuteB"));
    ASSERT_NE(muteB, nullptr);
    const struct {
        const char* what;
        std::function<void()> act;
        std::array<bool, 3> heard;
    } steps[] = {
        {"nothing yet", [] {}, {true, true, true}},
        {"1 mutes A", [this] { QTest::keyClick(form.get(), Qt::Key_1); }, {false, true, true}},
        {"the Mute B button", [muteB] { static_cast<QPushButton*>(muteB)->click(); }, {false, false, true}},
        {"1 again: A back", [this] { QTest::keyClick(form.get(), Qt::Key_1); }, {true, false, true}},
        {"c solos C over B's mute", [this] { QTest::keyClick(form.get(), Qt::Key_C); }, {false, false, true}},
        {"a solos A too", [this] { QTest::keyClick(form.get(), Qt::Key_A); }, {true, false, true}},
        {"c and a again: the mute of B again",
         [this] {
             QTest::keyClick(form.get(), Qt::Key_C);
             QTest::keyClick(form.get(), Qt::Key_A);
         },
         {true, false, true}},
        {"2 unmutes B", [this] { QTest::keyClick(form.get(), Qt::Key_2); }, {true, true, true}},
    };
    int frame = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(TickAndRead(), Expected(frame, step.heard));
        frame = 3 - frame;
    }
    EXPECT_EQ(form->Player().StreamSize(), 3 * 14);
}

TEST_F(ChannelKeys, VShowsTheViewBelowTheOriginalControlsAndItFollowsWhatIsSent) {
    Build(1);
    Load();
    EXPECT_FALSE(form->Channels->Shown());
    QTest::keyClick(form.get(), Qt::Key_V);
    ASSERT_TRUE(form->Channels->Shown());
    EXPECT_EQ(form->size(), QSize(369, 242));
    EXPECT_EQ(form->ProgressBar1->geometry(), QRect(8, 96, 353, 17)) << "the original controls stay put";
    EXPECT_GE(form->Channels->geometry().top(), 121);
    EXPECT_TRUE(QRect(QPoint(0, 0), form->size()).contains(form->Channels->geometry()));

    QTest::keyClick(form.get(), Qt::Key_1);
    Tick();
    EXPECT_TRUE(WaitUntil([&] { return Text(*form->Channels, "NoteA") == QStringLiteral("C#4"); }, 5s));
    EXPECT_EQ(Text(*form->Channels, "LevelA"), QStringLiteral("0")) << "what the board was sent";
    EXPECT_EQ(Text(*form->Channels, "LevelB"), QStringLiteral("env"));
    EXPECT_EQ(Text(*form->Channels, "Envelope"), QStringLiteral("Envelope 10 \\/\\/  period 4660"));
    Tick();
    EXPECT_TRUE(WaitUntil([&] { return Text(*form->Channels, "LevelC") == QStringLiteral("env"); }, 5s));
    EXPECT_EQ(Text(*form->Channels, "Envelope"), QStringLiteral("Envelope 10 \\/\\/  period 4660"));

    QTest::keyClick(form.get(), Qt::Key_V);
    EXPECT_FALSE(form->Channels->Shown());
    EXPECT_EQ(form->size(), QSize(369, 121));
}

} // namespace
} // namespace app_test
