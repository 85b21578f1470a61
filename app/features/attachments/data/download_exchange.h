#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace velmorix {

class WorkspaceScopedClient;

struct DownloadRequest {
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The most a body may hold.
    std::int64_t cap = 0;
    // Until the final head of the answer (interim heads do not extend it),
    // then between two reads of the body.
    std::chrono::milliseconds timeout{20000};
    // The body as a whole: it may take `grace` plus its bytes at
    // `minimumRate` bytes a second, so a server trickling bytes cannot keep
    // it open for ever.
    std::chrono::milliseconds grace{30000};
    std::int64_t minimumRate = 16 * 1024;
    // Its close() ends the exchange as a lost connection.
    QPointer<WorkspaceScopedClient> client;
};

// How one GET ended. Only the body of a 200 is read; any other answer ends
// the exchange once its head is in.
struct DownloadAnswer {
    enum class Outcome {
        answered,
        // The body would pass the cap: declared so, or counted while reading.
        overLimit,
        // No answer: the connection failed, timed out or closed first.
        unreachable,
        // The body broke off, stalled or came too slowly, or the answer was
        // not HTTP.
        broken,
    };
    Outcome outcome = Outcome::unreachable;
    int status = 0;
    QByteArray location;
    std::optional<std::int64_t> declared;
    QByteArray body;
    // Bytes counted when the cap was crossed.
    std::int64_t total = 0;
    QString detail;
};

// One GET on a connection of its own (HTTP/1.1 over TCP, TLS for https),
// redirects not followed. The body goes from the socket straight into the
// buffer that is handed back, sized once from its declared length: no
// thread in between, no copy per chunk.
QCoro::Task<DownloadAnswer> downloadOnce(DownloadRequest request);

} // namespace velmorix
