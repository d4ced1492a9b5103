// The window's states and the transitions between them, driven through its
// buttons.

#include "form_fixture.h"
#include "platform/serial_device.h"
#include "serial/comm_port.h"
#include "tests/support/tune_writers.h"
#include "tunes/read_tune.h"

#include <QDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace app_test {
namespace {

enum class Step {
    Take,            // another program holds the port exclusively
    Free,            // and lets it go
    Open,            // Button1
    Close,           // Button2
    LoadUsable,      // Button3, a file of three frames and a few bytes more
    LoadShort,       // Button3, a readable file of 27 bytes
    LoadUnreadable,  // Button3, a name that cannot be opened as a file
    LoadTune,        // Button3, a YM tune of three frames
    LoadUndecodable, // Button3, a YM tune cut short
    LoadCancelled,   // Button3, the dialog is cancelled
    LoadMissing,     // Button3, a typed name of a file that does not exist
    Play,            // Button4
    Stop,            // Button5
    Tick,            // one tick of the clock, which moves the progress bar
};

enum class Report { None, LoadError, DecodeError, OpenError };

tune_test::ByteVector CutTune() {
    tune_test::ByteVector bytes = tune_test::WriteYm(tune_test::ReferenceFrames(3));
    bytes.erase(bytes.end() - 10, bytes.end());
    return bytes;
}

struct TransitionCase {
    const char* name;
    std::size_t ports;
    std::vector<Step> steps;
    Controls controls;
    bool portOpen;
    bool playing;
    std::int32_t streamSize;
    int progress;
    std::vector<Report> reports;
};

// Keeps test listings to the row's name.
void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::int32_t Usable = 3 * player::FrameSize;
// Frame 0, then the tune's three frames.
constexpr std::int32_t TuneStream = 4 * player::FrameSize;

const TransitionCase Cases[] = {
    {"StartUp", 1, {}, Closed, false, false, 0, 0, {}},
    {"OpenWithEmptyList", 0, {Step::Open}, Closed, false, false, 0, 0, {}},
    {"Open", 1, {Step::Open}, OpenNoStream, true, false, 0, 0, {}},
    {"OpenTakenPort", 1, {Step::Take, Step::Open}, OpenFailed, false, false, 0, 0, {Report::OpenError}},
    {"OpenAgainOnceFree",
     1,
     {Step::Take, Step::Open, Step::Free, Step::Open},
     OpenNoStream,
     true,
     false,
     0,
     0,
     {Report::OpenError}},
    {"OpenClose", 1, {Step::Open, Step::Close}, Closed, false, false, 0, 0, {}},
    {"LoadUsable", 1, {Step::Open, Step::LoadUsable, Step::Tick}, OpenStream, true, true, Usable, 33, {}},
    {"LoadShort", 1, {Step::Open, Step::LoadShort}, OpenNoStream, true, false, 0, 0, {}},
    {"LoadUnreadable",
     1,
     {Step::Open, Step::LoadUnreadable},
     OpenNoStream,
     true,
     false,
     0,
     0,
     {Report::LoadError}},
    {"LoadUnreadableDropsStream",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::LoadUnreadable},
     OpenNoStream,
     true,
     false,
     0,
     0,
     {Report::LoadError}},
    {"LoadTune", 1, {Step::Open, Step::LoadTune, Step::Tick}, OpenStream, true, true, TuneStream, 25, {}},
    {"LoadUndecodableDropsStream",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::LoadUndecodable},
     OpenNoStream,
     true,
     false,
     0,
     0,
     {Report::DecodeError}},
    {"LoadShortDropsStream",
     1,
     {Step::Open, Step::LoadUsable, Step::LoadShort},
     OpenNoStream,
     true,
     false,
     0,
     0,
     {}},
    {"CancelKeepsPlaying",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::LoadCancelled, Step::Tick},
     OpenStream,
     true,
     true,
     Usable,
     67,
     {}},
    {"MissingNameKeepsPlaying",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::LoadMissing, Step::Tick},
     OpenStream,
     true,
     true,
     Usable,
     67,
     {}},
    {"CancelWithNoStream", 1, {Step::Open, Step::LoadCancelled}, OpenNoStream, true, false, 0, 0, {}},
    {"Stop",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::Stop},
     OpenStream,
     true,
     false,
     Usable,
     0,
     {}},
    {"StopPlay",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::Stop, Step::Play, Step::Tick},
     OpenStream,
     true,
     true,
     Usable,
     33,
     {}},
    {"PlayWhilePlaying",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::Play, Step::Tick},
     OpenStream,
     true,
     true,
     Usable,
     67,
     {}},
    {"CloseWhilePlaying",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::Close},
     Closed,
     false,
     false,
     Usable,
     0,
     {}},
    {"ReopenKeepsStreamStopped",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::Close, Step::Open},
     OpenStream,
     true,
     false,
     Usable,
     0,
     {}},
    {"ReopenThenPlay",
     1,
     {Step::Open, Step::LoadUsable, Step::Tick, Step::Close, Step::Open, Step::Play, Step::Tick},
     OpenStream,
     true,
     true,
     Usable,
     33,
     {}},
    {"CloseWithNoStream", 1, {Step::Open, Step::LoadShort, Step::Close}, Closed, false, false, 0, 0, {}},
};

class FormTransitions : public FormFixture, public ::testing::WithParamInterface<TransitionCase> {
protected:
    // What the component itself says when the port is held elsewhere.
    std::string OpenErrorOf(const std::string& port) {
        serial::TComPort probe;
        probe.Port = port;
        try {
            probe.Open();
        } catch (const serial::EComError& error) {
            return error.what();
        }
        ADD_FAILURE() << "a held port opened";
        return {};
    }

    void Run(Step step) {
        switch (step) {
        case Step::Take:
            holder = platform::OpenSerialDevice(Port().SlaveName());
            ASSERT_TRUE(holder);
            openError = OpenErrorOf(Port().SlaveName());
            break;
        case Step::Free:
            holder.reset();
            break;
        case Step::Open:
            form->Button1->click();
            break;
        case Step::Close:
            form->Button2->click();
            break;
        case Step::LoadUsable:
            dialog.answers.emplace_back(
                QString::fromStdString(WriteFile("usable.ayr", MakeStream(3) + "tail")));
            form->Button3->click();
            break;
        case Step::LoadShort:
            dialog.answers.emplace_back(
                QString::fromStdString(WriteFile("short.ayr", MakeStream(2).substr(1))));
            form->Button3->click();
            break;
        case Step::LoadUnreadable:
            dialog.answers.emplace_back(QString::fromStdString(MakeUnreadable("socket.ayr")));
            form->Button3->click();
            break;
        case Step::LoadTune: {
            const auto bytes = tune_test::WriteYm(tune_test::ReferenceFrames(3));
            dialog.answers.emplace_back(
                QString::fromStdString(WriteFile("song.ym", std::string(bytes.begin(), bytes.end()))));
            form->Button3->click();
            break;
        }
        case Step::LoadUndecodable: {
            const auto bytes = CutTune();
            dialog.answers.emplace_back(
                QString::fromStdString(WriteFile("cut.ym", std::string(bytes.begin(), bytes.end()))));
            form->Button3->click();
            break;
        }
        case Step::LoadCancelled:
            dialog.answers.emplace_back(std::nullopt);
            form->Button3->click();
            break;
        case Step::LoadMissing:
            dialog.answers.emplace_back(dir.filePath(QStringLiteral("missing.ayr")));
            form->Button3->click();
            break;
        case Step::Play:
            form->Button4->click();
            break;
        case Step::Stop:
            form->Button5->click();
            break;
        case Step::Tick:
            Tick();
            // The tick posts its progress refresh; run it now.
            QApplication::sendPostedEvents();
            break;
        }
    }

    std::unique_ptr<platform::SerialDevice> holder;
    std::string openError;
};

TEST_P(FormTransitions, EndsInTheStateOfTheTable) {
    const TransitionCase& c = GetParam();
    Build(c.ports);
    const QStringList listed = [&] {
        QStringList names;
        for (int i = 0; i < form->ComboBox1->count(); ++i) {
            names << form->ComboBox1->itemText(i);
        }
        return names;
    }();

    for (Step step : c.steps) {
        Run(step);
        ASSERT_FALSE(HasFatalFailure());
    }

    EXPECT_EQ(EnabledControls(*form), c.controls);
    EXPECT_EQ(form->Player().PortOpen.load(), c.portOpen);
    EXPECT_EQ(form->Button1->isEnabled(), !c.portOpen)
        << "the port counts as open exactly while Open is disabled";
    EXPECT_EQ(form->Player().Playing(), c.playing);
    EXPECT_EQ(form->Player().StreamSize(), c.streamSize);
    EXPECT_EQ(form->ProgressBar1->value(), c.progress);

    std::vector<pyxton::BoxContent> expected;
    for (Report report : c.reports) {
        if (report == Report::LoadError) {
            expected.push_back(
                {Title, QStringLiteral("Error access file: Cannot open file!"), QMessageBox::NoIcon});
        } else if (report == Report::DecodeError) {
            const std::string text = "Cannot play this file: " + tunes::ReadTune(CutTune()).error + ".";
            expected.push_back({Title, QString::fromStdString(text), QMessageBox::NoIcon});
        } else if (report == Report::OpenError) {
            expected.push_back(
                {Title, pyxton::FromBytes(pyxton::ExceptionReportText(openError)), QMessageBox::Critical});
        }
    }
    EXPECT_EQ(boxes, expected);

    // The list is built once and never changes; the first port stays chosen.
    QStringList now;
    for (int i = 0; i < form->ComboBox1->count(); ++i) {
        now << form->ComboBox1->itemText(i);
    }
    EXPECT_EQ(now, listed);
    EXPECT_EQ(form->ComboBox1->currentIndex(), c.ports > 0 ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Window, FormTransitions, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

class FormStates : public FormFixture {};

TEST_F(FormStates, ListShowsDiscoveredPortsInOrderWithTheFirstChosen) {
    Build(3);
    ASSERT_EQ(form->ComboBox1->count(), 3);
    for (int i = 0; i < 3; ++i) {
        const std::string& port = Port(static_cast<std::size_t>(i)).SlaveName();
        ASSERT_TRUE(port.starts_with("/dev/"));
        EXPECT_EQ(form->ComboBox1->itemText(i).toStdString(), port.substr(5)) << "shown without the folder";
        EXPECT_EQ(form->ComboBox1->itemData(i).toByteArray().toStdString(), port);
    }
    EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
}

TEST_F(FormStates, OpenUsesThePortChosenInTheList) {
    Build(2);
    form->ComboBox1->setCurrentIndex(1);
    form->Button1->click();
    ASSERT_EQ(EnabledControls(*form), OpenNoStream);
    EXPECT_EQ(TickAndRead(1), Silence());
    EXPECT_EQ(form->ComPort1->Port, Port(1).SlaveName());
}

TEST_F(FormStates, FailedOpenGivesTheListBackBeforeTheReportAndAnotherPortCanBeChosen) {
    Build(2);
    auto holder = platform::OpenSerialDevice(Port(0).SlaveName());
    ASSERT_TRUE(holder);

    form->Button1->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(controlsAtBox[0], OpenFailed) << "the list is usable again when the report shows";
    EXPECT_EQ(EnabledControls(*form), OpenFailed);
    EXPECT_FALSE(form->Player().PortOpen);

    form->ComboBox1->setCurrentIndex(1);
    form->Button1->click();
    EXPECT_EQ(EnabledControls(*form), OpenNoStream);
    EXPECT_EQ(TickAndRead(1), Silence());
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(FormStates, NoPortNoClockTickSendsNothingUntilOpen) {
    Build(1);
    Tick();
    form->Button1->click();
    // The first bytes on the line are those of the tick after Open.
    EXPECT_EQ(TickAndRead(), Silence());
}

TEST_F(FormStates, LoadFileDialogIsSetUpOnEveryUse) {
    Build(1);
    form->Button1->click();
    QTemporaryDir elsewhere;
    const QString start = QDir::currentPath();
    dialog.answers = {std::nullopt, std::nullopt};
    form->Button3->click();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    form->Button3->click();
    ASSERT_TRUE(QDir::setCurrent(start));

    ASSERT_EQ(dialog.seen.size(), 2u);
    for (const auto& seen : dialog.seen) {
        EXPECT_EQ(seen.title, QStringLiteral("Open AY Registers Stream File..."));
        EXPECT_EQ(seen.filter,
                  QStringLiteral("AY music (*.ayr *.ym *.vtx *.psg *.vgm *.vgz *.fym *.pt2 *.pt3 "
                                 "*.stc *.stp *.asc *.sqt *.psc *.ay);;AY Registers Stream (*.ayr);;All "
                                 "files (*)"));
        EXPECT_EQ(seen.defaultExt, QStringLiteral("ayr"));
    }
    EXPECT_NE(dialog.seen[0].initialDir, dialog.seen[1].initialDir);
    EXPECT_EQ(QDir(dialog.seen[1].initialDir).canonicalPath(), QDir(elsewhere.path()).canonicalPath());
}

} // namespace
} // namespace app_test
