/*
 * Coroutines that read a network reply as it arrives: into one buffer, up to a limit, or just to
 * empty it. Each loop takes buffered bytes first and asks isFinished() only when there are none,
 * because a finished reply can still hold unread data. With nothing to read and no end in sight,
 * the loop suspends on an Activity and then checks everything afresh.
 */
#include "reply_body.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include <coroutine>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmorix::ReplyBody {
namespace {

// Resumes once more data, the end or the reply's death is seen. The resume
// comes from the event loop, never inside the reply's own signal.
class Activity {
public:
    explicit Activity(QNetworkReply *reply)
        : m_reply(reply) {}

    bool await_ready() const {
        // A reply that is gone, finished or readable does not suspend, so await_suspend() can rely
        // on a live one.
        return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0;
    }

    void await_suspend(std::coroutine_handle<> handle) {
        // The three connections share this state, so whichever signal comes first wins and the
        // handle is resumed once; resuming it twice would be undefined behaviour.
        auto state = std::make_shared<State>();
        state->handle = handle;
        auto done = [state] {
            if (state->resumed)
                return;
            state->resumed = true;
            for (const auto &c : state->connections)
                QObject::disconnect(c);
            // The application object is the context because a call queued on the reply would be
            // dropped if the reply died, leaving the coroutine suspended.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h = state->handle] { h.resume(); },
                Qt::QueuedConnection);
        };
        QNetworkReply *reply = m_reply.data();
        state->connections.push_back(QObject::connect(reply, &QNetworkReply::readyRead, done));
        state->connections.push_back(QObject::connect(reply, &QNetworkReply::finished, done));
        state->connections.push_back(QObject::connect(reply, &QObject::destroyed, done));
    }

    void await_resume() const {}

private:
    struct State {
        std::coroutine_handle<> handle;
        bool resumed = false;
        std::vector<QMetaObject::Connection> connections;
    };
    QPointer<QNetworkReply> m_reply;
};

constexpr qint64 socketBuffer = 1 << 20;

// A large body is written once, front to back: in large pages it costs a
// few hundred page faults instead of one per 4 KiB.
void adviseLargePages(QByteArray &bytes) {
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t large = 2 << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    // The start is rounded up and the end down to 2 MiB, so only whole large pages inside the
    // buffer are advised. A buffer from 3 to 13 MiB gives 4 to 12; one without a whole page gives
    // nothing.
    const std::uintptr_t from = (begin + large - 1) & ~(large - 1);
    const std::uintptr_t to = (begin + std::uintptr_t(bytes.capacity())) & ~(large - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(bytes);
#endif
}

// HTTP statuses such as 404 count too, since QNetworkReply reports them as errors.
bool brokeOff(const QNetworkReply &reply) {
    return reply.error() != QNetworkReply::NoError;
}

} // namespace

QCoro::Task<Collected> collect(OwnedReply reply, std::int64_t limit,
                               std::optional<std::int64_t> expected) {
    Collected result;
    // QNAM keeps at most this much beside our buffer: the file is held once.
    if (reply)
        reply->setReadBufferSize(socketBuffer);
    // The expected size only reserves room. If it is missing, not positive or above the limit, the
    // buffer grows as data comes, and the limit is still checked against the real bytes.
    if (expected && *expected > 0 && *expected <= limit) {
        result.bytes.reserve(qsizetype(*expected));
        adviseLargePages(result.bytes);
    }
    while (true) {
        if (!reply) {
            result.stop = Stop::broken;
            co_return result;
        }
        const qint64 available = reply->bytesAvailable();
        if (available > 0) {
            // Counted before reading: with a limit of 10, 8 held and 3 waiting make 11, so the
            // bytes are dropped and 11 is reported. Exactly 10 passes.
            const std::int64_t total = std::int64_t(result.bytes.size()) + available;
            if (total > limit) {
                result.bytes = QByteArray();
                result.stop = Stop::overLimit;
                result.total = total;
                reply.reset();
                co_return result;
            }
            const qsizetype at = result.bytes.size();
            result.bytes.resize(at + qsizetype(available));
            // Reads straight into the grown buffer, then trims it to what came. An error returns
            // -1, which counts as 0.
            const qint64 read = reply->read(result.bytes.data() + at, available);
            result.bytes.resize(at + qsizetype(std::max<qint64>(read, 0)));
            continue;
        }
        if (reply->isFinished()) {
            // Bytes received before a break stay in the result, so a caller has to look at `stop`
            // before using them.
            result.stop = brokeOff(*reply.get()) ? Stop::broken : Stop::finished;
            co_return result;
        }
        Activity activity(reply.get());
        co_await activity;
    }
}

QCoro::Task<void> readAtMost(OwnedReply reply, std::int64_t limit) {
    std::int64_t seen = 0;
    while (reply && seen < limit) {
        // Asking only for the remainder keeps `seen` within the limit. A limit of 0 skips the loop
        // and drops the reply at once.
        const QByteArray chunk = reply->read(limit - seen);
        seen += chunk.size();
        if (!chunk.isEmpty())
            continue;
        if (reply->isFinished())
            break;
        Activity activity(reply.get());
        co_await activity;
    }
    reply.reset();
}

QCoro::Task<void> drain(OwnedReply reply) {
    while (reply) {
        if (reply->bytesAvailable() > 0) {
            (void)reply->readAll();
            continue;
        }
        // A failed reply ends the loop just as a complete one does; the caller is not told which
        // it was.
        if (reply->isFinished())
            break;
        Activity activity(reply.get());
        co_await activity;
    }
}

} // namespace velmorix::ReplyBody
