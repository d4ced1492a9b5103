// The board's clock in the window with the playlist: chosen under the port
// list, remembered, and checked at the board's end of the port.

#include "apps/pyxton/playlist_panel.h"
#include "chip/note_name.h"
#include "form_fixture.h"
#include "tests/support/tune_writers.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace app_test {
namespace {

// At 2 MHz: tone periods 1000, 300 and 4095, noise 20, envelope 5000, A at a
// fixed level.
constexpr tune_test::Frame kTuneFrame{0xE8, 0x03, 0x2C, 0x01, 0xFF, 0x0F, 20,
                                      0x38, 0x0F, 0x10, 0x0A, 0x88, 0x13, 0x0E};

// kTuneFrame's packet with the periods given.
std::string Packet(int a, int b, int c, int noise, int envelope) {
    std::string packet(kTuneFrame.begin(), kTuneFrame.end());
    const int tones[] = {a, b, c};
    for (int channel = 0; channel < 3; ++channel) {
        packet[2 * channel] = static_cast<char>(tones[channel] & 0xFF);
        packet[2 * channel + 1] = static_cast<char>(tones[channel] >> 8);
    }
    packet[6] = static_cast<char>(noise);
    packet[11] = static_cast<char>(envelope & 0xFF);
    packet[12] = static_cast<char>(envelope >> 8);
    return packet + "\x80\x7F";
}

class BoardClockWindow : public FormFixture {
protected:
    void BuildWithPlaylist(std::size_t ports) {
        panel = pyxton::QtPanelSeams();
        panel.settingsFile = dir.filePath(QStringLiteral("settings.ini"));
        Build(ports);
    }

    void Rebuild() {
        form->close();
        form.reset();
        Build(0);
    }

    // Picks a row of the drop-down as a user does: the list, then Return.
    void Pick(int row) {
        form->BoardClock->showPopup();
        QAbstractItemView* list = form->BoardClock->view();
        list->setCurrentIndex(list->model()->index(row, 0));
        QTest::keyClick(list, Qt::Key_Return);
    }

    void Type(const QString& text) {
        QLineEdit* edit = form->BoardClock->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Opens the port and loads the 2 MHz tune; its first packet.
    std::string PlayTune() {
        form->Button1->click();
        tune_test::YmOptions ym;
        ym.clockHz = 2'000'000;
        const tune_test::ByteVector bytes = tune_test::WriteYm({kTuneFrame}, ym);
        dialog.answers.emplace_back(
            QString::fromStdString(WriteFile("tune.ym", std::string(bytes.begin(), bytes.end()))));
        form->Button3->click();
        return TickAndRead();
    }
};

struct ClockCase {
    const char* name;
    int presetRow;     // the row picked, or -1
    const char* typed; // what is typed when no row is picked
    std::uint32_t boardHz;
    std::string packet;
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.name;
}

class BoardClockChoice : public BoardClockWindow, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(BoardClockChoice, TheBoardGetsTheTunesPeriodsForItsClockAndTheChoiceIsRemembered) {
    const ClockCase& c = GetParam();
    BuildWithPlaylist(1);
    ASSERT_NE(form->BoardClock, nullptr);
    EXPECT_EQ(form->BoardClock->parentWidget(), form->GroupBox1) << "beside the port";
    EXPECT_EQ(form->BoardClock->currentData().toUInt(), player::kTunesOwnClock) << "nothing chosen yet";
    if (c.presetRow >= 0) {
        Pick(c.presetRow);
    } else {
        Type(QString::fromLatin1(c.typed));
    }
    EXPECT_EQ(form->BoardClock->currentData().toUInt(), c.boardHz);
    EXPECT_EQ(form->Player().BoardClock(), c.boardHz);

    EXPECT_EQ(PlayTune(), c.packet);
    // The channel view names the tune's own note, whatever the board's clock.
    form->Channels->SetShown(true);
    form->Channels->Refresh();
    const auto* note = form->Channels->findChild<QLabel*>(QStringLiteral("NoteA"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(), chip::NameTone(1000, 2'000'000).text);

    Rebuild();
    EXPECT_EQ(form->BoardClock->currentData().toUInt(), c.boardHz);
    EXPECT_EQ(form->Player().BoardClock(), c.boardHz);
}

// period x board / 2 MHz, rounded to nearest, kept within the registers.
INSTANTIATE_TEST_SUITE_P(
    Clocks, BoardClockChoice,
    ::testing::Values(ClockCase{"tunes_own", 0, "", 0, Packet(1000, 300, 4095, 20, 5000)},
                      ClockCase{"zx_spectrum", 1, "", 1'773'400, Packet(887, 266, 3631, 18, 4434)},
                      ClockCase{"avr_board", 2, "", 1'777'778, Packet(889, 267, 3640, 18, 4444)},
                      ClockCase{"typed_cpc", -1, "1,000,000", 1'000'000, Packet(500, 150, 2048, 10, 2500)},
                      ClockCase{"typed_own", -1, "4000000 Hz", 4'000'000,
                                Packet(2000, 600, 4095, 31, 10000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardClockWindow, AClockNoBoardRunsAtLeavesTheChoiceAsItWas) {
    BuildWithPlaylist(1);
    Pick(3);
    for (const char* typed : {"5000000", "999999", "fast", ""}) {
        SCOPED_TRACE(typed);
        Type(QString::fromLatin1(typed));
        EXPECT_EQ(form->BoardClock->currentData().toUInt(), 2'000'000U);
        EXPECT_EQ(form->BoardClock->currentText(), form->BoardClock->itemText(3));
        EXPECT_EQ(form->Player().BoardClock(), 2'000'000U);
    }
}

TEST_F(BoardClockWindow, AClockChangedWhileATunePlaysIsTheNextLoads) {
    BuildWithPlaylist(1);
    EXPECT_EQ(PlayTune(), Packet(1000, 300, 4095, 20, 5000));
    Pick(4);
    EXPECT_EQ(TickAndRead(), Packet(1000, 300, 4095, 20, 5000)) << "the tune playing goes on as it was";
    dialog.answers.emplace_back(dir.filePath(QStringLiteral("tune.ym")));
    form->Button3->click();
    EXPECT_EQ(TickAndRead(), Packet(500, 150, 2048, 10, 2500));
}

} // namespace
} // namespace app_test
