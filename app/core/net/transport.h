#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace velmorix {

enum class TransportFailureKind { timeout, network, unexpected };

// "timeout"; toText gives "TransportFailureKind.timeout".
[[nodiscard]] QString failureKindName(TransportFailureKind kind);
[[nodiscard]] QString toText(TransportFailureKind kind);

// The failure of one HTTP exchange. The detail is English and for diagnostics
// only; feature interfaces turn it into their own failures.
class TransportException : public std::runtime_error {
public:
    TransportException(TransportFailureKind kind, const QString &detail);

    [[nodiscard]] TransportFailureKind kind() const { return m_kind; }
    [[nodiscard]] QString detail() const { return m_detail; }
    // "TransportException(timeout): request timed out after 20s"
    [[nodiscard]] QString toString() const;

private:
    TransportFailureKind m_kind;
    QString m_detail;
};

// Raised by the HTTP client itself when it cannot start an exchange (it has
// been closed, say). Counts as a network failure.
class HttpClientException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A finished exchange, whatever its status.
struct HttpResponse {
    int statusCode = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
    QUrl url;

    // Case-insensitive; the first value when the header repeats.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

// Owns a reply and releases it safely: an unfinished exchange is aborted, and
// the object is deleted through the event loop, never inside one of its own
// signals. The manager may delete the reply first; that is tolerated.
class OwnedReply final {
public:
    OwnedReply() = default;
    explicit OwnedReply(QNetworkReply *reply)
        : m_reply(reply) {}
    OwnedReply(OwnedReply &&other) noexcept
        : m_reply(std::exchange(other.m_reply, nullptr)) {}
    OwnedReply &operator=(OwnedReply &&other) noexcept;
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;
    ~OwnedReply() { reset(); }

    [[nodiscard]] QNetworkReply *get() const { return m_reply.data(); }
    QNetworkReply *operator->() const { return m_reply.data(); }
    explicit operator bool() const { return !m_reply.isNull(); }
    void reset();

private:
    QPointer<QNetworkReply> m_reply;
};

using SendFunction = std::function<QNetworkReply *()>;

inline constexpr Micros defaultRequestTimeout = std::chrono::seconds(20);

// Runs one exchange under a time limit and waits for the whole response. A
// reply still running at the limit is aborted. Every HTTP status reaches the
// caller; only transport failures raise TransportException.
QCoro::Task<HttpResponse> sendRequest(SendFunction send, Micros timeout = defaultRequestTimeout);

// As sendRequest, but completes as soon as the status and headers have
// arrived; the body is read from the returned reply (downloads).
QCoro::Task<OwnedReply> sendStreamedRequest(SendFunction send,
                                            Micros timeout = defaultRequestTimeout);

// Resumes now the waiters of exchanges that have ended (aborted, say) but
// whose resumption is still queued. For teardown: once the event loop has
// stopped, nothing else would resume them. Does nothing while a loop runs.
void resumeEndedExchanges();

inline constexpr qsizetype maxJsonResponseBytes = 1048576;

// The body as a JSON object. Over maxJsonResponseBytes, malformed UTF-8 or
// JSON, or a top-level value that is not an object raise FormatException; an
// empty body is an empty object.
[[nodiscard]] Json decodeJsonObject(const HttpResponse &response);

} // namespace velmorix
