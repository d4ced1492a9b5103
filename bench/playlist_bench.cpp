// A whole archive added to the window's playlist: a folder of generated tunes
// in mixed formats, with notes among them. Prints how long the entries take
// to be listed and their facts to be filled in, and the longest the window's
// event loop was kept from running meanwhile. Then Load File on a 5-minute
// .ay song, whose Z80 code runs for every frame: how long the load takes and
// the longest the loop was kept from running, with the load on its own
// thread as the window has it and, for comparison, on the main thread.
//
//   playlist_bench [--tunes N]

#include "apps/pyxton/load_runner.h"
#include "apps/pyxton/playlist_panel.h"
#include "apps/pyxton/tform1.h"
#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tune_writers.h"
#include "tests/support/writers/ay_writer.h"
#include "tests/support/writers/pt3_writer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPerFolder = 500;

// Writes count tunes, five formats in turn, and a note in every folder.
void WriteArchive(const testsupport::TempDir& dir, std::size_t count) {
    const auto frames = tune_test::ReferenceFrames(250);
    const std::vector<tune_test::ByteVector> kinds{
        tune_test::WriteYm(frames),
        tune_test::WritePsg(frames),
        tune_test::WriteVgm(frames),
        tune_test::Gzip(tune_test::WriteVgm(frames)),
        pt3_test::Write(pt3_test::BusyModule(8, 16)),
    };
    const char* extensions[] = {".ym", ".psg", ".vgm", ".vgz", ".pt3"};
    for (std::size_t i = 0; i < count; ++i) {
        const std::string folder = "disk" + std::to_string(i / kPerFolder);
        if (i % kPerFolder == 0) {
            std::filesystem::create_directories(dir.Root() / folder);
            dir.Write(folder + "/readme.txt", std::string("Tunes of this disk, with thanks.\n"));
        }
        const std::size_t kind = i % kinds.size();
        dir.Write(folder + "/tune" + std::to_string(i) + extensions[kind], kinds[kind]);
    }
}

// Five minutes of a ZX Spectrum song: every interrupt bumps a counter into
// tone A, keeps the tone and volume on, and spends about 7,800 T-states
// more, as a tracker's player decoding its patterns does.
tune_test::ByteVector FiveMinuteAySong() {
    constexpr std::uint16_t kInit = 0x8000;
    constexpr std::uint16_t kRoutine = 0x8100;
    constexpr std::uint16_t kCounter = 0x9000;
    ay_test::Code init(kInit);
    init.Ret();
    ay_test::Code routine(kRoutine);
    routine.LdAFromAddress(kCounter).IncA().LdAddressFromA(kCounter).SpectrumWriteA(0);
    routine.SpectrumWrite(7, 0x3E).SpectrumWrite(8, 15).Delay(300).Ret();
    ay_test::Song song;
    song.name = "Five minutes";
    song.length = 5 * 60 * 50;
    song.init = kInit;
    song.interrupt = kRoutine;
    song.blocks = {{kInit, init.Bytes()}, {kRoutine, routine.Bytes()}};
    return ay_test::WriteAy({song});
}

} // namespace

int main(int argc, char** argv) {
    std::size_t count = 10'000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--tunes") == 0) {
            count = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const testsupport::TempDir dir("pyxton-playlist-bench");
    WriteArchive(dir, count);

    const testsupport::TempDir songDir("pyxton-load-bench");
    const std::string ayPath = songDir.Write("five-minutes.ay", FiveMinuteAySong());
    pyxton::FormSeams seams;
    seams.executeOpenDialog = [&ayPath](pyxton::TOpenDialog& dialog, QWidget*) {
        dialog.FileName = QString::fromStdString(ayPath);
        return true;
    };
    seams.enumComPorts = [](std::vector<std::string>*) {};
    seams.showBox = [](const pyxton::BoxContent& box) {
        std::fprintf(stderr, "box: %s\n", box.text.toStdString().c_str());
    };
    seams.panel = pyxton::QtPanelSeams();
    pyxton::TForm1 form(std::move(seams));
    form.show();
    pyxton::PlaylistPanel& panel = *form.Panel();
    QApplication::processEvents();

    // A heartbeat as often as the loop allows: the longest gap between two
    // beats is the longest the loop was kept from running.
    QElapsedTimer beat;
    qint64 longestGapNs = 0;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, beat.nsecsElapsed());
        beat.restart();
    });

    const auto started = Clock::now();
    beat.start();
    heartbeat.start();
    panel.AddPaths({QString::fromStdString(dir.Root().string())});
    const auto allFacts = [&] {
        for (const auto& entry : panel.List().Entries()) {
            if (!entry.facts) {
                return false;
            }
        }
        return true;
    };
    Clock::time_point listed{};
    while (true) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (listed == Clock::time_point{} && panel.List().Size() >= count) {
            listed = Clock::now();
        }
        if (listed != Clock::time_point{} && !panel.Busy() && allFacts()) {
            break;
        }
    }
    const auto filled = Clock::now();
    heartbeat.stop();

    std::size_t playable = 0;
    for (const auto& entry : panel.List().Entries()) {
        playable += entry.facts && entry.facts->playable ? 1 : 0;
    }
    bench::Print("tunes_in_folder", count);
    bench::Print("entries_listed", panel.List().Size());
    bench::Print("entries_playable", playable);
    bench::Print("listed_s", std::chrono::duration<double>(listed - started).count(), 3);
    bench::Print("facts_filled_s", std::chrono::duration<double>(filled - started).count(), 3);
    bench::Print("longest_event_loop_block_ms", static_cast<double>(longestGapNs) / 1e6, 1);

    const auto loadAy = [&](const char* name) {
        longestGapNs = 0;
        beat.restart();
        heartbeat.start();
        const auto begun = Clock::now();
        form.Button3Click(nullptr);
        const auto loaded = Clock::now();
        QApplication::processEvents();
        heartbeat.stop();
        bench::Print(std::string(name) + "_load_s", std::chrono::duration<double>(loaded - begun).count(), 3);
        bench::Print(std::string(name) + "_longest_event_loop_block_ms",
                     static_cast<double>(longestGapNs) / 1e6, 1);
    };
    loadAy("ay_5min");
    form.Player().SetLoadRunner(player::RunHere);
    loadAy("ay_5min_on_main_thread");
    form.Player().SetLoadRunner(pyxton::RunWhileEventsRun);
    form.close();
    return 0;
}
