#include "apps/pyxton/load_runner.h"

#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

namespace pyxton {

void RunWhileEventsRun(const std::function<void()>& work) {
    QEventLoop loop;
    // Written by the worker, read here only after join.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so it reaches the loop even when work ends before exec
        // has begun.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace pyxton
