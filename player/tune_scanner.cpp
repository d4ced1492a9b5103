#include "player/tune_scanner.h"

#include <chrono>
#include <utility>

namespace player {
namespace {

// Results reach the list in batches: one posted call per entry would flood
// the owner's queue; one per archive would leave it blank for minutes.
constexpr std::size_t kBatch = 64;
constexpr auto kBatchTime = std::chrono::milliseconds(100);

} // namespace

TuneScanner::TuneScanner(Post post) : post_(std::move(post)), worker_([this] { Run(); }) {}

TuneScanner::~TuneScanner() {
    {
        std::lock_guard lock(lock_);
        ending_ = true;
        cancel_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void TuneScanner::Scan(std::vector<std::string> names, std::function<void(Expansion)> done) {
    {
        std::lock_guard lock(lock_);
        scans_.push_back({std::move(names), std::move(done)});
    }
    wake_.notify_all();
}

void TuneScanner::Examine(std::vector<Job> jobs, std::function<void(std::vector<Result>)> done) {
    auto shared = std::make_shared<std::function<void(std::vector<Result>)>>(std::move(done));
    {
        std::lock_guard lock(lock_);
        for (Job& job : jobs) {
            examines_.push_back({std::move(job), shared});
        }
    }
    wake_.notify_all();
}

std::size_t TuneScanner::ForgetExaminations() {
    std::lock_guard lock(lock_);
    const std::size_t dropped = examines_.size();
    examines_.clear();
    return dropped;
}

void TuneScanner::Run() {
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [this] { return ending_ || !scans_.empty() || !examines_.empty(); });
        if (ending_) {
            return;
        }
        if (!scans_.empty()) {
            ScanJob scan = std::move(scans_.front());
            scans_.pop_front();
            lock.unlock();
            Expansion expansion = Expand(scan.names, std::nullopt, &cancel_);
            post_([done = std::move(scan.done), expansion = std::move(expansion)]() mutable {
                done(std::move(expansion));
            });
            lock.lock();
            continue;
        }
        // A batch of examinations for one list, until a listing is asked for.
        auto done = examines_.front().done;
        std::vector<Result> results;
        const auto started = std::chrono::steady_clock::now();
        while (!examines_.empty() && examines_.front().done == done && scans_.empty() && !ending_ &&
               results.size() < kBatch && std::chrono::steady_clock::now() - started < kBatchTime) {
            Job job = std::move(examines_.front().job);
            examines_.pop_front();
            lock.unlock();
            results.push_back({job.id, player::Examine(job.path, job.song)});
            lock.lock();
        }
        lock.unlock();
        post_([done, results = std::move(results)]() mutable { (*done)(std::move(results)); });
        lock.lock();
    }
}

} // namespace player
