#include "player/app/qt_main_queue.h"

#include "platform/main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <utility>

namespace pyxton {

struct QtMainQueueHook::Target {
    QCoreApplication* app;
    ReportProc report;
};

namespace {

void ScheduleDrain(const std::shared_ptr<const QtMainQueueHook::Target>& target);

void DrainNow(const std::shared_ptr<const QtMainQueueHook::Target>& target) {
    try {
        platform::MainQueue::Instance().Drain();
    } catch (const std::exception& error) {
        // The calls behind the failed one are still queued.
        ScheduleDrain(target);
        target->report(error.what());
    } catch (...) {
        ScheduleDrain(target);
        target->report("Unknown exception");
    }
}

void ScheduleDrain(const std::shared_ptr<const QtMainQueueHook::Target>& target) {
    QMetaObject::invokeMethod(
        target->app, [target] { DrainNow(target); }, Qt::QueuedConnection);
}

} // namespace

QtMainQueueHook::QtMainQueueHook(QCoreApplication& app, ReportProc report)
    : target_(std::make_shared<const Target>(Target{&app, std::move(report)})) {
    auto& queue = platform::MainQueue::Instance();
    queue.BindToCurrentThread();
    queue.SetWakeHandler([target = target_] { ScheduleDrain(target); });
    // Calls queued before the hook existed.
    ScheduleDrain(target_);
}

QtMainQueueHook::~QtMainQueueHook() {
    platform::MainQueue::Instance().SetWakeHandler({});
}

} // namespace pyxton
