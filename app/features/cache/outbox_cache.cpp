/*
 * Stores pending sends as outbox rows and turns them back into entries. A pending message becomes
 * an entry, whose optional fields are packed into a JSON payload while ids, time and failed flag
 * go into columns; reading joins the two again. Failures are caught at the cache's methods, so the
 * SQL and the encoding both run inside their try blocks.
 */
#include "outbox_cache.h"

#include "core/db/sqlite_database.h"
#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"
#include "features/cache/cache_database.h"
#include "features/cache/cached_records.h"

namespace velmorix {
namespace {

// A write the legacy outbox cannot make is dropped: the send goes on in
// memory and only its copy for the next start is missing. The diagnostics
// log keeps that it happened.
void recordDropped(const char *step) {
    // Call this only from a catch block: the current exception is null outside one.
    recordCaughtFailure(QStringLiteral("cache.write_failed"), std::current_exception(),
                        {{QStringLiteral("cache"), QStringLiteral("outbox")},
                         {QStringLiteral("step"), QString::fromLatin1(step)}});
}

// A missing key and a JSON null both read as none; a number or an object under the key throws
// instead of being taken for absent.
std::optional<QString> textOrNone(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw CachedTypeError(std::string("outbox entry with a non-text ") + key);
    return fromStd(it->get<std::string>());
}

void putText(Json &object, const char *key, const std::optional<QString> &value) {
    if (value)
        object[key] = toStd(*value);
}

} // namespace

Json OutboxEntry::toJson() const {
    Json payload = Json::object();
    putText(payload, "text", text);
    putText(payload, "attachmentId", attachmentId);
    putText(payload, "contentType", contentType);
    putText(payload, "forwardOf", forwardOf);
    putText(payload, "forwardMode", forwardMode);
    putText(payload, "replyTo", replyTo);
    if (annotations)
        payload["annotations"] = *annotations;
    return payload;
}

std::optional<OutboxEntry> OutboxEntry::tryFrom(QString chatId, QString clientId,
                                                std::int64_t createdAtMillis, bool failed,
                                                const std::optional<QString> &payload) {
    // A time outside the instant range makes the row unusable, just as a missing payload does.
    const auto createdAt = checkedFromEpochMillis(createdAtMillis);
    if (!payload || !createdAt)
        return std::nullopt;
    Json json;
    try {
        json = parseJson(payload->toUtf8());
    } catch (const FormatException &) {
        // Only the format error is turned into none here; another exception leaves this method and
        // ends the whole read.
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    OutboxEntry entry;
    entry.clientId = std::move(clientId);
    entry.chatId = std::move(chatId);
    entry.createdAt = *createdAt;
    entry.failed = failed;
    entry.text = textOrNone(json, "text");
    entry.attachmentId = textOrNone(json, "attachmentId");
    entry.contentType = textOrNone(json, "contentType");
    entry.forwardOf = textOrNone(json, "forwardOf");
    entry.forwardMode = textOrNone(json, "forwardMode");
    entry.replyTo = textOrNone(json, "replyTo");
    // Unlike the text fields, annotations of another type do not throw: the entry survives without
    // them.
    if (const auto it = json.find("annotations"); it != json.end() && it->is_object())
        entry.annotations = *it;
    return entry;
}

OutboxEntry outboxEntryFor(const Message &pending, std::optional<QString> attachmentId,
                           QString chatId, std::optional<QString> forwardMode,
                           std::optional<QString> forwardOf) {
    // The forward mode has no say here. A forward without an attachment is not plain, so text,
    // annotations and content type stay empty and its payload can hold only forwardOf, forwardMode
    // and replyTo.
    const bool plain = !attachmentId && !forwardOf;
    OutboxEntry entry;
    entry.clientId = pending.clientId.value_or(pending.id);
    entry.chatId = std::move(chatId);
    entry.createdAt = pending.createdAt;
    entry.failed = pending.delivery == MessageDelivery::failed;
    if (plain) {
        entry.text = pending.content.display();
        if (const Json *annotations = findField(pending.content.data(), "annotations");
            annotations && annotations->is_object())
            entry.annotations = *annotations;
    }
    if (attachmentId)
        entry.contentType = pending.content.type();
    entry.attachmentId = std::move(attachmentId);
    entry.forwardMode = std::move(forwardMode);
    entry.forwardOf = std::move(forwardOf);
    if (pending.replyTo)
        entry.replyTo = pending.replyTo->messageId;
    return entry;
}

OutboxCache::OutboxCache(std::shared_ptr<CacheDatabase> database, QString accountKey)
    : m_database(std::move(database))
    , m_accountKey(std::move(accountKey)) {
}

QCoro::Task<std::vector<OutboxEntry>> OutboxCache::read(QString chatId) {
    std::vector<OutboxEntry> entries;
    try {
        SqliteStatement select = m_database->connection().prepare(
            QStringLiteral("select client_id, created_at, failed, payload from outbox "
                           "where account_key = ? and chat_id = ? order by created_at asc"));
        select.bindAll({m_accountKey, chatId});
        while (select.step()) {
            const auto clientId = select.optionalText(0);
            const auto createdAt = select.optionalInteger(1);
            // This throw lands in the catch below and gives up the chat's whole list, while an
            // entry that decodes to none costs only its own row.
            if (!clientId || !createdAt)
                throw CachedTypeError("outbox row with a column of the wrong type");
            const auto failed = select.optionalInteger(2);
            // A failed column that yields no integer counts as not failed.
            auto entry = OutboxEntry::tryFrom(chatId, *clientId, *createdAt, failed && *failed != 0,
                                              select.optionalText(3));
            if (entry)
                entries.push_back(std::move(*entry));
        }
    } catch (...) {
        // Entries decoded before the failure are dropped as well, so the caller gets the full list
        // or an empty one, not a part cut off by an error.
        co_return std::vector<OutboxEntry>{};
    }
    co_return entries;
}

QCoro::Task<void> OutboxCache::remember(OutboxEntry entry) {
    try {
        // On a conflict only payload and failed change. An entry stored for chat A at time 1000
        // with failed 0, then remembered for chat B at 2000 with failed 1, stays in chat A at 1000
        // with the new payload and failed 1.
        m_database->connection().execute(
            QStringLiteral("insert into outbox "
                           "(account_key, client_id, chat_id, payload, failed, created_at) "
                           "values (?, ?, ?, ?, ?, ?) on conflict (account_key, client_id) "
                           "do update set payload = excluded.payload, failed = excluded.failed"),
            {m_accountKey, entry.clientId, entry.chatId,
             QString::fromUtf8(dumpJson(entry.toJson())), entry.failed ? 1 : 0,
             toEpochMillis(entry.createdAt)});
    } catch (...) {
        recordDropped("remember");
    }
    co_return;
}

QCoro::Task<void> OutboxCache::forget(QString clientId) {
    try {
        // The chat is not needed: the upsert's conflict key makes a client id unique within the
        // account. An unknown id deletes nothing.
        m_database->connection().execute(
            QStringLiteral("delete from outbox where account_key = ? and client_id = ?"),
            {m_accountKey, clientId});
    } catch (...) {
        recordDropped("forget");
    }
    co_return;
}

QCoro::Task<void> OutboxCache::forgetChat(QString chatId) {
    try {
        // Takes failed and still pending entries alike, as the failed flag is not looked at.
        m_database->connection().execute(
            QStringLiteral("delete from outbox where account_key = ? and chat_id = ?"),
            {m_accountKey, chatId});
    } catch (...) {
        recordDropped("forget_chat");
    }
    co_return;
}

} // namespace velmorix
