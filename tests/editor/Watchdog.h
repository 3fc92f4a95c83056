// A time limit for a test step that might hang (an open that waits on a FIFO,
// say): while a Watchdog lives, a thread of its own waits for it to end, and if
// the limit passes first it names the step and ends the process with status 1,
// so a hang fails the run instead of blocking it.
#ifndef FILTER_TESTS_WATCHDOG_H
#define FILTER_TESTS_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class Watchdog {
  public:
    Watchdog(std::string step, int seconds) : step_(std::move(step)) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                std::fprintf(stderr, "FAILED: \"%s\" did not finish within %d s\n", step_.c_str(),
                             seconds);
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::string step_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

#endif // FILTER_TESTS_WATCHDOG_H
