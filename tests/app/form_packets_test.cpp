// What reaches the device through the window: packets read on the master of
// a pseudo-terminal, and the order of the shut-down.

#include "form_fixture.h"
#include "platform/serial_device.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_test {
namespace {

class FormPackets : public FormFixture {};

TEST_F(FormPackets, CloseWhilePlayingThenOpenAgainRestartsFromFrameOneOnPlay) {
    Build(1);
    const std::string stream = MakeStream(3);
    form->Button1->click();
    EXPECT_EQ(TickAndRead(), Silence());

    dialog.answers.emplace_back(QString::fromStdString(WriteFile("three.ayr", stream)));
    form->Button3->click();
    EXPECT_EQ(TickAndRead(), Frame(stream, 1));
    EXPECT_EQ(TickAndRead(), Frame(stream, 2));
    EXPECT_EQ(TickAndRead(), Frame(stream, 1));

    form->Button2->click();
    Tick(); // the port is closed: nothing goes out
    form->Button1->click();
    EXPECT_EQ(EnabledControls(*form), OpenStream);
    EXPECT_FALSE(form->Player().Playing());
    EXPECT_EQ(TickAndRead(), Silence()) << "reopening does not resume playback";

    form->Button4->click();
    EXPECT_EQ(TickAndRead(), Frame(stream, 1));
    form->Button5->click();
    EXPECT_EQ(TickAndRead(), Silence());
}

TEST_F(FormPackets, ReplyLinesFromTheDeviceAreTakenOffTheLineAndIgnored) {
    Build(1);
    form->Button1->click();
    // One line and the start of the next; a receive event takes at most one
    // line off the buffer.
    const std::string reply = "OK\r\npart";
    ASSERT_EQ(::write(Port().Master(), reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    // The worker hands the bytes to the window's thread through Qt's loop.
    EXPECT_TRUE(WaitUntil([&] { return form->ComPort1->RxBufferForTest() == "part"; }));
    EXPECT_EQ(EnabledControls(*form), OpenNoStream);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(TickAndRead(), Silence());
}

TEST_F(FormPackets, WindowCloseStopsPlaybackThenTheClockThenTheComponentThenTheStream) {
    Build(1);
    const std::string stream = MakeStream(3);
    form->Button1->click();
    dialog.answers.emplace_back(QString::fromStdString(WriteFile("three.ayr", stream)));
    form->Button3->click();
    EXPECT_EQ(TickAndRead(), Frame(stream, 1));

    struct AtClockStop {
        bool playing;
        bool componentAlive;
        std::int32_t streamSize;
    };
    std::vector<AtClockStop> seen;
    clock.onStop = [&] {
        seen.push_back({form->Player().Playing(), form->ComPort1 != nullptr, form->Player().StreamSize()});
    };

    form->close();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].playing) << "playback stops before the clock";
    EXPECT_TRUE(seen[0].componentAlive) << "the clock stops before ComPort1 goes";
    EXPECT_EQ(seen[0].streamSize, 3 * player::FrameSize) << "the clock stops before the stream goes";
    EXPECT_EQ(clock.stops, std::vector<platform::TimerId>{7});
    EXPECT_FALSE(clock.tick) << "no tick after the clock has stopped";
    EXPECT_EQ(form->ComPort1, nullptr);
    EXPECT_EQ(form->Player().StreamSize(), 0);
    EXPECT_FALSE(form->Player().Playing());
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_TRUE(boxes.empty());
    // Destroying the component closed the port: it can be taken again.
    EXPECT_TRUE(platform::OpenSerialDevice(Port().SlaveName()));
}

TEST_F(FormPackets, WindowCloseWithThePortNeverOpenedRunsTheSameSequence) {
    Build(1);
    std::vector<bool> componentAlive;
    clock.onStop = [&] { componentAlive.push_back(form->ComPort1 != nullptr); };
    form->close();
    EXPECT_EQ(componentAlive, std::vector<bool>{true});
    EXPECT_EQ(form->ComPort1, nullptr);
    EXPECT_TRUE(boxes.empty());
}

// The real 20 ms clock and the real worker: the window closes in the middle
// of playback, while packets are going out.
TEST(FormRealClock, ClosingWhilePlayingLeavesWholePacketsAndAFreePort) {
    Pty pty;
    QTemporaryDir dir;
    const std::string stream = MakeStream(3);
    const QString file = dir.filePath(QStringLiteral("three.ayr"));
    std::ofstream(file.toStdString(), std::ios::binary) << stream;

    std::vector<pyxton::BoxContent> boxes;
    pyxton::FormSeams seams;
    seams.applicationTitle = QStringLiteral("pyxton");
    seams.showBox = [&](const pyxton::BoxContent& box) { boxes.push_back(box); };
    seams.executeOpenDialog = [&](pyxton::TOpenDialog& dialog, QWidget*) {
        dialog.FileName = file;
        return true;
    };
    seams.enumComPorts = [&](std::vector<std::string>* ports) { ports->push_back(pty.SlaveName()); };
    auto form = std::make_unique<pyxton::TForm1>(std::move(seams));
    form->show();
    form->Button1->click();
    form->Button3->click();

    // Frames 1 and 2 come within a few ticks of each other once playing.
    std::string line;
    const std::string wanted = Frame(stream, 1) + Frame(stream, 2);
    QDeadlineTimer deadline(10s);
    while (line.find(wanted) == std::string::npos && !deadline.hasExpired()) {
        line += pty.Read(16, 100ms);
        QApplication::processEvents();
    }
    ASSERT_NE(line.find(wanted), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return form->ProgressBar1->value() != 0; }));

    form->close();
    EXPECT_EQ(form->ComPort1, nullptr);
    EXPECT_EQ(form->Player().StreamSize(), 0);
    EXPECT_EQ(form->Player().TimerId(), 0u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(platform::OpenSerialDevice(pty.SlaveName()));

    // What went out is whole packets, silence or frames, up to where the
    // close dropped what the line had not taken yet.
    line += pty.Read(4096, 200ms);
    for (std::size_t at = 0; at + 16 <= line.size(); at += 16) {
        const std::string packet = line.substr(at, 16);
        EXPECT_TRUE(packet == Silence() || packet == Frame(stream, 1) || packet == Frame(stream, 2))
            << "packet at byte " << at;
    }
    form.reset();
    QApplication::sendPostedEvents();
}

} // namespace
} // namespace app_test
