/*
 * Keeps the signed-in session in the secure store and the account ids in QSettings, where older
 * session keys may also remain. readSession() first completes a deletion that failed earlier, then
 * tries the secure entry, and finally moves a legacy session across. The clear-pending flag links
 * the two stores: clearSession() sets it when the secure entry cannot be removed, and
 * readSession() or writeSession() lifts it. Changes to the preferences end in commit(), which
 * throws when they cannot be written.
 */
#include "session_storage.h"

#include "core/errors.h"

#include <QSettings>

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

QString key(const char *name) {
    return QString::fromLatin1(name);
}

// Only an absent key gives none; a stored empty string comes back as empty, so callers test for
// that themselves.
std::optional<QString> textSetting(const QSettings &settings, const char *name) {
    const QVariant value = settings.value(key(name));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

std::optional<Instant> timestampSetting(const QSettings &settings, const char *name) {
    const auto text = textSetting(settings, name);
    if (!text)
        return std::nullopt;
    return parseIso8601(*text);
}

} // namespace

// Half a pair counts as no account: both ids must be present and not empty.
std::optional<StoredAccount> PreferencesSessionStorage::readAccount() const {
    const auto workspaceId = textSetting(*m_settings, workspaceIdKey);
    const auto userId = textSetting(*m_settings, userIdKey);
    if (!workspaceId || !userId || workspaceId->isEmpty() || userId->isEmpty())
        return std::nullopt;
    return StoredAccount{*workspaceId, *userId};
}

void PreferencesSessionStorage::writeAccount(const StoredAccount &account) {
    m_settings->setValue(key(workspaceIdKey), account.workspaceId);
    m_settings->setValue(key(userIdKey), account.userId);
    commit();
}

// Leaves the clear-pending flag alone, since a failed secure deletion must still be remembered
// after this.
void PreferencesSessionStorage::clearSession() {
    for (const char *name :
         {legacyTokenKey, legacyExpiresAtKey, legacyIssuedAtKey, workspaceIdKey, userIdKey})
        m_settings->remove(key(name));
    commit();
}

std::optional<Session> PreferencesSessionStorage::readLegacySession() const {
    const auto token = textSetting(*m_settings, legacyTokenKey);
    const auto expiresAt = timestampSetting(*m_settings, legacyExpiresAtKey);
    if (!token || token->isEmpty() || !expiresAt)
        return std::nullopt;
    // The issue time is optional: a missing one does not reject the session, unlike a missing
    // expiry.
    return Session(*token, *expiresAt, timestampSetting(*m_settings, legacyIssuedAtKey));
}

void PreferencesSessionStorage::removeLegacyKeys() {
    const auto names = {legacyTokenKey, legacyExpiresAtKey, legacyIssuedAtKey};
    bool any = false;
    for (const char *name : names)
        any = any || m_settings->contains(key(name));
    // readSession() comes here on every successful read, so the sync is skipped when there is
    // nothing to remove.
    if (!any)
        return;
    for (const char *name : names)
        m_settings->remove(key(name));
    commit();
}

bool PreferencesSessionStorage::isClearPending() const {
    return m_settings->value(key(clearPendingKey)).toBool();
}

// Absence stands for false: lifting the flag removes the key, and lifting it when it is not set
// writes nothing.
void PreferencesSessionStorage::setClearPending(bool pending) {
    if (pending)
        m_settings->setValue(key(clearPendingKey), true);
    else if (m_settings->contains(key(clearPendingKey)))
        m_settings->remove(key(clearPendingKey));
    else
        return;
    commit();
}

void PreferencesSessionStorage::commit() {
    // setValue() and remove() may only change memory; sync() forces the write so that status() can
    // report its failure here.
    m_settings->sync();
    if (m_settings->status() == QSettings::AccessError)
        throw PreferencesException("preferences could not be written");
}

QString SecureSessionStorage::encode(const Session &session) {
    Json entry = Json::object();
    entry["token"] = toStd(session.token());
    entry["expiresAt"] = toStd(formatIso8601(session.expiresAt()));
    entry["issuedAt"] =
        session.issuedAt() ? Json(toStd(formatIso8601(*session.issuedAt()))) : Json(nullptr);
    return QString::fromUtf8(dumpJson(entry));
}

// Text that is not a JSON object, or lacks a token or a readable expiry, gives none instead of
// throwing, and readSession() then deletes the entry.
std::optional<Session> SecureSessionStorage::decode(const QString &text) {
    Json entry;
    try {
        entry = parseJson(text.toUtf8());
    } catch (const FormatException &) {
        return std::nullopt;
    }
    if (!entry.is_object())
        return std::nullopt;
    const auto token = stringField(entry, "token");
    const auto expiresText = stringField(entry, "expiresAt");
    if (!token || token->isEmpty() || !expiresText)
        return std::nullopt;
    const auto expiresAt = parseIso8601(*expiresText);
    if (!expiresAt)
        return std::nullopt;
    std::optional<Instant> issuedAt;
    if (const auto issuedText = stringField(entry, "issuedAt"))
        issuedAt = parseIso8601(*issuedText);
    return Session(*token, *expiresAt, issuedAt);
}

QCoro::Task<std::optional<Session>> SecureSessionStorage::readSession() {
    // Keeps the storage alive across the waits when a shared_ptr owns it; otherwise lock() yields
    // null and the caller must do so.
    const auto keepAlive = weak_from_this().lock();
    const QString entry = key(entryKey);
    // The entry belongs to a session already cleared, so it must go before anything is read. If
    // the removal throws, the flag stays set and the next read tries again.
    if (m_preferences.isClearPending()) {
        co_await m_store->remove(entry);
        m_preferences.setClearPending(false);
    }
    if (const auto text = co_await m_store->read(entry)) {
        if (auto session = decode(*text)) {
            m_preferences.removeLegacyKeys();
            co_return session;
        }
        co_await m_store->remove(entry);
    }
    auto legacy = m_preferences.readLegacySession();
    // Written before the legacy keys are removed: if the write throws, they remain and the move is
    // repeated at the next read.
    if (legacy)
        co_await writeSession(*legacy);
    m_preferences.removeLegacyKeys();
    co_return legacy;
}

QCoro::Task<void> SecureSessionStorage::writeSession(Session session) {
    const auto keepAlive = weak_from_this().lock();
    co_await m_store->write(key(entryKey), encode(session));
    // The new entry replaced whatever a failed deletion left behind.
    m_preferences.setClearPending(false);
}

QCoro::Task<void> SecureSessionStorage::clearSession() {
    const auto keepAlive = weak_from_this().lock();
    std::exception_ptr failure;
    try {
        co_await m_store->remove(key(entryKey));
    } catch (const SecureStoreException &) {
        failure = std::current_exception();
        m_preferences.setClearPending(true);
    }
    // Runs even when the secure removal failed, so the account and legacy keys go anyway; the
    // stored failure is thrown only afterwards.
    m_preferences.clearSession();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace velmorix
