// Load File reads and converts on a thread of its own while the window goes
// on with its events; what the user sees of a load is unchanged.

#include "form_fixture.h"

#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace app_test;

// Holds the load's allocation until the test lets it go. The wait is
// bounded so that a load run on the main thread, where no timer can let it
// go, fails the test instead of hanging it.
class Gate {
public:
    void EnterAndWait() {
        std::unique_lock lock(mutex_);
        thread_ = std::this_thread::get_id();
        entered_ = true;
        changed_.notify_all();
        releasedInTime_ = changed_.wait_for(lock, 10s, [this] { return released_; });
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] bool ReleasedInTime() const {
        std::lock_guard lock(mutex_);
        return releasedInTime_;
    }
    [[nodiscard]] std::thread::id Thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;        // guarded by mutex_
    bool released_ = false;       // guarded by mutex_
    bool releasedInTime_ = false; // guarded by mutex_
    std::thread::id thread_;      // guarded by mutex_
};

class FormLoad : public FormFixture {};

// The file stays unread until a timer on the main thread lets it go: the
// load finishes only if the window kept running its events meanwhile.
TEST_F(FormLoad, WhileALoadIsHeldUpTimersRunAndTheClockSendsSilence) {
    Gate gate;
    // Set on the main thread before a load starts its thread.
    Gate* holdNext = nullptr;
    allocate = [&holdNext](std::vector<std::uint8_t>& data, std::size_t n) {
        if (holdNext != nullptr) {
            holdNext->EnterAndWait();
        }
        player::ResizeStream(data, n);
    };
    Build(1);
    form->Button1->click();
    const std::string playing = MakeStream(3);
    dialog.answers = {QString::fromStdString(WriteFile("playing.ayr", playing))};
    form->Button3->click();
    ASSERT_EQ(TickAndRead(), Frame(playing, 1));

    const std::string stream = MakeStream(4);
    dialog.answers = {QString::fromStdString(WriteFile("slow.ayr", stream))};
    holdNext = &gate;
    std::vector<std::string> sentDuringLoad;
    bool timerRan = false;
    QTimer::singleShot(0, form.get(), [&] {
        timerRan = true;
        if (gate.WaitEntered()) {
            sentDuringLoad.push_back(TickAndRead());
        }
        gate.Release();
    });
    form->Button3->click();
    gate.Release();

    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(gate.ReleasedInTime()) << "the load held up the main thread";
    EXPECT_NE(gate.Thread(), std::this_thread::get_id());
    EXPECT_EQ(sentDuringLoad, std::vector<std::string>{Silence()}) << "Stop comes first";
    EXPECT_EQ(EnabledControls(*form), OpenStream);
    EXPECT_EQ(TickAndRead(), Frame(stream, 1));
    EXPECT_TRUE(boxes.empty());
}

// What escapes the load on its thread reaches the window's exception
// report, and the next load works.
TEST_F(FormLoad, AnExceptionInTheLoadIsReportedAndLoadFileWorksAgain) {
    bool fail = true;
    allocate = [&fail](std::vector<std::uint8_t>& data, std::size_t n) {
        if (fail) {
            throw std::runtime_error("Disk gone");
        }
        player::ResizeStream(data, n);
    };
    Build(1);
    form->Button1->click();
    const std::string stream = MakeStream(3);
    const QString path = QString::fromStdString(WriteFile("tune.ayr", stream));
    dialog.answers = {path};
    form->Button3->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], pyxton::ExceptionReport(Title, "Disk gone"));

    fail = false;
    dialog.answers = {path};
    form->Button3->click();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(TickAndRead(), Frame(stream, 1));
}

} // namespace
