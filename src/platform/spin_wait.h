// Waiting between the stages of a pipeline (reader, mapper, writer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kova {

// Waits for ready(), spinning a little before it sleeps. The stages hand a
// block on every few hundred microseconds; a stage that slept would be woken
// by the other one, and the scheduler tends to move the woken thread onto
// the waker's core, where the two then share one core.
template <class Ready>
void spinThenWait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ready ready) {
    if (ready()) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    do {
        lock.unlock();
        for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#else
            std::this_thread::yield();
#endif
        }
        lock.lock();
        if (ready()) return;
    } while (std::chrono::steady_clock::now() < until);
    changed.wait(lock, ready);
}

}  // namespace kova
