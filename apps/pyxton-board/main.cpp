// pyxton-board: a board with an AY chip, in software, on a pseudo-terminal.

#include "apps/pyxton-board/board.h"
#include "chip/wav.h"
#include "platform/output_file.h"
#include "platform/pseudo_terminal.h"
#include "platform/termination_signals.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Complain(const std::string& line) {
    std::fputs(("pyxton-board: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The live sound output, when there is one.
class LiveSound {
public:
    // Empty problem() when the sound plays.
    LiveSound(int channels, std::uint32_t rate) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            problem_ =
                "no sound output was found (is a sound server such as PipeWire or PulseAudio running?)";
            return;
        }
        QAudioFormat format;
        format.setSampleRate(static_cast<int>(rate));
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) {
            problem_ = "the sound output \"" + device.description().toStdString() +
                       "\" does not play 16-bit sound at " + std::to_string(rate) + " Hz";
            return;
        }
        sink_ = std::make_unique<QAudioSink>(device, format);
        // A quarter of a second between the chip and the speaker: enough to
        // ride out a busy desktop, little enough to feel live.
        sink_->setBufferSize(static_cast<qsizetype>(rate) * channels * 2 / 4);
        output_ = sink_->start();
        if (output_ == nullptr || sink_->error() != QAudio::NoError) {
            problem_ = "the sound output \"" + device.description().toStdString() + "\" did not start";
            sink_.reset();
            output_ = nullptr;
            return;
        }
        // A head start, so the first packets do not meet an empty buffer.
        const std::vector<char> silence(static_cast<std::size_t>(rate / 10) *
                                        static_cast<std::size_t>(channels) * 2);
        output_->write(silence.data(), static_cast<qint64>(silence.size()));
    }
    ~LiveSound() {
        if (sink_) {
            sink_->stop();
        }
    }
    LiveSound(const LiveSound&) = delete;
    LiveSound& operator=(const LiveSound&) = delete;

    [[nodiscard]] const std::string& Problem() const { return problem_; }
    [[nodiscard]] bool Playing() const { return output_ != nullptr; }

    // What does not fit is dropped: the sound card's clock and ours drift
    // apart slowly, and waiting for it would hold up the line.
    void Play(const std::vector<std::uint8_t>& bytes) {
        if (output_ == nullptr) {
            return;
        }
        const qint64 room = std::min<qint64>(sink_->bytesFree(), static_cast<qint64>(bytes.size()));
        const qint64 frame = static_cast<qint64>(sink_->format().bytesPerFrame());
        if (room > 0 && frame > 0) {
            output_->write(reinterpret_cast<const char*>(bytes.data()), room / frame * frame);
        }
    }

private:
    std::string problem_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* output_ = nullptr; // owned by sink_
};

// The recording, when there is one.
class Recording {
public:
    Recording(const std::string& path, int channels, std::uint32_t rate)
        : path_(path), file_(path), stream_(static_cast<std::uint16_t>(channels), rate) {
        if (file_.Ok()) {
            (void)file_.Write(stream_.Header());
        }
    }
    [[nodiscard]] bool Ok() const { return file_.Ok(); }
    [[nodiscard]] const std::string& Error() const { return file_.Error(); }

    void Add(std::span<const float> samples) {
        if (stopped_) {
            return;
        }
        if (!file_.Write(stream_.Encode(samples))) {
            Complain(file_.Error() + "; recording stopped");
            stopped_ = true;
        } else if (stream_.Full()) {
            Complain(path_ + " has reached the 4 GiB a WAV file can hold; recording stopped");
            stopped_ = true;
        }
    }

    // Fills in the header for what was recorded and closes the file.
    bool Finish() {
        stopped_ = true;
        const bool headerWritten = file_.WriteAt(0, stream_.Header());
        const bool closed = file_.Close();
        if (!headerWritten || !closed) {
            Complain(file_.Error());
            return false;
        }
        return true;
    }

private:
    std::string path_;
    platform::OutputFile file_;
    chip::WavStream stream_;
    bool stopped_ = false;
};

// The sound's two ways out: nullptr for one not asked for. An error when
// the board would have nowhere to play into.
struct Outputs {
    std::unique_ptr<Recording> recording;
    std::unique_ptr<LiveSound> sound;
    std::string error;
};

Outputs OpenOutputs(const board::Options& options, int channels, std::uint32_t rate) {
    Outputs outputs;
    if (!options.wavPath.empty()) {
        outputs.recording = std::make_unique<Recording>(options.wavPath, channels, rate);
        if (!outputs.recording->Ok()) {
            outputs.error = outputs.recording->Error();
            return outputs;
        }
    }
    if (options.audio) {
        outputs.sound = std::make_unique<LiveSound>(channels, rate);
        if (!outputs.sound->Playing()) {
            if (!outputs.recording) {
                outputs.error =
                    "No live sound: " + outputs.sound->Problem() + ". Give --wav FILE to record instead.";
                return outputs;
            }
            Complain("No live sound: " + outputs.sound->Problem() + "; recording to " + options.wavPath +
                     " only.");
        }
    } else if (!outputs.recording) {
        outputs.error = "--no-audio leaves nothing to play into; give --wav FILE too.";
    }
    return outputs;
}

// The chip plays in real time: everything up to now, then what arrives.
class RealTime {
public:
    RealTime(board::Board& board, Outputs& outputs)
        : board_(board), outputs_(outputs), rate_(board.Chip().GetSettings().sampleRate) {}

    void RenderUntilNow() {
        if (stopped_) {
            return;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        const auto target = static_cast<std::uint64_t>(elapsed * rate_);
        while (rendered_ < target) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(target - rendered_, 4096));
            const std::span<const float> samples = board_.Render(count);
            rendered_ += count;
            if (outputs_.recording) {
                outputs_.recording->Add(samples);
            }
            if (outputs_.sound && outputs_.sound->Playing()) {
                pcm_.clear();
                chip::AppendPcm16(samples, pcm_);
                outputs_.sound->Play(pcm_);
            }
        }
    }

    // Renders the rest and closes the recording: false when it could not be
    // finished. Timers already due may still fire before the event loop ends,
    // and render nothing more.
    bool Stop() {
        RenderUntilNow();
        stopped_ = true;
        return !outputs_.recording || outputs_.recording->Finish();
    }

    [[nodiscard]] std::uint64_t Seconds() const { return rendered_ / rate_; }
    [[nodiscard]] long long Elapsed() const {
        return std::llround(std::chrono::duration<double>(Clock::now() - start_).count());
    }

private:
    board::Board& board_;
    Outputs& outputs_;
    std::uint32_t rate_;
    Clock::time_point start_ = Clock::now();
    std::uint64_t rendered_ = 0;
    std::vector<std::uint8_t> pcm_;
    bool stopped_ = false;
};

// Runs the board until a stop signal or a broken line: the exit status.
int Run(board::Board& board, Outputs& outputs, platform::PseudoTerminal& line,
        platform::TerminationSignals& stopSignals) {
    RealTime realTime(board, outputs);
    int exitCode = 0;
    const auto finish = [&] {
        if (!realTime.Stop()) {
            exitCode = 1;
        }
        Say("Stopped after " + std::to_string(realTime.Seconds()) + " s; " +
            std::to_string(board.Framer().Packets()) + " packets.");
        QCoreApplication::exit(exitCode);
    };

    QSocketNotifier lineReady(line.Handle(), QSocketNotifier::Read);
    QObject::connect(&lineReady, &QSocketNotifier::activated, [&] {
        realTime.RenderUntilNow();
        std::array<std::uint8_t, 4096> buffer{};
        // A bounded share per wake-up: a player that floods the line must not
        // keep the stop signal and the status line waiting.
        for (int reads = 0; reads < 16; ++reads) {
            const std::ptrdiff_t n = line.Read(buffer);
            if (n < 0) {
                Complain(line.Error());
                lineReady.setEnabled(false);
                exitCode = 1;
                finish();
                return;
            }
            if (n == 0) {
                return;
            }
            board.Take(std::span(buffer).first(static_cast<std::size_t>(n)));
        }
    });

    QSocketNotifier stopSignal(stopSignals.Handle(), QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, [&] {
        if (stopSignals.Take() != 0) {
            stopSignal.setEnabled(false);
            lineReady.setEnabled(false);
            finish();
        }
    });

    QTimer renderTimer;
    renderTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&renderTimer, &QTimer::timeout, [&realTime] { realTime.RenderUntilNow(); });
    renderTimer.start(10);

    QTimer statusTimer;
    QObject::connect(&statusTimer, &QTimer::timeout, [&] {
        Say("packets: " + std::to_string(board.Framer().Packets()) + ", out of step: " +
            std::to_string(board.Framer().OutOfStep()) + ", seconds: " + std::to_string(realTime.Elapsed()));
    });
    statusTimer.start(1000);

    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
    const auto parsed =
        board::ParseArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    if (!parsed.options) {
        if (parsed.error.empty()) {
            std::ostringstream help;
            board::PrintHelp(help);
            std::fputs(help.str().c_str(), stdout);
            return 0;
        }
        Complain(parsed.error);
        std::fputs(board::kUsage, stderr);
        return 2;
    }
    const board::Options& options = *parsed.options;

    // Before Qt or the sound system start any thread.
    platform::TerminationSignals stopSignals;
    if (!stopSignals.Ok()) {
        Complain(stopSignals.Error());
        return 1;
    }
    QCoreApplication application(argc, argv);

    board::Board board(options.chip);
    Outputs outputs = OpenOutputs(options, board.Chip().Channels(), board.Chip().GetSettings().sampleRate);
    if (!outputs.error.empty()) {
        Complain(outputs.error);
        return 1;
    }

    platform::PseudoTerminal line;
    if (!line.Ok()) {
        Complain(line.Error());
        return 1;
    }
    Say("Virtual board ready. Play to it with: pyxton " + line.SlaveName());
    return Run(board, outputs, line, stopSignals);
}
