/*
 * Sends HTTP requests as coroutines and turns their failures into TransportException.
 * startExchange() takes ownership of the reply, ReplyWait suspends until it finishes, shows its
 * headers, dies or runs out of time, and failureOf() then decides between an exception and an
 * answer. An HTTP error status is an answer, so callers must look at the status code themselves.
 * Waits resume through one shared context object, which resumeEndedExchanges() can drain when no
 * event loop runs.
 */
#include "transport.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace velmorix {
namespace {

enum class WaitOutcome { finished, headers, timedOut, destroyed };

// Waits resume through queued calls to this object, so that teardown can run
// the ones still queued once the event loop has stopped. It also parents the
// time limits, whose deleteLater may never be processed then.
QObject *waitContext() {
    static QPointer<QObject> context;
    // The guarded pointer turns null when the application object deletes its child, so a later
    // call makes a new context.
    if (!context)
        context = new QObject(QCoreApplication::instance());
    return context;
}

// Waits for a reply without QCoro's signal awaiters: those never resume when
// the reply dies, and resuming inside the reply's own signal would let the
// waiter delete the reply mid-emission. We resume from a queued call instead.
class ReplyWait {
public:
    ReplyWait(QNetworkReply *reply, std::chrono::milliseconds timeout, bool headersSuffice)
        : m_reply(reply)
        , m_timeout(timeout)
        , m_headersSuffice(headersSuffice) {}

    // A reply that is already finished will not signal it again; suspending on it would only end
    // at the timeout.
    bool await_ready() {
        if (m_reply->isFinished()) {
            m_outcome = WaitOutcome::finished;
            return true;
        }
        if (m_headersSuffice && headersArrived()) {
            m_outcome = WaitOutcome::headers;
            return true;
        }
        return false;
    }

    void await_suspend(std::coroutine_handle<> handle) {
        // Shared by all handlers below, as whichever fires first must stop the others. `outcome`
        // points into the awaiter, which lives in the suspended coroutine until the resume.
        auto state = std::make_shared<State>();
        state->handle = handle;
        state->outcome = &m_outcome;
        auto done = [state](WaitOutcome outcome) {
            // The first event wins. A second one must not queue another resume, because the handle
            // may by then belong to a coroutine that has moved on or ended.
            if (state->resumed)
                return;
            state->resumed = true;
            *state->outcome = outcome;
            for (const auto &c : state->connections)
                QObject::disconnect(c);
            state->dropTimer();
            QMetaObject::invokeMethod(
                waitContext(), [h = state->handle] { h.resume(); }, Qt::QueuedConnection);
        };
        state->connections.push_back(QObject::connect(m_reply, &QNetworkReply::finished,
                                                      [done] { done(WaitOutcome::finished); }));
        // Without this, a reply deleted by someone else would leave the coroutine suspended until
        // the time limit.
        state->connections.push_back(QObject::connect(m_reply, &QObject::destroyed,
                                                      [done] { done(WaitOutcome::destroyed); }));
        if (m_headersSuffice) {
            QNetworkReply *reply = m_reply;
            state->connections.push_back(
                QObject::connect(m_reply, &QNetworkReply::metaDataChanged, [done, reply] {
                    // Changed metadata alone is not enough; the wait goes on until a status code
                    // is there.
                    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                        done(WaitOutcome::headers);
                }));
        }
        auto *timer = new QTimer(waitContext());
        state->timer = timer;
        // The limit covers the whole wait and does not restart when data arrives.
        timer->setSingleShot(true);
        timer->setInterval(m_timeout);
        state->connections.push_back(
            QObject::connect(timer, &QTimer::timeout, [done] { done(WaitOutcome::timedOut); }));
        timer->start();
    }

    WaitOutcome await_resume() const { return m_outcome; }

private:
    struct State {
        std::coroutine_handle<> handle;
        WaitOutcome *outcome = nullptr;
        bool resumed = false;
        std::vector<QMetaObject::Connection> connections;
        // Guarded: the context may delete it first, at the very end.
        QPointer<QTimer> timer;

        State() = default;
        State(const State &) = delete;
        State &operator=(const State &) = delete;
        ~State() { dropTimer(); }
        // From inside its own timeout too, hence later.
        void dropTimer() {
            if (timer)
                timer->deleteLater();
            timer = nullptr;
        }
    };

    bool headersArrived() const {
        return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }

    QNetworkReply *m_reply;
    std::chrono::milliseconds m_timeout;
    bool m_headersSuffice;
    WaitOutcome m_outcome = WaitOutcome::finished;
};

std::chrono::milliseconds timerInterval(Micros timeout) {
    // Rounds up so that the wait is never shorter than asked: 1500 microseconds become 2 ms, and 1
    // microsecond does not become 0. The clamp keeps the value within the int that QTimer counts
    // in.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout);
    return std::clamp(ms, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX));
}

// The text shows whole seconds, cut: 2.5 seconds reads as "2s".
TransportException timeoutFailure(Micros timeout) {
    return TransportException(
        TransportFailureKind::timeout,
        QStringLiteral("request timed out after %1s").arg(timeout.count() / 1'000'000));
}

TransportException networkFailure() {
    return TransportException(TransportFailureKind::network,
                              QStringLiteral("network request failed"));
}

TransportException unexpectedFailure() {
    return TransportException(TransportFailureKind::unexpected,
                              QStringLiteral("request could not be completed"));
}

// Connection-level errors are transport failures even when a status arrived
// (the body broke off). HTTP-level errors carry a status and reach the caller.
std::optional<TransportException> failureOf(const QNetworkReply &reply) {
    const auto error = reply.error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    const int code = int(error);
    // In Qt's numbering 1 to 99 are network errors and 101 to 199 proxy errors; ProtocolFailure
    // lies outside both, so it is named. A 404 is error 203, which falls through to the status
    // check and is returned as an answer.
    const bool connectionLevel = (code >= 1 && code <= 99) || (code >= 101 && code <= 199) ||
                                 error == QNetworkReply::ProtocolFailure;
    if (connectionLevel)
        return networkFailure();
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return std::nullopt;
    return unexpectedFailure();
}

// Callers see only TransportException from here: one thrown by `send` passes unchanged,
// HttpClientException becomes a network failure, and everything else, a null reply included, an
// unexpected one.
OwnedReply startExchange(const SendFunction &send) {
    QNetworkReply *reply = nullptr;
    try {
        reply = send();
    } catch (const TransportException &) {
        throw;
    } catch (const HttpClientException &) {
        throw networkFailure();
    } catch (...) {
        throw unexpectedFailure();
    }
    if (!reply)
        throw unexpectedFailure();
    return OwnedReply(reply);
}

// Reading the body drains the reply, so this can be done once, after it has finished.
HttpResponse responseOf(QNetworkReply &reply) {
    HttpResponse response;
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply.rawHeaderPairs();
    response.body = reply.readAll();
    response.url = reply.url();
    return response;
}

} // namespace

void resumeEndedExchanges() {
    // A running loop delivers the queued resumes itself, so this acts only when none is running on
    // this thread.
    if (QThread::currentThread()->loopLevel() > 0)
        return;
    // Limited to the context's queued calls, so other objects' pending events stay where they are.
    QCoreApplication::sendPostedEvents(waitContext(), QEvent::MetaCall);
}

QString failureKindName(TransportFailureKind kind) {
    switch (kind) {
    case TransportFailureKind::timeout:
        return QStringLiteral("timeout");
    case TransportFailureKind::network:
        return QStringLiteral("network");
    case TransportFailureKind::unexpected:
        return QStringLiteral("unexpected");
    }
    return {};
}

QString toText(TransportFailureKind kind) {
    return QStringLiteral("TransportFailureKind.") + failureKindName(kind);
}

TransportException::TransportException(TransportFailureKind kind, const QString &detail)
    : std::runtime_error(QStringLiteral("TransportException(%1): %2")
                             .arg(failureKindName(kind), detail)
                             .toStdString())
    , m_kind(kind)
    , m_detail(detail) {
}

QString TransportException::toString() const {
    return QString::fromStdString(what());
}

// HTTP header names ignore case. When a name occurs more than once, the first value is returned.
std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

OwnedReply &OwnedReply::operator=(OwnedReply &&other) noexcept {
    // Without this check, assigning an object to itself would abort and drop the reply it holds.
    if (this != &other) {
        reset();
        m_reply = std::exchange(other.m_reply, nullptr);
    }
    return *this;
}

void OwnedReply::reset() {
    if (QNetworkReply *reply = m_reply.data()) {
        // abort() emits finished() before it returns. After a timeout that reaches no waiter,
        // since the wait has cut its connections by then.
        if (reply->isRunning())
            reply->abort();
        // Deleted later because the reply may still be in the middle of one of its own signals.
        reply->deleteLater();
    }
    m_reply = nullptr;
}

// The parameters are taken by value so that they live in the coroutine frame and stay valid across
// the wait.
QCoro::Task<HttpResponse> sendRequest(SendFunction send, Micros timeout) {
    OwnedReply reply = startExchange(send);
    const WaitOutcome outcome = co_await ReplyWait(reply.get(), timerInterval(timeout), false);
    if (outcome == WaitOutcome::timedOut) {
        reply.reset();
        throw timeoutFailure(timeout);
    }
    // The reply can also die between the queued resume and this line, so the pointer is tested
    // besides the outcome, before anything dereferences it.
    if (outcome == WaitOutcome::destroyed || !reply)
        throw networkFailure();
    if (auto failure = failureOf(*reply.get()))
        throw *failure;
    co_return responseOf(*reply.get());
}

// Resumes as soon as the status is known, so `timeout` limits the wait for the headers and not the
// body. The caller receives a reply that may still be running, and owns it from then on.
QCoro::Task<OwnedReply> sendStreamedRequest(SendFunction send, Micros timeout) {
    OwnedReply reply = startExchange(send);
    const WaitOutcome outcome = co_await ReplyWait(reply.get(), timerInterval(timeout), true);
    if (outcome == WaitOutcome::timedOut) {
        reply.reset();
        throw timeoutFailure(timeout);
    }
    if (outcome == WaitOutcome::destroyed || !reply)
        throw networkFailure();
    if (auto failure = failureOf(*reply.get()))
        throw *failure;
    co_return std::move(reply);
}

// Does not look at the status code. The size is checked first, so an oversized body is never
// parsed.
Json decodeJsonObject(const HttpResponse &response) {
    if (response.body.size() > maxJsonResponseBytes)
        throw FormatException("response exceeds 1048576 byte limit");
    // An empty body counts as an empty object, so an answer without content needs no special case.
    // A body of blanks alone is not empty and fails in the parser.
    if (response.body.isEmpty())
        return Json::object();
    Json value = parseJson(response.body);
    // Valid JSON of another kind, such as "[1]" or "null", is refused too, so callers can read
    // fields straight away.
    if (!value.is_object())
        throw FormatException("response is not an object");
    return value;
}

} // namespace velmorix
