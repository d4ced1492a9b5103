#pragma once

// The window under test with every seam replaced: recorded message boxes, a
// scripted file dialog, ports that are pseudo-terminals, and a clock that
// ticks when the test says so.

#include "apps/pyxton/message_box.h"
#include "apps/pyxton/tform1.h"
#include "platform/text.h"
#include "player/player.h"
#include "tests/support/pty.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace pyxton {
inline void PrintTo(const BoxContent& box, std::ostream* out) {
    *out << "{title \"" << box.title.toStdString() << "\", text \"" << box.text.toStdString() << "\", icon "
         << static_cast<int>(box.icon) << '}';
}
} // namespace pyxton

namespace app_test {

using namespace std::chrono_literals;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// A pseudo-terminal whose master plays the device. The test keeps the slave
// open as well, so the master never sees a hang-up while the window closes
// and reopens the port.
class Pty : public testsupport::Pty {
public:
    // Reads up to n bytes, waiting for them until the limit.
    std::string Read(std::size_t n, std::chrono::milliseconds limit = 10s) { return ReadMaster(n, limit); }
};

inline std::string Bytes(const auto& array) {
    return std::string(array.begin(), array.end());
}

inline std::string Silence() {
    return Bytes(player::SilencePacket);
}

// A stream of the given number of frames; every byte tells its frame and
// register, and frame 0 differs from all others.
inline std::string MakeStream(int frames) {
    std::string stream;
    for (int frame = 0; frame < frames; ++frame) {
        for (int reg = 0; reg < player::FrameSize; ++reg) {
            stream += static_cast<char>(frame * 16 + reg);
        }
    }
    return stream;
}

inline std::string Frame(const std::string& stream, int frame) {
    return stream.substr(static_cast<std::size_t>(frame * player::FrameSize), player::FrameSize) +
           Bytes(player::PacketTrailer);
}

// The enabled state of the six controls that change.
struct Controls {
    bool combo, open, close, load, play, stop;
    friend bool operator==(const Controls&, const Controls&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Controls& c) {
        return out << "{list " << c.combo << ", Open " << c.open << ", Close " << c.close << ", Load File "
                   << c.load << ", Play " << c.play << ", Stop " << c.stop << '}';
    }
};

inline constexpr Controls Closed{true, true, false, false, false, false};
inline constexpr Controls OpenFailed{true, true, false, false, false, false};
inline constexpr Controls OpenNoStream{false, false, true, true, false, false};
inline constexpr Controls OpenStream{false, false, true, true, true, true};

inline Controls EnabledControls(const pyxton::TForm1& form) {
    return {form.ComboBox1->isEnabled(), form.Button1->isEnabled(), form.Button2->isEnabled(),
            form.Button3->isEnabled(),   form.Button4->isEnabled(), form.Button5->isEnabled()};
}

// A clock that ticks only when the test calls Tick.
struct HandClock {
    std::function<void()> tick;
    bool fail = false;
    int starts = 0;
    std::vector<platform::TimerId> stops;
    std::function<void()> onStop;

    player::ClockBackend Backend() {
        player::ClockBackend backend;
        backend.start = [this](std::chrono::nanoseconds period, std::function<void()> callback) {
            ++starts;
            EXPECT_EQ(period, 20ms);
            if (fail) {
                return platform::TimerId{0};
            }
            tick = std::move(callback);
            return platform::TimerId{7};
        };
        backend.stop = [this](platform::TimerId id) {
            stops.push_back(id);
            if (onStop) {
                onStop();
            }
            tick = nullptr;
        };
        return backend;
    }
};

// The file dialog: answers in turn with a name, or cancels (nullopt).
struct ScriptedDialog {
    struct Seen {
        QString initialDir, title, filter, defaultExt;
    };
    std::deque<std::optional<QString>> answers;
    std::vector<Seen> seen;

    pyxton::TOpenDialog::ExecuteProc Proc() {
        return [this](pyxton::TOpenDialog& dialog, QWidget*) {
            seen.push_back({dialog.InitialDir, dialog.Title, dialog.Filter, dialog.DefaultExt});
            if (answers.empty()) {
                ADD_FAILURE() << "file dialog opened with no answer scripted";
                return false;
            }
            const std::optional<QString> answer = answers.front();
            answers.pop_front();
            if (!answer) {
                return false;
            }
            dialog.FileName = *answer;
            return true;
        };
    }
};

// Waits, running Qt's loop, until done() holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

class FormFixture : public ::testing::Test {
protected:
    // The title of a program file named "pyxton".
    static inline const QString Title = QStringLiteral("pyxton");

    // Builds the window with the given number of free ports, listed in the
    // order they were made.
    void Build(std::size_t portCount, QString programPath = QStringLiteral("/usr/bin/pyxton")) {
        for (std::size_t i = 0; i < portCount; ++i) {
            ptys.push_back(std::make_unique<Pty>());
        }
        pyxton::FormSeams seams;
        seams.applicationTitle = pyxton::FromBytes(platform::ApplicationTitle(programPath.toStdString()));
        seams.showBox = [this](const pyxton::BoxContent& box) {
            boxes.push_back(box);
            controlsAtBox.push_back(form ? EnabledControls(*form) : Controls{});
        };
        seams.executeOpenDialog = dialog.Proc();
        seams.enumComPorts = [this](std::vector<std::string>* ports) {
            for (const auto& pty : ptys) {
                ports->push_back(pty->SlaveName());
            }
        };
        // The system lists the free ports and nothing else.
        seams.listPortCandidates = [this] {
            ++portLooks;
            std::vector<std::string> names;
            for (const auto& pty : ptys) {
                names.push_back(pty->SlaveName());
            }
            return names;
        };
        seams.portRescan = portRescan;
        seams.clock = clock.Backend();
        seams.allocate = allocate;
        seams.panel = panel;
        form = std::make_unique<pyxton::TForm1>(std::move(seams));
        form->show();
    }

    void TearDown() override {
        if (form) {
            form->close();
            form.reset();
        }
        QApplication::sendPostedEvents();
    }

    Pty& Port(std::size_t i = 0) { return *ptys.at(i); }

    void Tick() {
        ASSERT_TRUE(clock.tick) << "the clock is not running";
        clock.tick();
    }

    // The next packet on port i, after one tick.
    std::string TickAndRead(std::size_t i = 0) {
        Tick();
        return Port(i).Read(16);
    }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A name that exists but cannot be opened as a file, whoever runs the
    // test: a Unix socket.
    std::string MakeUnreadable(const std::string& name) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        Fd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot make a socket at " << path;
        }
        return path;
    }

    std::vector<std::unique_ptr<Pty>> ptys;
    // How often the window with the playlist looks at the system's ports,
    // and how many looks it has taken.
    std::chrono::milliseconds portRescan{2000};
    int portLooks = 0;
    HandClock clock;
    // Runs on the load's own thread.
    player::StreamAllocator allocate = player::ResizeStream;
    ScriptedDialog dialog;
    // Off unless a test turns the playlist on.
    pyxton::PanelSeams panel;
    std::vector<pyxton::BoxContent> boxes;
    std::vector<Controls> controlsAtBox;
    QTemporaryDir dir;
    std::unique_ptr<pyxton::TForm1> form;
};

} // namespace app_test
