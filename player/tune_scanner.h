#pragma once

#include "player/tune_files.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace player {

// Reads files off the caller's thread: listing what names stand for (a
// folder of an archive is tens of thousands of files) and then each entry's
// facts, which take a whole conversion. Listings go first, so a folder added
// while another's facts are read is listed at once.
class TuneScanner {
public:
    // Hands a call to the thread that owns the list; must not wait for it.
    using Post = std::function<void(std::function<void()>)>;

    struct Job {
        std::uint64_t id = 0;
        std::string path;
        std::size_t song = 1;
    };
    struct Result {
        std::uint64_t id = 0;
        EntryFacts facts;
    };

    explicit TuneScanner(Post post);
    // Ends the work under way early and waits for the worker.
    ~TuneScanner();
    TuneScanner(const TuneScanner&) = delete;
    TuneScanner& operator=(const TuneScanner&) = delete;

    void Scan(std::vector<std::string> names, std::function<void(Expansion)> done);
    // Results come in batches, in the order asked; every job asked for gets
    // one result unless forgotten first, so the owner can count what is out.
    void Examine(std::vector<Job> jobs, std::function<void(std::vector<Result>)> done);
    // Drops examinations not begun yet (the list was cleared); returns how
    // many, as their results will never come.
    std::size_t ForgetExaminations();

private:
    void Run();

    const Post post_;
    std::mutex lock_;
    std::condition_variable wake_;
    struct ScanJob {
        std::vector<std::string> names;
        std::function<void(Expansion)> done;
    };
    struct ExamineJob {
        Job job;
        std::shared_ptr<std::function<void(std::vector<Result>)>> done;
    };
    std::deque<ScanJob> scans_;       // guarded by lock_
    std::deque<ExamineJob> examines_; // guarded by lock_
    bool ending_ = false;             // guarded by lock_
    std::atomic<bool> cancel_{false};
    std::thread worker_; // last: starts once everything it reads is built
};

} // namespace player
