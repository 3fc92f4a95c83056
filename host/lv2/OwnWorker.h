// A worker thread for hosts that offer no work:schedule (lv2apply and ecasound are
// such hosts): the plug-in schedules through schedule(), its work() runs on the
// thread, and deliver(), called at the start of run(), hands the responses to its
// work_response() on the audio thread. Scheduling and delivering never wait: the
// queues have fixed room and one writing and one reading thread each, and the
// thread is woken with a semaphore post.
#ifndef FILTER_LV2_OWN_WORKER_H
#define FILTER_LV2_OWN_WORKER_H

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace filterlv2 {

// Messages of exactly kMessageSize bytes.
template <size_t kMessageSize> class OwnWorker {
  public:
    // Starts the thread (std::system_error when it cannot).
    OwnWorker(LV2_Handle plugin, const LV2_Worker_Interface* worker)
        : plugin_(plugin), worker_(worker) {
        sem_init(&wake_, 0, 0);
        schedule_.handle = this;
        schedule_.schedule_work = &OwnWorker::Schedule;
        thread_ = std::thread([this] { Loop(); });
    }
    // Does what is still queued, then ends the thread.
    ~OwnWorker() {
        stop_.store(true, std::memory_order_release);
        sem_post(&wake_);
        thread_.join();
        sem_destroy(&wake_);
    }
    OwnWorker(const OwnWorker&) = delete;
    OwnWorker& operator=(const OwnWorker&) = delete;

    LV2_Worker_Schedule* schedule() { return &schedule_; }
    void deliver() { // audio thread
        Message m;
        while (responses_.pop(&m))
            worker_->work_response(plugin_, kMessageSize, m.bytes);
    }

  private:
    struct Message {
        uint8_t bytes[kMessageSize];
    };

    class Queue {
      public:
        bool push(const void* data) {
            const size_t tail = tail_.load(std::memory_order_relaxed);
            if (tail - head_.load(std::memory_order_acquire) == kSlots) return false;
            std::memcpy(slots_[tail % kSlots].bytes, data, kMessageSize);
            tail_.store(tail + 1, std::memory_order_release);
            return true;
        }
        bool pop(Message* m) {
            const size_t head = head_.load(std::memory_order_relaxed);
            if (head == tail_.load(std::memory_order_acquire)) return false;
            *m = slots_[head % kSlots];
            head_.store(head + 1, std::memory_order_release);
            return true;
        }

      private:
        static constexpr size_t kSlots = 16;
        Message slots_[kSlots] = {};
        std::atomic<size_t> head_{0}, tail_{0};
    };

    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle h, uint32_t size,
                                      const void* data) {
        auto* self = static_cast<OwnWorker*>(h);
        if (size != kMessageSize) return LV2_WORKER_ERR_UNKNOWN;
        if (!self->requests_.push(data)) return LV2_WORKER_ERR_NO_SPACE;
        sem_post(&self->wake_);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<OwnWorker*>(h);
        if (size != kMessageSize) return LV2_WORKER_ERR_UNKNOWN;
        return self->responses_.push(data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }
    void Loop() {
        for (;;) {
            while (sem_wait(&wake_) != 0) {
            }
            Message m;
            while (requests_.pop(&m))
                worker_->work(plugin_, &OwnWorker::Respond, this, kMessageSize, m.bytes);
            if (stop_.load(std::memory_order_acquire)) return;
        }
    }

    LV2_Handle plugin_;
    const LV2_Worker_Interface* worker_;
    LV2_Worker_Schedule schedule_{};
    Queue requests_, responses_;
    sem_t wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace filterlv2

#endif
