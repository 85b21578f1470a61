/*
 * Performs one HTTP/1.1 GET over its own socket and turns whatever happens into a DownloadAnswer.
 * downloadOnce checks the URL and headers, builds the request text, starts a GetExchange and
 * awaits it. Inside the exchange, socket events feed a small state machine: the head is parsed
 * first and picks the framing, then the plain or the chunked reader fills the answer's body. Two
 * timers run beside it, one for silence and one for the overall pace. Errors, timeouts, a closed
 * client and success all end in finish(), which records the outcome before settling.
 */
#include "download_exchange.h"

#include "core/net/workspace_scoped_client.h"
#include "socket_exchange.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include <algorithm>
#include <coroutine>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// A status line and headers longer than this are not an answer.
constexpr qsizetype headLimit = 64 * 1024;
// A chunk-size line longer than this is not one.
constexpr qsizetype chunkLineLimit = 1024;

// A large body is written once, front to back: in large pages it costs a
// few hundred page faults instead of one per 4 KiB.
void adviseLargePages(QByteArray &bytes) {
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t large = 2 << 20;
    // The range is shrunk inwards to 2 MiB boundaries: the start rounds up, the end rounds down. A
    // buffer starting at 3 MiB with 6 MiB of capacity spans 3 to 9 MiB, so 4 to 8 MiB is advised.
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t from = (begin + large - 1) & ~(large - 1);
    const std::uintptr_t to = (begin + std::uintptr_t(bytes.capacity())) & ~(large - 1);
    // A buffer that holds no whole aligned 2 MiB page is skipped; without this test the unsigned
    // difference could wrap. The result of madvise is ignored because the advice affects speed,
    // not content.
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(bytes);
#endif
}

// One GET.
class GetExchange final : public SocketExchange {
public:
    GetExchange(DownloadRequest request, QByteArray head)
        : m_request(std::move(request))
        , m_head(std::move(head)) {
        // The same silence means different things by stage: before the final head there is no
        // answer at all, afterwards an answer has been cut short.
        connect(&m_watchdog, &QTimer::timeout, this, [this] {
            if (m_stage == Stage::head)
                finish(DownloadAnswer::Outcome::unreachable, u"no answer in time"_s);
            else
                finish(DownloadAnswer::Outcome::broken, u"the body stalled"_s);
        });
        m_bodyDeadline.setSingleShot(true);
        connect(&m_bodyDeadline, &QTimer::timeout, this, [this] { checkPace(); });
    }

    void start() {
        if (m_request.client) {
            // A client is optional. One that has already closed is checked first, because a signal
            // emitted before the connect below would not reach this exchange.
            if (m_request.client->isClosed()) {
                finish(DownloadAnswer::Outcome::unreachable, u"the client is closed"_s);
                return;
            }
            connect(m_request.client, &WorkspaceScopedClient::closed, this, [this] {
                finish(m_stage == Stage::head ? DownloadAnswer::Outcome::unreachable
                                              : DownloadAnswer::Outcome::broken,
                       u"the client is closed"_s);
            });
        }
        // Started before the connection is opened, so the time spent connecting counts against the
        // timeout too.
        m_watchdog.start(m_request.timeout);
        if (!open(m_request.url))
            finish(DownloadAnswer::Outcome::unreachable, u"TLS is not available"_s);
    }

    // Moves the answer out, so it is meant to be called once, after the exchange has finished.
    DownloadAnswer takeAnswer() { return std::move(m_answer); }

private:
    // `body` covers both plain framings. A chunked answer goes from `head` straight to
    // `chunkSize`, then cycles through `chunkData` and `chunkEnd` until a zero size leads to
    // `trailers`.
    enum class Stage { head, body, chunkSize, chunkData, chunkEnd, trailers };
    enum class Framing { length, chunked, untilClose };

    void send() override { m_socket->write(m_head); }

    // Also called from onClosed() to drain what is left, so it must cope with a socket that has
    // nothing to read.
    void onReadable() override {
        if (m_done || !m_socket)
            return;
        // Interim heads are no answer: only the body's bytes keep the
        // exchange alive.
        if (m_stage != Stage::head && m_socket->bytesAvailable() > 0)
            m_watchdog.start(m_request.timeout);
        if (m_stage == Stage::head) {
            // False means either that the head is incomplete or that the exchange has finished; in
            // both cases there is no body to read now.
            if (!readHead())
                return;
            // The pace clock starts with the body, so a slow connection or a slow first answer
            // does not use up the grace. checkPace() needs this clock running, and it can finish
            // the exchange itself, for example with a grace of zero.
            m_bodyStarted.start();
            m_watchdog.start(m_request.timeout);
            checkPace();
            if (m_done)
                return;
        }
        if (m_framing == Framing::chunked)
            readChunked();
        else
            readPlain();
    }

    // The status line and headers; interim answers (100 Continue) are
    // skipped. True once the body is next.
    bool readHead() {
        // The read may run past the head. What follows the blank line stays in m_pending and is
        // the start of the body, which both body readers consume before any newer bytes.
        m_pending.append(m_socket->readAll());
        while (true) {
            const qsizetype end = m_pending.indexOf("\r\n\r\n");
            if (end < 0) {
                // Bounds the memory held for a head whose end has not arrived. Interim heads
                // already removed do not count towards it.
                if (m_pending.size() > headLimit)
                    finish(DownloadAnswer::Outcome::broken, u"no HTTP answer"_s);
                return false;
            }
            // Splitting at the line feed leaves a carriage return on each line; the trimming here
            // and in takeHeaders() removes it.
            const QList<QByteArray> lines = m_pending.left(end).split('\n');
            const QList<QByteArray> parts = lines.first().trimmed().split(' ');
            bool number = false;
            const int status = parts.size() >= 2 ? parts[1].toInt(&number) : 0;
            if (!lines.first().startsWith("HTTP/1.") || !number || status < 100 || status > 999) {
                finish(DownloadAnswer::Outcome::broken, u"no HTTP answer"_s);
                return false;
            }
            m_pending.remove(0, end + 4);
            // The loop goes round without waiting for the socket, since the final head may already
            // sit in m_pending behind the interim one.
            if (status < 200)
                continue;
            m_answer.status = status;
            return takeHeaders(lines);
        }
    }

    // Returns true with stage and framing set when a body is to be read, and false when the
    // exchange has already been finished. The first Location counts, while a later
    // Transfer-Encoding line replaces an earlier one.
    bool takeHeaders(const QList<QByteArray> &lines) {
        std::optional<std::int64_t> length;
        bool chunked = false;
        bool location = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "location" && !location) {
                m_answer.location = value;
                location = true;
            } else if (name == "transfer-encoding") {
                // Only the last coding decides the framing: "gzip, chunked" is chunked, "chunked,
                // gzip" is not. The other codings are not undone here.
                chunked = value.toLower().split(',').last().trimmed() == "chunked";
            } else if (name == "content-length") {
                bool known = false;
                // Repeated headers with the same number pass; a list such as "5, 5" does not parse
                // and ends the exchange as broken. This happens while the headers are read, so it
                // applies to any final status, not just 200.
                const qlonglong declared = value.toLongLong(&known);
                // Two lengths that disagree frame nothing.
                if (!known || declared < 0 || (length && *length != declared)) {
                    finish(DownloadAnswer::Outcome::broken, u"an unusable Content-Length"_s);
                    return false;
                }
                length = declared;
            }
        }
        if (m_answer.status != 200) {
            // Nothing past the head is needed: the connection goes.
            finish(DownloadAnswer::Outcome::answered, {});
            return false;
        }
        m_stage = Stage::body;
        // Chunked wins over a Content-Length, which is then ignored and not reported in
        // `declared`.
        if (chunked) {
            m_framing = Framing::chunked;
            m_stage = Stage::chunkSize;
        } else if (length) {
            m_framing = Framing::length;
            m_answer.declared = length;
            // Refused before any memory is set aside for the body. A length equal to the cap is
            // accepted.
            if (*length > m_request.cap) {
                m_answer.total = *length;
                finish(DownloadAnswer::Outcome::overLimit, {});
                return false;
            }
            // Sized once; the socket's bytes land in place.
            m_answer.body.resize(qsizetype(*length));
            // Comes after the resize, which fixes the buffer's address, and before the first body
            // byte is written, so that the pages are still to be touched.
            adviseLargePages(m_answer.body);
        } else {
            m_framing = Framing::untilClose;
        }
        return true;
    }

    // A declared length or the end of the connection frames the body.
    void readPlain() {
        QByteArray &body = m_answer.body;
        if (!m_pending.isEmpty()) {
            if (!take(m_pending.constData(), m_pending.size()))
                return;
            m_pending.clear();
        }
        // With a declared length one pass is enough and returns; without one the loop repeats
        // until the socket is empty.
        while (!m_done) {
            const qint64 available = m_socket->bytesAvailable();
            if (m_framing == Framing::length) {
                // Bytes beyond the declared length stay in the socket. A declared length of 0
                // gives wanted = 0 and finishes right below.
                const qint64 wanted = std::min<qint64>(available, *m_answer.declared - m_received);
                if (wanted > 0) {
                    const qint64 read = m_socket->read(body.data() + m_received, wanted);
                    if (read <= 0)
                        break;
                    m_received += read;
                }
                if (m_received == *m_answer.declared)
                    finish(DownloadAnswer::Outcome::answered, {});
                return;
            }
            if (available <= 0)
                return;
            // Tested before the read, so the buffer does not take in bytes past the cap. `total`
            // then reports the bytes known so far, not the full size of the body.
            if (m_received + available > m_request.cap) {
                overCap(m_received + available);
                return;
            }
            grow(m_received + available);
            const qint64 read = m_socket->read(body.data() + m_received, available);
            if (read <= 0)
                return;
            m_received += read;
        }
    }

    // Bytes that came with the head.
    bool take(const char *data, qsizetype size) {
        if (m_framing == Framing::length) {
            const qint64 wanted = std::min<qint64>(size, *m_answer.declared - m_received);
            std::copy_n(data, wanted, m_answer.body.data() + m_received);
            m_received += wanted;
            if (m_received == *m_answer.declared) {
                finish(DownloadAnswer::Outcome::answered, {});
                return false;
            }
            return true;
        }
        if (m_received + size > m_request.cap) {
            overCap(m_received + size);
            return false;
        }
        grow(m_received + size);
        std::copy_n(data, size, m_answer.body.data() + m_received);
        m_received += size;
        return true;
    }

    // Room for `size` bytes, growing geometrically.
    void grow(qint64 size) {
        QByteArray &body = m_answer.body;
        if (size > body.size()) {
            // Doubling keeps the number of copies low when many small reads arrive: at a capacity
            // of 100,000, a need for 100,001 reserves 200,000, while a need for 300,000 reserves
            // just that.
            if (size > body.capacity())
                body.reserve(qsizetype(std::max<qint64>(size, body.capacity() * 2)));
            body.resize(qsizetype(size));
        }
    }

    void overCap(qint64 total) {
        m_answer.total = total;
        m_answer.body = QByteArray();
        finish(DownloadAnswer::Outcome::overLimit, {});
    }

    // Chunked bodies are rare for files: decoded through a staging buffer.
    void readChunked() {
        // Each pass consumes one complete element from m_pending or returns to wait for more, so
        // an element split between two reads is resumed by the next call. "4\r\nabcd\r\n0\r\n\r\n"
        // runs through size 4, four data bytes, the line end, size 0 and the blank line that
        // finishes.
        m_pending.append(m_socket->readAll());
        while (!m_done) {
            switch (m_stage) {
            case Stage::chunkSize: {
                const qsizetype end = m_pending.indexOf("\r\n");
                if (end < 0) {
                    if (m_pending.size() > chunkLineLimit)
                        finish(DownloadAnswer::Outcome::broken, u"a broken chunk"_s);
                    return;
                }
                QByteArray line = m_pending.left(end);
                // Chunk extensions are cut off before the hexadecimal size is parsed: "1A;x=y"
                // gives 26.
                if (const qsizetype extension = line.indexOf(';'); extension >= 0)
                    line.truncate(extension);
                bool ok = false;
                const qlonglong size = line.trimmed().toLongLong(&ok, 16);
                m_pending.remove(0, end + 2);
                if (!ok || size < 0) {
                    finish(DownloadAnswer::Outcome::broken, u"a broken chunk"_s);
                    return;
                }
                m_chunkLeft = size;
                m_stage = size == 0 ? Stage::trailers : Stage::chunkData;
                break;
            }
            case Stage::chunkData: {
                if (m_pending.isEmpty())
                    return;
                // A chunk is stored piece by piece as it arrives. The cap is therefore compared
                // with bytes actually received, not with the size the chunk announces.
                const qsizetype size = qsizetype(std::min<qint64>(m_chunkLeft, m_pending.size()));
                if (m_received + size > m_request.cap) {
                    overCap(m_received + size);
                    return;
                }
                grow(m_received + size);
                std::copy_n(m_pending.constData(), size, m_answer.body.data() + m_received);
                m_received += size;
                m_chunkLeft -= size;
                m_pending.remove(0, size);
                if (m_chunkLeft == 0)
                    m_stage = Stage::chunkEnd;
                break;
            }
            case Stage::chunkEnd:
                // The two bytes can arrive separately, so a lone carriage return waits instead of
                // failing.
                if (m_pending.size() < 2)
                    return;
                if (!m_pending.startsWith("\r\n")) {
                    finish(DownloadAnswer::Outcome::broken, u"a broken chunk"_s);
                    return;
                }
                m_pending.remove(0, 2);
                m_stage = Stage::chunkSize;
                break;
            case Stage::trailers: {
                const qsizetype end = m_pending.indexOf("\r\n");
                if (end < 0) {
                    if (m_pending.size() > headLimit)
                        finish(DownloadAnswer::Outcome::broken, u"a broken chunk"_s);
                    return;
                }
                m_pending.remove(0, end + 2);
                // An empty line ends the trailers and with them the body, without waiting for the
                // connection to close. Trailer lines before it are discarded.
                if (end == 0)
                    finish(DownloadAnswer::Outcome::answered, {});
                break;
            }
            case Stage::head:
            case Stage::body:
                return;
            }
        }
    }

    // The bytes so far must have come at the minimum rate, after the grace;
    // re-armed for the moment they would fall behind.
    void checkPace() {
        if (m_done)
            return;
        const qint64 rate = std::max<std::int64_t>(m_request.minimumRate, 1);
        // With a grace of 30,000 ms and 16,384 bytes a second, 1,638,400 received bytes allow
        // 130,000 ms in all. If they are in when the timer first fires at 30 s, it is set again
        // for the remaining 100 s. Reads do not touch the timer; it looks at m_received when it
        // fires. The floor of 1 avoids a division by zero.
        const qint64 allowed = m_request.grace.count() + m_received * 1000 / rate;
        const qint64 elapsed = m_bodyStarted.elapsed();
        if (elapsed >= allowed) {
            finish(DownloadAnswer::Outcome::broken, u"the body came too slowly"_s);
            return;
        }
        m_bodyDeadline.start(std::chrono::milliseconds(allowed - elapsed));
    }

    void onSocketError(QAbstractSocket::SocketError error) override {
        if (m_done)
            return;
        // Qt reports the peer's ordinary close as an error too, and that close may be the valid
        // end of a body.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        const QString reason = m_socket ? m_socket->errorString() : QString();
        finish(m_stage == Stage::head ? DownloadAnswer::Outcome::unreachable
                                      : DownloadAnswer::Outcome::broken,
               reason);
    }

    void onClosed() override {
        if (m_done)
            return;
        // The last bytes may still be unread when the close is reported. They are taken first,
        // since they can complete the head or the body.
        onReadable();
        if (m_done)
            return;
        if (m_stage == Stage::body && m_framing == Framing::untilClose) {
            // grow() sizes the buffer for what was available, and a read may have returned less,
            // so the unused tail is cut off.
            m_answer.body.truncate(qsizetype(m_received));
            finish(DownloadAnswer::Outcome::answered, {});
            return;
        }
        if (m_stage == Stage::head)
            finish(DownloadAnswer::Outcome::unreachable, u"the connection closed"_s);
        else
            finish(DownloadAnswer::Outcome::broken, u"the body broke off"_s);
    }

    void finish(DownloadAnswer::Outcome outcome, const QString &detail) {
        // The first outcome stands: once m_done is set, later timers, errors or closes change
        // nothing. `answered` covers every final status, so a caller still has to look at
        // `status`.
        if (m_done)
            return;
        m_answer.outcome = outcome;
        m_answer.detail = detail;
        if (outcome != DownloadAnswer::Outcome::answered)
            m_answer.body = QByteArray();
        m_bodyDeadline.stop();
        settle();
    }

    DownloadRequest m_request;
    // The text of the request to send, not the head of the answer.
    QByteArray m_head;
    Stage m_stage = Stage::head;
    Framing m_framing = Framing::untilClose;
    // Bytes taken from the socket but not yet consumed: the head, the body bytes that came with
    // it, and undecoded chunked data.
    QByteArray m_pending;
    // Body bytes stored so far, which is also the offset of the next write. The body's own size
    // can be larger, as it is set ahead of the reads.
    qint64 m_received = 0;
    qint64 m_chunkLeft = 0;
    QElapsedTimer m_bodyStarted;
    QTimer m_bodyDeadline;
    DownloadAnswer m_answer;
};

} // namespace

QCoro::Task<DownloadAnswer> downloadOnce(DownloadRequest request) {
    // Refers into `request`, so everything derived from the URL has to be computed before
    // `request` is moved into the exchange.
    const QUrl &url = request.url;
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s)) {
        // The default outcome is `unreachable` with status 0; the early returns rely on it and add
        // just the detail.
        DownloadAnswer answer;
        answer.detail = u"not an http(s) URL"_s;
        co_return answer;
    }
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                      QUrl::RemoveFragment | QUrl::FullyEncoded);
    if (target.isEmpty())
        target = "/";
    const int defaultPort = scheme == u"https"_s ? 443 : 80;
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 host comes without its brackets and needs them back so that its colons are not read
    // as a port: "::1" on port 8443 becomes "[::1]:8443". A default port is left out even when the
    // URL spells it.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : request.headers) {
        // A line break would end the header and start another: not sent.
        if (name.isEmpty() || !sendable(name) || name.contains(':') || !sendable(value)) {
            DownloadAnswer answer;
            answer.detail = u"an unusable header"_s;
            co_return answer;
        }
        head += name + ": " + value + "\r\n";
    }
    // Asks the server to close after this answer, which suits a connection used for one request
    // and a body framed by its end.
    head += "Connection: close\r\n\r\n";

    // Deleted from the event loop after this coroutine resumes.
    std::unique_ptr<GetExchange, void (*)(GetExchange *)> exchange(
        new GetExchange(std::move(request), std::move(head)),
        [](GetExchange *e) { e->deleteLater(); });
    // May finish the exchange before returning, for example when the client is already closed.
    exchange->start();
    co_await exchange->finished();
    co_return exchange->takeAnswer();
}

} // namespace velmorix
