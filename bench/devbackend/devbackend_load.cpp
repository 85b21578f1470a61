// Load generator for the dev backend: many clients, each signed in as its
// own load account with a socket subscribed to one chat, send text messages
// one at a time per client and time each send from the request to its
// "message.created" frame on the client's own socket. Without "--rate" each
// client sends as soon as its last send is done, which finds the most the
// backend takes; with it the clients together offer that many sends a
// second, each client on a fixed schedule, which gives the latency at that
// load (a client that falls behind its schedule sends at once). The backend is started with
// "--load-users" and "--long-chat" (see scripts/devbackend-load); the first clients write in the
// long chat, the others in their direct chat with the demo account.
//
// velmorix-devbackend-load --port 8790 [--clients 64] [--seconds 20]
//                          [--long-chat-clients 8] [--threads 4] [--rate 1000]

#include "flood/dev_api_client.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using velmorix::devbackend::DevApiClient;

namespace {

struct Settings {
    quint16 port = 8790;
    int clients = 64;
    int seconds = 20;
    int longChatClients = 8;
    int threads = 4;
    int rate = 0; // sends a second offered by all clients together; 0: as fast as answered
};

struct Results {
    QMutex mutex;
    std::vector<double> frameMs;  // request sent → own frame received
    std::vector<double> answerMs; // request sent → HTTP answer
    int failures = 0;
    int readyClients = 0;
    QStringList errors;
};

// One client: signs in, opens its socket, subscribes, then sends in a loop
// until `deadline` (ms since the shared clock started).
class Client final : public QObject {
public:
    Client(const Settings &settings, int number, Results &results, QElapsedTimer &clock,
           std::atomic<qint64> &start, std::atomic<qint64> &deadline)
        : m_settings(settings)
        , m_number(number)
        , m_results(results)
        , m_clock(clock)
        , m_start(start)
        , m_deadline(deadline)
        , m_api(this, QUrl(u"http://127.0.0.1:%1"_s.arg(settings.port)), u"ws-demo"_s,
                [this](const QString &why) { fail(why); }) {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &Client::frame);
    }

    void begin() {
        m_api.post(u"/v1/auth/email/password"_s,
                   QJsonObject{{u"email"_s, u"load-%1@velmorix.local"_s.arg(m_number)},
                               {u"password"_s, u"demo-password"_s}},
                   [this](const QJsonObject &answer) {
                       m_api.setToken(answer.value(u"sessionToken"_s).toString());
                       m_api.post(u"/v1/ws/ticket"_s, {}, [this](const QJsonObject &ticket) {
                           openSocket(ticket.value(u"ticket"_s).toString());
                       });
                   });
    }

    // Starts sending once every client is ready; with a rate, clients start
    // spread over one interval so that they do not send in bursts.
    void go() {
        if (m_chatId.isEmpty())
            return;
        if (m_settings.rate <= 0) {
            send();
            return;
        }
        m_intervalNs = qint64(1e9 * m_settings.clients / m_settings.rate);
        m_nextNs = m_clock.nsecsElapsed() + m_intervalNs * m_number / m_settings.clients;
        sendWhenDue();
    }

private:
    void openSocket(const QString &ticket) {
        QUrl socketUrl = m_api.url(u"/ws"_s);
        socketUrl.setScheme(u"ws"_s);
        QUrlQuery query;
        query.addQueryItem(u"ticket"_s, QString::fromLatin1(QUrl::toPercentEncoding(ticket)));
        socketUrl.setQuery(query);
        m_socket.open(socketUrl);
    }

    void frame(const QString &text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = frame.value(u"type"_s).toString();
        if (type == u"connection.ready") {
            chooseChat();
        } else if (type == u"subscription.confirmed") {
            const QMutexLocker lock(&m_results.mutex);
            ++m_results.readyClients;
        } else if (type == u"message.created" && m_waitingFrame) {
            const QJsonObject message =
                frame.value(u"data"_s).toObject().value(u"message"_s).toObject();
            if (message.value(u"clientId"_s).toString() != m_clientId)
                return;
            m_waitingFrame = false;
            m_frameMs = m_timer.nsecsElapsed() / 1e6;
            sent();
        }
    }

    // The long chat for the first clients, else the direct chat.
    void chooseChat() {
        m_api.get(u"/v1/chats?limit=100"_s, [this](const QJsonObject &page) {
            const bool longChat = m_number <= m_settings.longChatClients;
            for (const QJsonValue &value : page.value(u"items"_s).toArray()) {
                const QJsonObject row = value.toObject();
                const bool isLong = row.value(u"title"_s).toString() == u"Длинная история";
                const bool isDirect = row.value(u"type"_s).toString() == u"direct";
                if ((longChat && isLong) || (!longChat && isDirect)) {
                    m_chatId = row.value(u"id"_s).toString();
                    break;
                }
            }
            if (m_chatId.isEmpty()) {
                fail(u"no chat to write in"_s);
                return;
            }
            m_socket.sendTextMessage(QString::fromUtf8(DevApiClient::compact(
                {{u"type"_s, u"chat.subscribe"_s}, {u"chatId"_s, m_chatId}})));
        });
    }

    void sendWhenDue() {
        const qint64 wait = m_nextNs - m_clock.nsecsElapsed();
        m_nextNs = std::max(m_nextNs + m_intervalNs, m_clock.nsecsElapsed());
        if (wait <= 0)
            send();
        else
            QTimer::singleShot(std::chrono::milliseconds((wait + 999'999) / 1'000'000),
                               Qt::PreciseTimer, this, [this] { send(); });
    }

    void send() {
        if (m_clock.elapsed() >= m_deadline)
            return;
        m_clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString text = u"Нагрузка %1"_s.arg(++m_sent);
        m_waitingFrame = true;
        m_waitingAnswer = true;
        m_timer.start();
        const QJsonObject content{{u"type"_s, u"text"_s},
                                  {u"version"_s, 1},
                                  {u"data"_s, QJsonObject{{u"text"_s, text}}},
                                  {u"fallback"_s, text}};
        QNetworkReply *reply = m_api.network().post(
            m_api.request(u"/v1/chats/"_s + m_chatId + u"/messages"_s),
            DevApiClient::compact({{u"clientId"_s, m_clientId}, {u"content"_s, content}}));
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            m_answerMs = m_timer.nsecsElapsed() / 1e6;
            m_waitingAnswer = false;
            if (status != 201 && status != 200) {
                m_waitingFrame = false;
                const QMutexLocker lock(&m_results.mutex);
                ++m_results.failures;
            }
            sent();
        });
    }

    // Both the answer and the frame are in: count it (when it started in
    // the measured time) and send the next.
    void sent() {
        if (m_waitingAnswer || m_waitingFrame)
            return;
        {
            const QMutexLocker lock(&m_results.mutex);
            if (m_clock.elapsed() - qint64(m_frameMs) >= m_start) {
                m_results.frameMs.push_back(m_frameMs);
                m_results.answerMs.push_back(m_answerMs);
            }
        }
        if (m_settings.rate > 0)
            sendWhenDue();
        else
            send();
    }

    void fail(const QString &why) {
        const QMutexLocker lock(&m_results.mutex);
        ++m_results.failures;
        if (m_results.errors.size() < 5)
            m_results.errors << u"client %1: %2"_s.arg(m_number).arg(why);
    }

    const Settings &m_settings;
    int m_number;
    Results &m_results;
    QElapsedTimer &m_clock;
    std::atomic<qint64> &m_start;
    std::atomic<qint64> &m_deadline;
    DevApiClient m_api;
    QWebSocket m_socket;
    QString m_chatId;
    QString m_clientId;
    QElapsedTimer m_timer;
    bool m_waitingFrame = false;
    bool m_waitingAnswer = false;
    double m_frameMs = 0;
    double m_answerMs = 0;
    int m_sent = 0;
    qint64 m_intervalNs = 0;
    qint64 m_nextNs = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[index];
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption port(u"port"_s, u"The dev backend's port."_s, u"port"_s, u"8790"_s);
    const QCommandLineOption clients(u"clients"_s, u"Clients at once."_s, u"n"_s, u"64"_s);
    const QCommandLineOption seconds(u"seconds"_s, u"Measured time."_s, u"s"_s, u"20"_s);
    const QCommandLineOption longChat(u"long-chat-clients"_s, u"Clients in the long chat."_s,
                                      u"n"_s, u"8"_s);
    const QCommandLineOption threads(u"threads"_s, u"Client threads."_s, u"n"_s, u"4"_s);
    const QCommandLineOption rateOption(
        u"rate"_s,
        u"Sends a second offered by all clients together (0: as fast "
        "as answered)."_s,
        u"n"_s, u"0"_s);
    parser.addOptions({port, clients, seconds, longChat, threads, rateOption});
    parser.process(app);
    Settings settings;
    settings.port = quint16(parser.value(port).toUInt());
    settings.clients = std::max(1, parser.value(clients).toInt());
    settings.seconds = std::max(1, parser.value(seconds).toInt());
    settings.longChatClients = std::max(0, parser.value(longChat).toInt());
    settings.threads = std::clamp(parser.value(threads).toInt(), 1, settings.clients);
    settings.rate = std::max(0, parser.value(rateOption).toInt());

    Results results;
    QElapsedTimer clock;
    clock.start();
    // Far away until everyone is ready; the first two seconds warm up.
    std::atomic<qint64> start = 0;
    std::atomic<qint64> deadline = std::numeric_limits<qint64>::max();
    std::vector<std::unique_ptr<QThread>> workers;
    std::vector<QObject *> anchors;
    std::vector<Client *> all;
    QMutex allMutex;
    for (int t = 0; t < settings.threads; ++t) {
        auto worker = std::make_unique<QThread>();
        auto *anchor = new QObject;
        anchor->moveToThread(worker.get());
        QObject::connect(worker.get(), &QThread::finished, anchor, &QObject::deleteLater);
        worker->start();
        anchors.push_back(anchor);
        workers.push_back(std::move(worker));
    }
    for (int n = 1; n <= settings.clients; ++n) {
        QMetaObject::invokeMethod(
            anchors[std::size_t(n % settings.threads)],
            [&, n] {
                auto *client = new Client(settings, n, results, clock, start, deadline);
                client->begin();
                const QMutexLocker lock(&allMutex);
                all.push_back(client);
            },
            Qt::BlockingQueuedConnection);
    }
    QElapsedTimer waiting;
    waiting.start();
    while (waiting.elapsed() < 30000) {
        {
            const QMutexLocker lock(&results.mutex);
            if (results.readyClients + results.failures >= settings.clients)
                break;
        }
        QThread::msleep(20);
    }
    std::printf("clients ready: %d of %d after %lld ms\n", results.readyClients, settings.clients,
                static_cast<long long>(waiting.elapsed()));
    const qint64 now = clock.elapsed();
    start = now + 2000;
    deadline = start.load() + settings.seconds * 1000;
    for (Client *client : all)
        QMetaObject::invokeMethod(client, [client] { client->go(); });
    QThread::msleep(ulong(deadline.load() - now + 1000));
    for (Client *client : all)
        QMetaObject::invokeMethod(
            client, [client] { delete client; }, Qt::BlockingQueuedConnection);
    for (auto &worker : workers) {
        worker->quit();
        worker->wait();
    }
    const QMutexLocker lock(&results.mutex);
    const double rate = double(results.frameMs.size()) / settings.seconds;
    std::printf("sends: %zu in %d s = %.0f sends/s, failures %d\n", results.frameMs.size(),
                settings.seconds, rate, results.failures);
    std::printf("send to frame ms: p50 %.1f  p90 %.1f  p95 %.1f  p99 %.1f\n",
                percentile(results.frameMs, 0.5), percentile(results.frameMs, 0.9),
                percentile(results.frameMs, 0.95), percentile(results.frameMs, 0.99));
    std::printf("send to answer ms: p50 %.1f  p90 %.1f  p95 %.1f  p99 %.1f\n",
                percentile(results.answerMs, 0.5), percentile(results.answerMs, 0.9),
                percentile(results.answerMs, 0.95), percentile(results.answerMs, 0.99));
    for (const QString &error : std::as_const(results.errors))
        std::printf("error: %s\n", qPrintable(error));
    return results.frameMs.empty() ? 1 : 0;
}
