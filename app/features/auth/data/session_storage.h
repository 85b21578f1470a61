#pragma once

#include "features/auth/domain/session.h"
#include "secure_store.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

namespace velmorix {

// The preferences file could not be written.
class PreferencesException final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The last confirmed workspace and user, readable before the server answers.
struct StoredAccount {
    QString workspaceId;
    QString userId;

    friend bool operator==(const StoredAccount &, const StoredAccount &) = default;
};

// The account pair and the keys older versions kept the session in. Reads
// and writes go straight to the injected QSettings; nothing is cached.
class PreferencesSessionStorage final {
public:
    static constexpr auto workspaceIdKey = "velmorix.session_workspace_id";
    static constexpr auto userIdKey = "velmorix.session_user_id";
    static constexpr auto legacyTokenKey = "velmorix.session_token";
    static constexpr auto legacyExpiresAtKey = "velmorix.session_expires_at";
    static constexpr auto legacyIssuedAtKey = "velmorix.session_issued_at";
    // Set while a secure entry could not be deleted; the next read deletes it
    // first, so a signed-out session never comes back.
    static constexpr auto clearPendingKey = "velmorix.session_clear_pending";

    explicit PreferencesSessionStorage(QSettings *settings)
        : m_settings(settings) {}

    [[nodiscard]] std::optional<StoredAccount> readAccount() const;
    void writeAccount(const StoredAccount &account);
    // Removes the three legacy keys and the two account keys.
    void clearSession();

    // The legacy session, or none when incomplete.
    [[nodiscard]] std::optional<Session> readLegacySession() const;
    // Removes the three legacy keys when any of them exists.
    void removeLegacyKeys();

    [[nodiscard]] bool isClearPending() const;
    void setClearPending(bool pending);

private:
    void commit();

    QSettings *m_settings;
};

class SessionStorage {
public:
    virtual ~SessionStorage() = default;
    virtual QCoro::Task<std::optional<Session>> readSession() = 0;
    virtual QCoro::Task<void> writeSession(Session session) = 0;
    virtual QCoro::Task<void> clearSession() = 0;
};

// The session in the secure store entry "velmorix.session"; moves a session
// of the legacy preference keys there on first read. Held by a shared_ptr,
// an operation keeps the object alive until it ends.
class SecureSessionStorage final : public SessionStorage,
                                   public std::enable_shared_from_this<SecureSessionStorage> {
public:
    static constexpr auto entryKey = "velmorix.session";

    SecureSessionStorage(std::shared_ptr<SecureStore> store, QSettings *settings)
        : m_store(std::move(store))
        , m_preferences(settings) {}

    QCoro::Task<std::optional<Session>> readSession() override;
    QCoro::Task<void> writeSession(Session session) override;
    // Deletes the entry, then the preference keys. When the entry cannot be
    // deleted, the preference keys are still removed, the deletion is marked
    // for the next read and the failure is raised.
    QCoro::Task<void> clearSession() override;

    // The entry's JSON text: "token", "expiresAt", "issuedAt" in this order.
    [[nodiscard]] static QString encode(const Session &session);
    // None for anything that is not a complete entry.
    [[nodiscard]] static std::optional<Session> decode(const QString &text);

private:
    std::shared_ptr<SecureStore> m_store;
    PreferencesSessionStorage m_preferences;
};

} // namespace velmorix
