#pragma once

#include "secure_store.h"

#include <QThread>

#include <functional>
#include <memory>

namespace velmorix {

namespace detail {
class SecureStoreWorker;
} // namespace detail

// Runs another secure store on a thread of its own. The desktop keyring's
// client ties its jobs to the thread that first uses it and connects to the
// keyring and loads its modules there; on a thread of its own that work
// overlaps whatever the caller's thread is busy with (the first screen).
// Results come back to the thread that asked.
class ThreadedSecureStore final : public SecureStore {
public:
    using Factory = std::function<std::unique_ptr<SecureStore>()>;

    // Starts the thread at once; `makeStore` runs on it, and the store it
    // makes is used and destroyed there only.
    explicit ThreadedSecureStore(Factory makeStore, const QString &threadName);
    // Stops the thread; operations still under way fail.
    ~ThreadedSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QThread m_thread;
    detail::SecureStoreWorker *m_worker;
};

} // namespace velmorix
