/*
 * Feeds raw bytes to the parsers of server answers, realtime frames, stored settings and cached
 * rows, and reports how each one ended. Every reader has the same signature and runs its parser
 * inside outcomeOf, which turns an exception into a name. Several readers go on to use the result
 * by copying, dumping or calling accessors, so that a failure which shows only on use is met too.
 * The table at the end pairs each reader with the failure names it may give; the sample documents
 * are a separate list, not tied to a reader.
 */
#include "hostile_readers.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/net/transport.h"
#include "features/auth/data/credentials_api.h"
#include "features/auth/data/session_storage.h"
#include "features/auth/domain/auth_exception.h"
#include "features/auth/domain/session.h"
#include "features/auth/domain/session_context.h"
#include "features/cache/cached_records.h"
#include "features/cache/outbox_cache.h"
#include "features/chats/domain/chat_list_item.h"
#include "features/config/server_config.h"
#include "features/config/server_config_storage.h"
#include "features/realtime/socket_event.h"
#include "features/realtime/ws_ticket.h"

#include <QSettings>
#include <QTemporaryDir>

#include <exception>
#include <typeinfo>

namespace velmorix::test {
namespace {

// A fixed time, so that expiry and renewal results do not depend on when the tests run.
const Instant now = fromEpochMillis(1'700'000'000'000);

HttpResponse answer(const QByteArray &body, int status = 200) {
    return HttpResponse{status, {}, body, {}};
}

// Runs `read` and names what it raised; "ok" when it raised nothing. The
// parsed value is copied and dumped as later readers would.
template<typename F> QString outcomeOf(F &&read) {
    // The named types come before std::exception, which would otherwise catch those derived from
    // it and report them as undocumented. Anything not derived from std::exception passes through
    // to the caller.
    try {
        read();
        return QStringLiteral("ok");
    } catch (const FormatException &) {
        return QStringLiteral("FormatException");
    } catch (const CachedTypeError &) {
        return QStringLiteral("CachedTypeError");
    } catch (const RealtimeException &) {
        return QStringLiteral("RealtimeException");
    } catch (const JsonTypeError &) {
        return QStringLiteral("JsonTypeError");
    } catch (const std::exception &e) {
        // For a polymorphic type, typeid on the reference gives the thrown object's own type, in
        // the compiler's spelling. The prefix keeps the text from matching a documented name.
        return QStringLiteral("undocumented ") + QString::fromLatin1(typeid(e).name()) +
               QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
}

void touch(const Json &value) {
    const Json copy = value;
    (void)dumpJson(copy);
}

QString signedInSession(const QByteArray &body) {
    return outcomeOf([&] {
        const Json value = decodeJsonObject(answer(body));
        touch(value);
        const SignedInSession signedIn = SignedInSession::fromJson(value, now);
        (void)signedIn.session.toString();
        (void)signedIn.session.shouldRenewNow(now);
    });
}

QString sessionContext(const QByteArray &body) {
    return outcomeOf([&] {
        // Having no context is a normal result, so a document without one counts as "ok".
        const auto context = SessionContext::maybeFrom(decodeJsonObject(answer(body)), {});
        if (context)
            (void)context->canReadInvites();
    });
}

// Two parsers share one document. When the first refuses it the second is not tried, so a failure
// name may come from either.
QString emailFlows(const QByteArray &body) {
    return outcomeOf([&] {
        const Json value = decodeJsonObject(answer(body));
        (void)EmailStart::fromJson(value);
        (void)RegistrationProof::fromJson(value);
    });
}

QString socketTicket(const QByteArray &body) {
    return outcomeOf([&] {
        const WsTicket ticket = WsTicketApi::ticketFrom(answer(body));
        (void)ticket.toString();
    });
}

QString serverConfig(const QByteArray &body) {
    return outcomeOf([&] { (void)ServerConfig::fromJson(decodeJsonObject(answer(body))); });
}

// Builds its own failure from any error answer and never raises.
QString credentialsFailure(const QByteArray &body) {
    return outcomeOf([&] {
        const CredentialsException failure = CredentialsApi::failureOf(
            answer(body, 429), QStringLiteral("/v1/auth/otp"), QStringLiteral("Ошибка"));
        (void)failure.message();
    });
}

QString realtimeFrame(const QByteArray &frame) {
    return outcomeOf([&] {
        const auto event = SocketEvent::tryDecode(frame);
        // A frame that does not decode is an accepted outcome: the return leaves only the lambda,
        // and the reader answers "ok". The text layer for realtime frames answers "none" instead.
        if (!event)
            return;
        touch(event->json());
        (void)event->id();
        (void)event->sequence();
        (void)event->revision();
        (void)event->version();
        (void)event->occurredAt();
        (void)event->scopeType();
        (void)event->scopeId();
        (void)jsonText(&event->data());
        (void)event->code();
        (void)event->toString();
    });
}

// Never raises: anything unreadable is no session.
QString storedSession(const QByteArray &entry) {
    // fromUtf8 puts replacement characters in place of invalid bytes, so the decoder gets text
    // even for arbitrary input. What decodes is encoded again, which also covers the way back to
    // storage.
    return outcomeOf([&] {
        if (const auto session = SecureSessionStorage::decode(QString::fromUtf8(entry)))
            (void)SecureSessionStorage::encode(*session);
    });
}

// Never raises: anything unusable is no stored copy.
QString storedConfiguration(const QByteArray &entry) {
    // Shared by all calls. The folder is declared first so that the settings are destroyed before
    // it and can still write their file.
    static QTemporaryDir dir;
    static QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    const QString origin = QStringLiteral("https://api.example.test");
    // Overwrites the entry of the previous call under the same key. The storage is given this same
    // QSettings object, so no sync is needed in between.
    settings.setValue(PreferencesServerConfigStorage::keyFor(origin), QString::fromUtf8(entry));
    return outcomeOf([&] {
        if (const auto stored = PreferencesServerConfigStorage(&settings).read(origin))
            touch(stored->toJson());
    });
}

QString cachedChatRow(const QByteArray &payload) {
    return outcomeOf([&] {
        const Json value = parseCachedPayload(payload);
        // A payload may parse to something other than an object; that is skipped here and counts
        // as "ok".
        if (value.is_object())
            (void)ChatListItem::fromJson(value);
    });
}

QString cachedMessage(const QByteArray &payload) {
    return outcomeOf([&] {
        const Json value = parseCachedPayload(payload);
        if (value.is_object())
            (void)readCachedMessage(value);
    });
}

QString legacyOutboxRow(const QByteArray &payload) {
    // The other arguments are fixed, so only the payload varies between calls.
    return outcomeOf([&] {
        const auto entry =
            OutboxEntry::tryFrom(QStringLiteral("c"), QStringLiteral("k"), 1'700'000'000'000, false,
                                 QString::fromUtf8(payload));
        if (entry)
            touch(entry->toJson());
    });
}

// These arrays have static storage, since a Reader keeps only a span over them.
const char *const formatError[] = {"FormatException"};
// Profile fields of the wrong type are type errors that pass through.
const char *const profileErrors[] = {"FormatException", "JsonTypeError"};
// FormatException is not listed, so a parse error that came through the ticket reader under its
// own name would count as a fault.
const char *const realtimeError[] = {"RealtimeException"};
const char *const cacheErrors[] = {"FormatException", "CachedTypeError"};
const char *const typeError[] = {"CachedTypeError"};
// A chat row's fixed-type key holding another type is a type error of its own.
const char *const chatRowErrors[] = {"FormatException", "JsonTypeError"};

} // namespace

std::vector<QByteArray> validDocuments() {
    // The samples include odd but readable members: a number and an empty string among the
    // reactions, a numeric id, a sequence held as text, time offsets other than Z, and fractions
    // of a second from one digit to six. The vector is built anew on each call, so a caller may
    // change its copy.
    return {
        R"({"sessionToken":"t","expiresAt":"2030-01-01T01:00:00+01:00","session":{"user":{"id":"u","email":"a@b.c","displayName":"Анна"},"workspace":{"id":"w","name":"Демо","state":"active","memberCount":3},"role":"owner","capabilities":["workspace.invites.read"]}})",
        R"({"user":{"id":"u"},"memberships":[{"workspace":{"id":"a","deletedAt":"2025-01-01T00:00:00Z","purgeAt":"2025-02-01T00:00:00.5Z"},"role":"member","capabilities":["x"]},{"workspace":{"id":"b","state":"pending_deletion"},"role":"admin","capabilities":[]}]})",
        R"({"next":"otp","challengeId":"c","expiresAt":"2030-01-01T00:00:00Z","retryAfterSeconds":45,"registrationToken":"r"})",
        R"({"ticket":"tk","expiresAt":"2030-01-01T00:00:30.123456Z"})",
        R"({"schemaVersion":1,"reactions":{"allowed":["👍","",5,"🔥"]}})",
        R"({"error":{"code":"resend_too_soon","message":"wait"},"retryAfterSeconds":30})",
        R"({"type":"message.created","id":17,"sequence":"42","revision":3,"version":1,"occurredAt":"2025-03-04T05:06:07.123Z","scope":{"type":"chat","id":5},"data":{"code":"x","message":{"id":"m"}}})",
        R"({"type":"connection.error","code":"invalid_ticket"})",
        R"({"token":"tok","expiresAt":"2030-03-17T17:46:40.000001Z","issuedAt":"2027-01-15T08:00:00.000Z"})",
        R"({"reactions":["🔥","",7,"👍"],"etag":"W/\"v1\"","fetchedAt":"2025-01-01T03:00:00+03:00"})",
        R"({"id":"c1","accessType":"public","title":"Общий","avatarUrl":null,"pinned":true,"muted":false,"lastSequence":9,"lastActivityAt":"2025-01-01T00:00:00Z"})",
        R"({"id":"m1","chatId":"c1","sequence":4,"createdAt":"2025-01-01T00:00:00.000001Z","content":{"type":"text","version":1,"data":{"text":"hi"}}})",
        R"({"text":"привет","replyTo":"m0","annotations":{"mentions":[{"userId":"u","offset":0,"length":6}]}})",
    };
}

std::span<const Reader> everyReader() {
    // An empty list, written {}, leaves "ok" as the only accepted outcome. The array is static so
    // that the returned span outlives the call.
    static const Reader readers[] = {
        {"signed-in session answer", signedInSession, profileErrors},
        {"session context answer", sessionContext, profileErrors},
        {"e-mail sign-in answers", emailFlows, formatError},
        {"socket ticket answer", socketTicket, realtimeError},
        {"configuration answer", serverConfig, formatError},
        {"credentials error answer", credentialsFailure, {}},
        {"realtime frame", realtimeFrame, {}},
        {"stored session entry", storedSession, {}},
        {"stored configuration", storedConfiguration, {}},
        {"cached chat row", cachedChatRow, chatRowErrors},
        {"cached message", cachedMessage, cacheErrors},
        {"legacy outbox row", legacyOutboxRow, typeError},
    };
    return readers;
}

} // namespace velmorix::test
