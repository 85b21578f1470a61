/*
 * Floods one direct chat with numbered messages from a thread of its own and counts the answers.
 * The driver's methods only queue work to a sender object on that thread, or read the state both
 * share. prepare() signs in and looks up the chat; start() has an effect only once that chat is
 * found, so callers wait for ready() between the two. After that a timer and the arriving answers
 * both drive the sending.
 */
#include "flood/flood_driver.h"

#include "flood/dev_api_client.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmorix::devbackend {

// Written on the sender's thread and read from the driver's callers. The counters are atomic; the
// strings need the mutex.
struct FloodDriver::State {
    std::atomic<bool> ready{false};
    std::atomic<bool> finished{false};
    std::atomic<int> sent{0};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<qint64> elapsedMs{0};
    mutable QMutex mutex;
    QString chatId;
    QString error;
};

namespace {

// Lives on the driver's thread; its client's network managers are its
// children and move there with it.
class Sender final : public QObject {
public:
    // Runs on the creating thread, before the move, so the timer and the managers must be children
    // of this object to move along. `m_settings` is declared before `m_api`, whose setup reads it.
    Sender(FloodSettings settings, std::shared_ptr<FloodDriver::State> state)
        : m_settings(std::move(settings))
        , m_state(std::move(state))
        , m_api(
              this, m_settings.baseUrl, m_settings.workspaceId,
              [this](const QString &why) { fail(why); }, 8) {
        m_tick = new QTimer(this);
        m_tick->setTimerType(Qt::PreciseTimer);
        connect(m_tick, &QTimer::timeout, this, &Sender::pump);
    }

    // The steps are chained by callbacks because the chat list has to be requested with the token
    // that signing in returns.
    void prepare() {
        m_api.post(u"/v1/auth/email/password"_s,
                   {{u"email"_s, m_settings.email}, {u"password"_s, m_settings.password}},
                   [this](const QJsonObject &answer) {
                       m_api.setToken(answer.value(u"sessionToken"_s).toString());
                       findChat();
                   });
    }

    void start() {
        // Ignored until the chat is found, and ignored again once the clock runs, so a repeated
        // call cannot restart the schedule.
        if (m_chatId.isEmpty() || m_clock.isValid())
            return;
        m_clock.start();
        m_tick->start(2);
        pump();
    }

private:
    void fail(const QString &why) {
        const QMutexLocker lock(&m_state->mutex);
        // The first error stays; later ones are dropped.
        if (m_state->error.isEmpty())
            m_state->error = why;
    }

    void findChat() {
        // One page is searched and the first direct chat with the title is taken, so the chat must
        // be among these rows.
        m_api.get(u"/v1/chats?limit=100"_s, [this](const QJsonObject &page) {
            for (const QJsonValue &value : page.value(u"items"_s).toArray()) {
                const QJsonObject row = value.toObject();
                if (row.value(u"type"_s).toString() == u"direct" &&
                    row.value(u"title"_s).toString() == m_settings.chatTitle) {
                    m_chatId = row.value(u"id"_s).toString();
                    break;
                }
            }
            if (m_chatId.isEmpty()) {
                fail(u"no direct chat titled "_s + m_settings.chatTitle);
                return;
            }
            {
                // The id is stored before `ready` is set, so a caller that sees ready() also finds
                // the chat id. `m_chatId` is the sender's own copy, read without the lock.
                const QMutexLocker lock(&m_state->mutex);
                m_state->chatId = m_chatId;
            }
            m_state->ready = true;
        });
    }

    // Sends what is due by the schedule, as far as the requests in flight
    // allow; a sender that fell behind catches up at once.
    void pump() {
        // At 100 messages a second and 50 ms elapsed, 50 * 100 / 1000 + 1 = 6 are due; the 1 lets
        // the first go at once. A rate of zero or less makes all due immediately, leaving only the
        // in-flight limit to hold them back.
        const int count = m_settings.count;
        const int due =
            m_settings.rate > 0
                ? int(std::min<qint64>(count, m_clock.elapsed() * m_settings.rate / 1000 + 1))
                : count;
        // Sent minus done is the number in flight: with a limit of 4, 10 sent and 7 done, one more
        // may go. Numbers start at 1, as the counter grows before the call.
        while (m_sent < due && m_sent - m_done < m_settings.inFlight)
            send(++m_sent);
        // Nothing is left to schedule; the answers still outstanding arrive without the timer.
        if (m_sent >= count)
            m_tick->stop();
    }

    void send(int n) {
        m_state->sent = n;
        const QString text = FloodDriver::textOf(n, m_settings.count);
        const QJsonObject content{{u"type"_s, u"text"_s},
                                  {u"version"_s, 1},
                                  {u"data"_s, QJsonObject{{u"text"_s, text}}},
                                  {u"fallback"_s, text}};
        // Posted without DevApiClient::post(), because a refused message has to be counted and
        // must free its slot, while that path would just record an error.
        QNetworkReply *reply = m_api.network().post(
            m_api.request(u"/v1/chats/"_s + m_chatId + u"/messages"_s),
            DevApiClient::compact(
                {{u"clientId"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                 {u"content"_s, content}}));
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Any other status, or none after a network error, counts as failed.
            if (status == 200 || status == 201)
                ++m_state->answered;
            else
                ++m_state->failed;
            ++m_done;
            if (m_done == m_settings.count) {
                // The time is stored before `finished`, so whoever sees finished() reads the final
                // value.
                m_state->elapsedMs = m_clock.elapsed();
                m_state->finished = true;
                return;
            }
            // This answer freed a slot, so what is due goes out now rather than at the next tick.
            pump();
        });
    }

    // Once the thread has taken over, these members are used on it alone and need no lock.
    FloodSettings m_settings;
    std::shared_ptr<FloodDriver::State> m_state;
    DevApiClient m_api;
    QString m_chatId;
    QElapsedTimer m_clock;
    QTimer *m_tick = nullptr;
    int m_sent = 0;
    int m_done = 0;
};

} // namespace

FloodDriver::FloodDriver(FloodSettings settings)
    : m_state(std::make_shared<State>())
    , m_thread(std::make_unique<QThread>()) {
    m_thread->start();
    auto *sender = new Sender(std::move(settings), m_state);
    // The move must come from the thread the sender was created on, and requires that it has no
    // parent. Its deletion is therefore tied to the thread's end.
    sender->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, sender, &QObject::deleteLater);
    m_thread->setObjectName(u"flood"_s);
    m_sender = sender;
}

FloodDriver::~FloodDriver() {
    // Ends the event loop and blocks until the thread is done; requests in flight are not waited
    // for.
    m_thread->quit();
    m_thread->wait();
}

void FloodDriver::prepare() {
    auto *sender = static_cast<Sender *>(m_sender);
    // Queued so that the call runs on the sender's thread, where its timer and network managers
    // live.
    QMetaObject::invokeMethod(
        sender, [sender] { sender->prepare(); }, Qt::QueuedConnection);
}

void FloodDriver::start() {
    auto *sender = static_cast<Sender *>(m_sender);
    QMetaObject::invokeMethod(
        sender, [sender] { sender->start(); }, Qt::QueuedConnection);
}

bool FloodDriver::ready() const {
    return m_state->ready.load();
}

bool FloodDriver::finished() const {
    return m_state->finished.load();
}

int FloodDriver::sent() const {
    return m_state->sent.load();
}

int FloodDriver::answered() const {
    return m_state->answered.load();
}

int FloodDriver::failed() const {
    return m_state->failed.load();
}

qint64 FloodDriver::elapsedMs() const {
    return m_state->elapsedMs.load();
}

QString FloodDriver::chatId() const {
    // Copied under the lock, as the sender may be writing it; empty until the chat is found.
    const QMutexLocker lock(&m_state->mutex);
    return m_state->chatId;
}

QString FloodDriver::error() const {
    const QMutexLocker lock(&m_state->mutex);
    return m_state->error;
}

QString FloodDriver::textOf(int n, int count) {
    // Message 3 of 10 reads "Поток 3 из 10", so the order of arrival can be seen in the chat.
    return u"Поток %1 из %2"_s.arg(n).arg(count);
}

} // namespace velmorix::devbackend
