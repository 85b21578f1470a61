#pragma once

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace velmorix::bench {

// A fake server on a thread of its own, as a real server would be: its work
// is not the app's GUI thread's. `body` runs on that thread: it builds the
// fakes on its own stack, seeds them and calls `serve` with what the
// benchmark needs to know of them; `serve` hands that over and runs the
// thread's event loop, with the fakes alive, until the ServerThread is
// destroyed. The constructor returns once `serve` was called.
template<typename Seeded> class ServerThread {
public:
    using Serve = std::function<void(Seeded)>;

    explicit ServerThread(std::function<void(const Serve &)> body) {
        std::promise<Seeded> ready;
        std::future<Seeded> seeded = ready.get_future();
        m_thread.reset(QThread::create([this, &ready, body = std::move(body)] {
            body([this, &ready](Seeded handed) {
                QEventLoop loop;
                m_loop = &loop;
                ready.set_value(std::move(handed));
                loop.exec();
            });
        }));
        m_thread->start();
        m_seeded = seeded.get();
    }

    ~ServerThread() {
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread->wait();
    }

    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    [[nodiscard]] const Seeded &seeded() const { return m_seeded; }

    // Runs `work` on the server's thread, in its event loop.
    void post(std::function<void()> work) {
        QMetaObject::invokeMethod(m_loop, std::move(work), Qt::QueuedConnection);
    }

private:
    std::unique_ptr<QThread> m_thread;
    QEventLoop *m_loop = nullptr;
    Seeded m_seeded;
};

} // namespace velmorix::bench
