#include "upload_transport.h"

#include "socket_exchange.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// The file is read in blocks of this size into a few reused buffers, and
// the socket holds at most `inFlight` bytes not yet taken by the kernel:
// memory stays flat whatever the file's size, and the buffers stay warm.
constexpr qint64 block = 256 * 1024;
constexpr qint64 inFlight = 4 * block;
// A status line and headers longer than this are not an answer.
constexpr qsizetype headLimit = 64 * 1024;

// How one exchange ended.
struct Outcome {
    enum class Kind { answered, unreadable, timedOut, cancelled, broken };
    Kind kind = Kind::broken;
    int status = 0;
    QString detail;
};

// One PUT on a connection of its own.
class StorageExchange final : public SocketExchange {
public:
    StorageExchange(QUrl url, QByteArray head, std::unique_ptr<QFile> source, qint64 length,
                    UploadTransport::Progress progress, UploadTransportTimings timings)
        : m_url(std::move(url))
        , m_head(std::move(head))
        , m_source(std::move(source))
        , m_length(length)
        , m_progress(std::move(progress))
        , m_timings(timings) {
        connect(&m_watchdog, &QTimer::timeout, this,
                [this] { finish({Outcome::Kind::timedOut, 0, {}}); });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this,
                [this] { finish({Outcome::Kind::timedOut, 0, u"past its deadline"_s}); });
    }

    void start() {
        m_watchdog.start(m_timings.connect);
        const qint64 rate = std::max<std::int64_t>(m_timings.minimumRate, 1);
        m_deadline.start(m_timings.connect + m_timings.grace +
                         std::chrono::milliseconds(m_length * 1000 / rate));
        if (!open(m_url)) {
            finish({Outcome::Kind::broken, 0, u"TLS is not available"_s});
            return;
        }
        connect(m_socket, &QAbstractSocket::bytesWritten, this, &StorageExchange::onWritten);
    }

    void abort() { finish({Outcome::Kind::cancelled, 0, {}}); }

    [[nodiscard]] const Outcome &outcome() const { return m_outcome; }

private:
    void send() override {
        m_socket->write(m_head);
        pump();
    }

    // Keeps the socket's buffer filled from the file, a block at a time.
    void pump() {
        while (!m_done && m_queued < m_length && m_socket->bytesToWrite() < inFlight) {
            const qint64 size = std::min(block, m_length - m_queued);
            QByteArray &bytes = freeBlock();
            bytes.resize(qsizetype(size));
            if (m_source->read(bytes.data(), size) != size) {
                const QString reason = m_source->error() != QFileDevice::NoError
                                           ? m_source->errorString()
                                           : u"the file ended early"_s;
                finish({Outcome::Kind::unreadable, 0, reason});
                return;
            }
            m_queued += size;
            // The socket keeps the block as it is: no further copy.
            m_socket->write(bytes);
        }
        if (m_queued == m_length)
            m_source->close();
    }

    // A block of the pool that the socket no longer holds; the pool grows
    // to what is in flight and its pages are touched once.
    QByteArray &freeBlock() {
        for (QByteArray &candidate : m_blocks) {
            if (candidate.isDetached())
                return candidate;
        }
        m_blocks.emplace_back(qsizetype(block), Qt::Uninitialized);
        return m_blocks.back();
    }

    void onWritten(qint64 count) {
        if (m_done)
            return;
        m_written += count;
        m_watchdog.start(m_timings.idle);
        const qint64 sent = std::clamp<qint64>(m_written - m_head.size(), 0, m_length);
        // Throttled: a listener that redraws or stores progress costs the
        // same however fast the link is.
        if (m_progress && sent > m_reported &&
            (sent == m_length || !m_sinceReport.isValid() ||
             m_sinceReport.elapsed() >= m_timings.progress.count())) {
            m_reported = sent;
            m_sinceReport.start();
            // The listener may cancel from here.
            m_progress(sent);
            if (m_done)
                return;
        }
        if (sent == m_length && m_status) {
            finish({Outcome::Kind::answered, m_status, {}});
            return;
        }
        pump();
    }

    void onReadable() override {
        if (m_done || !m_socket)
            return;
        m_answer.append(m_socket->readAll());
        // Interim answers (100 Continue) are skipped; the first final one counts.
        while (!m_status) {
            const qsizetype end = m_answer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_answer.size() > headLimit)
                    finish({Outcome::Kind::broken, 0, u"storage sent no HTTP answer"_s});
                return;
            }
            const QByteArray line = m_answer.left(m_answer.indexOf("\r\n"));
            const QList<QByteArray> parts = line.split(' ');
            bool number = false;
            const int status = parts.size() >= 2 ? parts[1].toInt(&number) : 0;
            if (!line.startsWith("HTTP/1.") || !number || status < 100 || status > 999) {
                finish({Outcome::Kind::broken, 0, u"storage sent no HTTP answer"_s});
                return;
            }
            m_answer.remove(0, end + 4);
            if (status >= 200)
                m_status = status;
        }
        // A refusal needs no more of the file; an acceptance waits for the
        // last byte to leave.
        const bool allSent = m_written - m_head.size() >= m_length;
        if (m_status < 200 || m_status > 299 || allSent)
            finish({Outcome::Kind::answered, m_status, {}});
        // The body of the answer is not needed.
        m_answer.clear();
    }

    void onSocketError(QAbstractSocket::SocketError error) override {
        if (m_done)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onReadable();
            if (m_done)
                return;
        }
        finish({Outcome::Kind::broken, 0, m_socket ? m_socket->errorString() : QString()});
    }

    void onClosed() override {
        onReadable();
        if (!m_done)
            finish({Outcome::Kind::broken, 0, u"storage closed the connection"_s});
    }

    void finish(Outcome outcome) {
        if (m_done)
            return;
        m_outcome = std::move(outcome);
        m_source.reset();
        m_deadline.stop();
        settle();
    }

    QUrl m_url;
    QByteArray m_head;
    std::unique_ptr<QFile> m_source;
    qint64 m_length;
    UploadTransport::Progress m_progress;
    UploadTransportTimings m_timings;
    QTimer m_deadline;
    qint64 m_queued = 0;
    qint64 m_written = 0;
    qint64 m_reported = 0;
    QElapsedTimer m_sinceReport;     // invalid until the first report
    std::deque<QByteArray> m_blocks; // stable addresses
    QByteArray m_answer;
    int m_status = 0;
    Outcome m_outcome;
};

} // namespace

UploadTransportException::UploadTransportException(QString message, bool retryable,
                                                   std::optional<int> statusCode)
    : std::runtime_error((u"UploadTransportException: "_s + message).toStdString())
    , m_message(std::move(message))
    , m_retryable(retryable)
    , m_statusCode(statusCode) {
}

IoUploadTransport::IoUploadTransport(UploadTransportTimings timings)
    : m_timings(timings)
    , m_shared(std::make_shared<Shared>()) {
}

IoUploadTransport::~IoUploadTransport() {
    if (const auto abort = std::exchange(m_shared->abort, nullptr))
        abort();
}

void IoUploadTransport::cancel() {
    m_shared->cancelled = true;
    if (const auto abort = std::exchange(m_shared->abort, nullptr))
        abort();
}

QCoro::Task<void> IoUploadTransport::put(PickedFile file, GrantHeaders headers, Progress progress,
                                         QString uploadUrl) {
    // Only `shared` is used once the exchange runs: the transport may go first.
    const std::shared_ptr<Shared> shared = m_shared;
    if (shared->cancelled)
        throw UploadCancelledException();

    auto source = std::make_unique<QFile>(file.locator);
    // Blocks are read straight into the socket's buffers, never through QFile's.
    if (file.locator.isEmpty() || !source->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QString reason = file.locator.isEmpty() ? u"no path"_s : source->errorString();
        throw UploadTransportException(u"could not read the chosen file: "_s + reason, false);
    }
    // A file that changed since it was chosen would not match the declared
    // length, and storage would get a truncated or padded body.
    if (source->size() != file.size)
        throw UploadTransportException(
            u"could not read the chosen file: its size changed since it was chosen"_s, false);

    const QUrl url(uploadUrl);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
        throw UploadTransportException(u"the upload address is not an http(s) URL"_s, false);

    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                      QUrl::RemoveFragment | QUrl::FullyEncoded);
    if (target.isEmpty())
        target = "/";
    const int defaultPort = scheme == u"https"_s ? 443 : 80;
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    QByteArray head = "PUT " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : headers) {
        if (name.compare(u"content-length"_s, Qt::CaseInsensitive) == 0 ||
            name.compare(u"host"_s, Qt::CaseInsensitive) == 0 ||
            name.compare(u"connection"_s, Qt::CaseInsensitive) == 0)
            continue;
        const QByteArray rawName = name.toUtf8();
        const QByteArray rawValue = value.toUtf8();
        // A line break would end the header and start another: not sent.
        if (rawName.isEmpty() || !sendable(rawName) || rawName.contains(':') ||
            !sendable(rawValue))
            throw UploadTransportException(u"the upload grant has an unusable header"_s, false);
        head += rawName + ": " + rawValue + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(file.size) + "\r\nConnection: close\r\n\r\n";

    // Deleted from the event loop after this coroutine resumes.
    std::unique_ptr<StorageExchange, void (*)(StorageExchange *)> exchange(
        new StorageExchange(url, std::move(head), std::move(source), file.size,
                            std::move(progress), m_timings),
        [](StorageExchange *e) { e->deleteLater(); });
    shared->abort = [e = QPointer<StorageExchange>(exchange.get())] {
        if (e)
            e->abort();
    };
    exchange->start();
    co_await exchange->finished();
    shared->abort = nullptr;

    const Outcome outcome = exchange->outcome();
    if (shared->cancelled || outcome.kind == Outcome::Kind::cancelled)
        throw UploadCancelledException();
    switch (outcome.kind) {
    case Outcome::Kind::unreadable:
        throw UploadTransportException(u"could not read the chosen file: "_s + outcome.detail,
                                       false);
    case Outcome::Kind::timedOut:
        throw UploadTransportException(u"storage did not answer in time"_s, true);
    case Outcome::Kind::broken:
        throw UploadTransportException(outcome.detail, true);
    case Outcome::Kind::answered:
    case Outcome::Kind::cancelled:
        break;
    }
    const int status = outcome.status;
    if (status >= 200 && status <= 299)
        co_return;
    throw UploadTransportException(u"storage refused the upload with HTTP %1"_s.arg(status),
                                   status >= 500, status);
}

std::shared_ptr<UploadTransport> createUploadTransport() {
    return std::make_shared<IoUploadTransport>();
}

UploadTransportFactory platformUploadTransports() {
    return [] { return createUploadTransport(); };
}

} // namespace velmorix
