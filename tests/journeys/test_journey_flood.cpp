// A flood into the open chat: the colleague writes while the demo user reads
// the chat. The app shows the newest messages during and after the flood, and
// the chat's row counts nothing unread. The run here is small, for the
// sanitizer build on a shared machine; FLOOD_COUNT and FLOOD_RATE make it a
// real flood, and bench_flood_open_chat measures one.

#include "features/chats/data/chat_list_store.h"
#include "flood/flood_driver.h"
#include "journey.h"
#include "velmorix_app_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace velmorix::journeys;
using velmorix::devbackend::FloodDriver;
using velmorix::devbackend::FloodSettings;

namespace {

const QString chatList = u"chat-list"_s;
const QString chatSearch = u"chat-list-search"_s;
const QString openChat = u"open-chat-"_s;

double residentMiB() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The longest the GUI thread went without running a 5 ms timer.
class BlockWatch final {
public:
    BlockWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(5);
    }
    [[nodiscard]] qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The highest number of a flood message on screen in the open chat (the
// chat list's preview names one too).
int newestShownIn(const Person &person) {
    int newest = 0;
    for (QQuickItem *item : seenItems(person.window())) {
        const QString text = shownText(item);
        if (!text.startsWith(u"Поток "_s))
            continue;
        bool inChat = false;
        for (QQuickItem *up = item; up && !inChat; up = up->parentItem())
            inChat = up->objectName().startsWith(openChat);
        if (inChat)
            newest = std::max(newest, text.section(u' ', 1, 1).toInt());
    }
    return newest;
}

} // namespace

class TestJourneyFlood : public QObject {
    Q_OBJECT

    std::unique_ptr<JourneyWorld> m_world;
    Person *m_demo = nullptr;

private Q_SLOTS:
    void initTestCase() {
        m_world = std::make_unique<JourneyWorld>();
        QVERIFY(m_world->start());
        m_demo = m_world->addPerson(u"demo"_s);
        QVERIFY(m_demo);
        QVERIFY(m_demo->signIn(demoEmail, demoPassword));
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_demo)
            m_demo->screenshot(QString::fromLatin1(QTest::currentTestFunction()) + u"-end"_s);
    }
    void cleanupTestCase() { m_world.reset(); }

    void floodIntoTheOpenChat() {
        const int count = qEnvironmentVariableIntValue("FLOOD_COUNT") > 0
                              ? qEnvironmentVariableIntValue("FLOOD_COUNT")
                              : 120;
        const int rate = qEnvironmentVariableIntValue("FLOOD_RATE") > 0
                             ? qEnvironmentVariableIntValue("FLOOD_RATE")
                             : 20;
        QVERIFY(m_demo->pickIn(chatList, rowTitled(u"Демо Коллега"_s), chatSearch));
        QVERIFY(m_demo->waitToSeeIn(openChat, u"Конечно, пришли ссылку."_s));

        FloodSettings settings;
        settings.baseUrl = m_world->backend().baseUrl();
        settings.count = count;
        settings.rate = rate;
        FloodDriver flood(settings);
        flood.prepare();
        QTRY_VERIFY_WITH_TIMEOUT(flood.ready() || !flood.error().isEmpty(), 30'000);
        QVERIFY2(flood.error().isEmpty(), qPrintable(flood.error()));

        const double before = residentMiB();
        BlockWatch watch;
        flood.start();
        QElapsedTimer clock;
        clock.start();
        // While it flows, newer messages keep coming into view.
        int firstShown = 0;
        int newestShown = 0;
        while (!flood.finished() && clock.elapsed() < 600'000) {
            QTest::qWait(1000);
            const int shown = newestShownIn(*m_demo);
            if (firstShown == 0)
                firstShown = shown;
            newestShown = std::max(newestShown, shown);
            qInfo("flood %lld ms: %d answered, newest shown %d, %.0f MiB, longest block %lld ms",
                  clock.elapsed(), flood.answered(), shown, residentMiB(), watch.longestMs());
        }
        QVERIFY(flood.finished());
        QCOMPARE(flood.failed(), 0);
        const QString last = FloodDriver::textOf(count, count);
        QElapsedTimer caughtUp;
        caughtUp.start();
        QVERIFY(m_demo->waitToSeeIn(openChat, last, 300'000));
        qInfo("caught up %lld ms after the last answer; %.0f -> %.0f MiB; longest block %lld ms",
              caughtUp.elapsed(), before, residentMiB(), watch.longestMs());
        QVERIFY2(newestShown > firstShown, "the transcript stood still during the flood");
        // Some time later the transcript still shows the newest message.
        QTest::qWait(5000);
        QVERIFY(m_demo->waitToSeeIn(openChat, last, 1000));
        // The chat is open and read to its end: its row counts nothing unread.
        velmorix::ChatListStore *chats = m_world->client(0).state().chatList();
        QTRY_COMPARE_WITH_TIMEOUT(chats->byId(flood.chatId())->unreadCount(), std::int64_t(0),
                                  30'000);
    }
};

VELMORIX_JOURNEY_MAIN(TestJourneyFlood)

#include "test_journey_flood.moc"
