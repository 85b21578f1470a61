#pragma once

#include <QThread>

#include <cstddef>
#include <exception>
#include <functional>

namespace velmorix::test {

// Far less stack than the main thread's 8 MiB, so that unbounded recursion on
// hostile input shows as a crash instead of passing by luck.
inline constexpr std::size_t smallStackBytes = 512 * 1024;

// Runs `work` on a thread with a small stack and waits for it. An exception
// of `work` is rethrown here; checks belong on the calling thread, since
// Qt Test records results on the main one.
inline void runOnSmallStack(const std::function<void()> &work,
                            std::size_t stackBytes = smallStackBytes) {
    std::exception_ptr failure;
    QThread *thread = QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread->setStackSize(uint(stackBytes));
    thread->start();
    thread->wait();
    delete thread;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace velmorix::test
