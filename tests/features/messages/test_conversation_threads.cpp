// The conversation's thread flows over stand-in sheets and owner callbacks.

#include "core/ui/toast_messenger.h"
#include "features/messages/presentation/conversation_threads.h"
#include "support/await_task.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Holds a flow until released.
class Gate : public QObject {
    Q_OBJECT
public:
    // The signal isn't remembered: a coroutine that begins to wait after this call stays suspended
    // until the gate is opened again.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Takes the pointer by value, so the coroutine keeps its own copy while suspended. A null gate
// finishes at once instead of waiting.
QCoro::Task<void> waitFor(QPointer<Gate> gate) {
    if (gate)
        co_await qCoro(gate.get(), &Gate::opened);
}

// Finishes without suspending. An empty optional is a dismissed sheet when it answers a title
// question, and "nothing to report" when it answers a thread command.
QCoro::Task<std::optional<QString>> answer(std::optional<QString> value) {
    co_return value;
}

QCoro::Task<std::optional<ThreadChoice>> pick(ThreadChoice choice) {
    co_return choice;
}

QCoro::Task<void> fail() {
    throw std::runtime_error("owner failed");
    // Never reached, but it makes the function a coroutine: the exception is then kept in the task
    // and surfaces where that is awaited. Without it the throw would leave the plain call itself.
    co_return;
}

// Messages differ only in id and text; the text goes into both the content data and the fallback.
Message textMessage(const QString &id, const QString &text) {
    return Message::fromJson(Json{{"id", toStd(id)},
                                  {"chatId", "c1"},
                                  {"senderId", "u1"},
                                  {"createdAt", "2026-01-01T00:00:00Z"},
                                  {"sequence", 1},
                                  {"content",
                                   {{"type", "text"},
                                    {"version", 1},
                                    {"data", {{"text", toStd(text)}}},
                                    {"fallback", toStd(text)}}}});
}

} // namespace

class TestConversationThreads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void suggestedTitles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // The two blank lines are skipped, the tab and the runs of spaces in the third become
        // single spaces, and "вторая" stays out because only one line is taken.
        QTest::newRow("first non-blank line, blanks folded")
            << u"\n   \n  План\t на   релиз \nвторая"_s << u"План на релиз"_s;
        QTest::newRow("nothing") << u" \n "_s << QString();
        // 79 letters, a space and "б" make 81 code points. The cut at 80 drops "б" and leaves the
        // space at the end, which is then trimmed, so 79 letters remain.
        QTest::newRow("cut at 80 code points, trailing blank dropped")
            << QString(79, u'а') + u" б"_s << QString(79, u'а');
        // Each emoji takes two UTF-16 units, so the 81 here are 162 units long. Cutting by QString
        // length would keep just 40 of them.
        QTest::newRow("emoji count as one")
            << QString(u"😀"_s).repeated(81) << QString(u"😀"_s).repeated(80);
    }
    void suggestedTitles() {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(suggestedThreadTitle(text), title);
    }

    void startingAThreadBlocksASecondOne() {
        // The hooks capture the gate and both lists by reference, so these are declared before the
        // object that runs the hooks and outlive it.
        Gate gate;
        QStringList asked;
        QList<std::optional<QString>> started;
        ConversationThreads::Hooks hooks;
        hooks.askTitle = [&asked](QString suggested) {
            asked << suggested;
            return answer(u""_s);
        };
        hooks.startThread = [&started, &gate](Message, std::optional<QString> title) {
            started << title;
            return waitFor(&gate);
        };
        ConversationThreads threads(hooks);
        const Message message = textMessage(u"m1"_s, u"  Обсудим\nдетали"_s);
        // Kept without awaiting: the call runs up to the closed gate and returns with the creation
        // still pending. Awaiting it here would hang, since the gate opens further down.
        auto first = threads.thread(message);
        QCOMPARE(threads.threadStarting(), std::optional<QString>(u"m1"_s));
        // A second tap while the first creation runs does nothing.
        awaitTask(threads.thread(message));
        // A single entry shows that the second tap ended before it asked for a title.
        QCOMPARE(asked, QStringList{u"Обсудим"_s});
        // An empty title starts the thread without one.
        QCOMPARE(started, (QList<std::optional<QString>>{std::nullopt}));
        // Must come before the await below, which otherwise has nothing to finish it.
        gate.open();
        awaitTask(std::move(first));
        QVERIFY(!threads.threadStarting());
    }

    void aFailingOwnerBecomesAToast() {
        ConversationThreads::Hooks hooks;
        hooks.askTitle = [](QString) { return answer(u"Тема"_s); };
        hooks.startThread = [](Message, std::optional<QString>) { return fail(); };
        hooks.openThread = [](QString) { return fail(); };
        ConversationThreads threads(hooks);
        QSignalSpy toasts(&threads, &ConversationThreads::toastRequested);
        awaitTask(threads.thread(textMessage(u"m1"_s, u"x"_s)));
        // The mark is cleared on failure too; left set, it would block later attempts to start a
        // thread.
        QVERIFY(!threads.threadStarting());
        Message threaded = textMessage(u"m2"_s, u"y"_s);
        MessageThread thread;
        thread.id = u"t1"_s;
        threaded.thread = thread;
        awaitTask(threads.thread(threaded));
        QCOMPARE(toasts.size(), 2);
        for (const auto &toast : toasts) {
            QCOMPARE(toast[0].toString(), u"Не удалось выполнить действие"_s);
            QCOMPARE(toast[1].toInt(), int(AppToastTone::Failure));
        }
        // A dismissed title sheet starts nothing and says nothing.
        hooks.askTitle = [](QString) { return answer(std::nullopt); };
        // The start hook still throws here, so a thread started in spite of the dismissal would
        // show up as a toast in the spy.
        ConversationThreads dismissed(hooks);
        QSignalSpy quiet(&dismissed, &ConversationThreads::toastRequested);
        awaitTask(dismissed.thread(textMessage(u"m3"_s, u"z"_s)));
        QCOMPARE(quiet.size(), 0);
    }

    void threadCommands() {
        QStringList calls;
        ThreadControls controls;
        controls.openParent = [&calls] { calls << u"parent"_s; };
        controls.setNotify = [&calls](QString mode) {
            calls << u"notify "_s + mode;
            return answer(std::nullopt);
        };
        controls.join = [&calls](bool joined) {
            calls << (joined ? u"join"_s : u"leave"_s);
            // The one command that answers with a text, so the single toast expected at the end
            // can be traced to it.
            return answer(u"Ветка закрыта"_s);
        };
        controls.rename = [&calls](QString title) {
            calls << u"rename "_s + title;
            return answer(std::nullopt);
        };
        ConversationThreads::Hooks hooks;
        // Copies the controls, so they have to be filled in before this line. No archive right is
        // granted, hence archive=0 in the sheet's offer.
        hooks.controls = controls;
        hooks.chatTitle = u"Старое"_s;
        hooks.askRename = [&calls](QString current) {
            calls << u"ask "_s + current;
            return answer(u"Новое"_s);
        };
        hooks.showSheet = [&calls](ThreadSheetOffer offer) {
            calls << u"sheet archive=%1 rename=%2"_s.arg(offer.archive).arg(offer.rename);
            // The sheet only returns a choice; running it is left to the flow, which is why
            // "notify mentions" follows the sheet entry in the calls.
            return pick(ThreadChoice::notifyMentions);
        };
        ConversationThreads threads(hooks);
        QSignalSpy toasts(&threads, &ConversationThreads::toastRequested);
        awaitTask(threads.actOnThread(ThreadChoice::openParent));
        awaitTask(threads.actOnThread(ThreadChoice::notifyNone));
        awaitTask(threads.actOnThread(ThreadChoice::leave));
        // Archiving without the right does nothing and shows nothing.
        awaitTask(threads.actOnThread(ThreadChoice::archive));
        awaitTask(threads.actOnThread(ThreadChoice::rename));
        awaitTask(threads.openThreadSheet());
        // The order matters as much as the content: the refused archive leaves no entry between
        // "leave" and "ask", and the rename runs with the title that was answered, not the current
        // one.
        QCOMPARE(calls, (QStringList{u"parent"_s, u"notify none"_s, u"leave"_s, u"ask Старое"_s,
                                     u"rename Новое"_s, u"sheet archive=0 rename=1"_s,
                                     u"notify mentions"_s}));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), u"Ветка закрыта"_s);

        threads.toggleThreadMenu();
        QVERIFY(threads.menuOpen());
        threads.toggleThreadMenu();
        QVERIFY(!threads.menuOpen());
    }
};

QTEST_GUILESS_MAIN(TestConversationThreads)
#include "test_conversation_threads.moc"
