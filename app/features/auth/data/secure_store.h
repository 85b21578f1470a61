#pragma once

#include <QCoroTask>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmorix {

// The platform's secure key store failed (locked, unavailable, refused).
class SecureStoreException final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text entries kept by the platform's secure key store. Never falls back to
// storing in clear.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // None when there is no entry under `key`.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Deleting a missing entry succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

class ThreadedSecureStore;

// The desktop's keyring through QtKeychain (Secret Service on Linux), used
// from a thread of its own that starts with the store.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("Velmorix"));
    ~KeychainSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    std::unique_ptr<ThreadedSecureStore> m_thread;
};

// A store in memory, with switchable failures, for tests and the dev backend.
class InMemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    [[nodiscard]] const std::map<QString, QString> &entries() const { return m_entries; }
    void put(const QString &key, const QString &value) { m_entries[key] = value; }

    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;

private:
    std::map<QString, QString> m_entries;
};

} // namespace velmorix
