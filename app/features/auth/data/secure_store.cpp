/*
 * Implements the secure store twice: over the system keyring and in memory. KeychainSecureStore
 * forwards each call to a ThreadedSecureStore, which is given a factory for the
 * DirectKeychainStore that does the work. There each operation builds one QtKeychain job, awaits
 * its finished signal and turns its error code into a result or a SecureStoreException.
 */
#include "secure_store.h"

#include "threaded_secure_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include <memory>

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

struct JobDeleter {
    // Deferred because the coroutine may be resumed by the job's own finished signal, and the
    // sender must outlive that emission.
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template<typename T> using JobPtr = std::unique_ptr<T, JobDeleter>;

template<typename T> JobPtr<T> makeJob(const QString &service, const QString &key) {
    JobPtr<T> job(new T(service));
    // The error and the text are read after the job has finished, so it must not delete itself;
    // JobPtr is its one owner.
    job->setAutoDelete(false);
    // A token never goes to a plain file, whatever the keyring says.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// The job is a bare pointer here: the caller must keep its JobPtr until this task completes.
QCoro::Task<void> run(QKeychain::Job *job) {
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const char *operation, const QKeychain::Job &job) {
    throw SecureStoreException(std::string("secure store ") + operation + " failed (" +
                               std::to_string(int(job.error())) +
                               "): " + job.errorString().toStdString());
}

// The keyring client itself; it stays on the thread that made it.
class DirectKeychainStore final : public SecureStore {
public:
    explicit DirectKeychainStore(QString service)
        : m_service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};

QCoro::Task<std::optional<QString>> DirectKeychainStore::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    // A missing entry is an ordinary answer, kept apart from a locked or failing keyring, which
    // throws.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("read", *job);
    co_return job->textData();
}

QCoro::Task<void> DirectKeychainStore::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        fail("write", *job);
}

QCoro::Task<void> DirectKeychainStore::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("delete", *job);
}

} // namespace

// A factory is passed because the keyring client must stay on the thread that makes it; it
// captures the name by value and so does not depend on this constructor's argument.
KeychainSecureStore::KeychainSecureStore(QString service)
    : m_thread(std::make_unique<ThreadedSecureStore>(
          [service] { return std::make_unique<DirectKeychainStore>(service); },
          u"secure store"_s)) {
}

// Defined here, where ThreadedSecureStore is a complete type, as the header only declares it.
KeychainSecureStore::~KeychainSecureStore() = default;

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    return m_thread->read(std::move(key));
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
    return m_thread->write(std::move(key), std::move(value));
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    return m_thread->remove(std::move(key));
}

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key) {
    if (failReads)
        throw SecureStoreException("secure store read failed");
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        co_return std::nullopt;
    // An explicit copy: QCoro 0.8 was seen to move from what `co_return` names.
    co_return QString(it->second);
}

QCoro::Task<void> InMemorySecureStore::write(QString key, QString value) {
    if (failWrites)
        throw SecureStoreException("secure store write failed");
    m_entries[key] = value;
    // Makes this function a coroutine, so the exception above reaches the caller through the task.
    co_return;
}

QCoro::Task<void> InMemorySecureStore::remove(QString key) {
    if (failRemoves)
        throw SecureStoreException("secure store delete failed");
    m_entries.erase(key);
    co_return;
}

} // namespace velmorix
