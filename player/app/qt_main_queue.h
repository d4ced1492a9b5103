#pragma once

#include <functional>
#include <memory>
#include <string_view>

class QCoreApplication;

namespace pyxton {

// Runs the calls that other threads queue for the main thread (serial port
// events through Synchronize) from Qt's event loop, modal dialogs and message
// boxes included. The thread that creates it becomes the main thread; while it
// exists, every queued call schedules a drain of the queue on the application
// object.
class QtMainQueueHook {
public:
    // report shows the message of an exception that escapes a queued call.
    using ReportProc = std::function<void(std::string_view message)>;
    // What the scheduled drains reach; it outlives the hook while drains wait.
    struct Target;

    QtMainQueueHook(QCoreApplication& app, ReportProc report);
    ~QtMainQueueHook();
    QtMainQueueHook(const QtMainQueueHook&) = delete;
    QtMainQueueHook& operator=(const QtMainQueueHook&) = delete;

private:
    std::shared_ptr<const Target> target_;
};

} // namespace pyxton
