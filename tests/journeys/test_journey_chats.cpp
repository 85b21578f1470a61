// One person moving between chats: the paths that crashed the assembled app.

#include "journey.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace velmorix::journeys;

namespace {

const QString chatList = u"chat-list"_s;
const QString chatSearch = u"chat-list-search"_s;
const QString openChat = u"open-chat-"_s;
const QString colleague = u"Демо Коллега"_s;
const QString team = u"Команда"_s;

} // namespace

class TestJourneyChats : public QObject {
    Q_OBJECT

    std::unique_ptr<JourneyWorld> m_world;
    Person *m_demo = nullptr;

    // Opens the chat from the list; its header names it.
    bool openChatNamed(const QString &title) {
        // A thread row names its group too: the row's own title is meant.
        return m_demo->pickIn(chatList, rowTitled(title), chatSearch) &&
               m_demo->waitToSeeIn(u"conversation-header"_s, title);
    }

private Q_SLOTS:
    void initTestCase() {
        m_world = std::make_unique<JourneyWorld>();
        QVERIFY(m_world->start());
    }
    void init() {
        QVERIFY(m_world);
        m_demo = m_world->addPerson(u"demo"_s);
        QVERIFY(m_demo);
        QVERIFY(m_demo->signIn(demoEmail, demoPassword));
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_demo)
            m_demo->screenshot(QString::fromLatin1(QTest::currentTestFunction()) + u"-end"_s);
        m_demo = nullptr;
        if (m_world)
            m_world->dropPeople();
    }
    void cleanupTestCase() { m_world.reset(); }

    // A chat opened earlier in the run opens again, also after quick
    // switches back and forth.
    void reopenChatsBackAndForth() {
        QVERIFY(openChatNamed(colleague));
        QVERIFY(openChatNamed(team));
        QVERIFY(openChatNamed(colleague));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(m_demo->pickIn(chatList, rowTitled(team), chatSearch));
            QVERIFY(m_demo->pickIn(chatList, rowTitled(colleague), chatSearch));
        }
        QVERIFY(m_demo->waitToSeeIn(u"conversation-header"_s, colleague));
        QVERIFY(openChatNamed(team));
    }

    // "Обсудить в ветке" from the menu of another person's message opens the
    // thread, not whatever lies under the menu.
    void threadFromAnotherPersonsMessage() {
        QVERIFY(openChatNamed(team));
        QVERIFY(m_demo->rightClickIn(openChat, u"Заметка 80: прогресс по задачам спринта"_s));
        QVERIFY(m_demo->click(u"Обсудить в ветке"_s));
        QVERIFY(m_demo->click(u"Начать ветку"_s));
        QVERIFY(m_demo->waitToSeeIn(u"conversation-header"_s, u"Заметка 80"_s));
    }

    // The workspace changes after a few chats and a thread were open.
    void switchWorkspaceAfterChatsAndThread() {
        QVERIFY(openChatNamed(colleague));
        QVERIFY(openChatNamed(team));
        QVERIFY(openChatNamed(u"Идеи и предложения"_s));
        QVERIFY(openChatNamed(team));
        QVERIFY(openChatNamed(u"Перенос ретро"_s));
        QVERIFY(m_demo->click(u"rail-settings"_s));
        QVERIFY(m_demo->click(u"Демо"_s));
        QVERIFY(m_demo->waitToSee(u"workspace-switcher-screen"_s));
        QVERIFY(m_demo->click(u"Студия"_s));
        QVERIFY(m_demo->waitGone(u"workspace-switcher-screen"_s));
        QVERIFY(m_demo->click(u"rail-chats"_s));
        QVERIFY(m_demo->waitGone(team));
    }

    // The server ends the session while the person is in: the next step
    // lands on the sign-in screen, and signing in again works.
    void sessionEndsWhileSignedIn() {
        QVERIFY(openChatNamed(colleague));
        const auto token = m_world->client(0).sessionToken();
        QVERIFY(token);
        QVERIFY(m_world->backend().endSession(*token));
        // A request of the app's own may meet the ended session first and cut
        // the person's step short with the sign-in screen.
        (void)m_demo->pickIn(chatList, rowTitled(team), chatSearch);
        QVERIFY(m_demo->waitToSee(u"auth-email"_s, 60000));
        QVERIFY(m_demo->signIn(demoEmail, demoPassword));
        QVERIFY(openChatNamed(team));
    }

    // A group's information opened from its header, then another chat's row
    // picked straight from the list (not the pane's back arrow): the other
    // chat opens, and going back and forth that way a few times keeps the
    // app alive.
    void leaveGroupInfoForAnotherChat() {
        for (const QString &group : {team, u"Дизайн интерфейса"_s}) {
            QVERIFY(openChatNamed(group));
            QVERIFY(m_demo->clickIn(u"conversation-header"_s, u"conversation-title"_s));
            QVERIFY(m_demo->waitToSee(u"info-*"_s));
            QVERIFY(openChatNamed(colleague));
            QVERIFY(m_demo->waitGone(u"info-*"_s));
            // What the old pane left for later turns of the event loop runs.
            QTest::qWait(500);
            QVERIFY(m_demo->waitToSeeIn(openChat, u"composer-field"_s));
        }
    }

    // A file picked in the app's file dialog where the dialog lies over the
    // chat list: the click picks the file and opens no chat beneath, and the
    // file goes to the chat it was picked for, visibly.
    void pickAFileOverTheChatList() {
        QTemporaryDir folder;
        QFile file(folder.filePath(u"отчёт.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("итоги недели");
        file.close();
        QVERIFY(openChatNamed(team));
        QVERIFY(m_demo->click(u"composer-attach"_s));
        QVERIFY(m_demo->click(u"Файл"_s));
        QVERIFY(m_demo->fill(u"file-dialog-path"_s, folder.path()));
        m_demo->press(Qt::Key_Return);
        const QString entry = u"file-dialog-file-отчёт.txt"_s;
        QVERIFY(m_demo->waitToSee(entry));
        QTest::qWait(300);

        // Where the file's row lies over the list of chats.
        QQuickItem *row = m_demo->find(entry);
        QQuickItem *list = m_demo->find(chatList);
        QVERIFY(row && list);
        const QRectF rowArea = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        const QRectF listArea = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        const QRectF over = rowArea.intersected(listArea);
        QVERIFY2(!over.isEmpty(), "the dialog's row does not lie over the chat list");
        const QPoint at = over.center().toPoint();
        QTest::mouseMove(m_demo->window(), at);
        QTest::mouseClick(m_demo->window(), Qt::LeftButton, {}, at);
        QTest::qWait(500);
        QVERIFY(m_demo->sees(u"file-dialog-title"_s));
        QVERIFY(m_demo->findIn(u"conversation-header"_s, team));

        QVERIFY(m_demo->click(u"file-dialog-open"_s));
        QVERIFY(m_demo->waitGone(u"file-dialog-title"_s));
        QVERIFY(m_demo->waitToSeeIn(openChat, u"отчёт.txt"_s));
        QVERIFY(m_demo->findIn(u"conversation-header"_s, team));
        QVERIFY(!m_demo->sees(u"composer-staged"_s));
    }

    // In a narrow window the "Новый чат" page lies over the chat list: a
    // click on its "Приватный" card chooses the card, and the page, the
    // typed name and the chats beneath stay as they were.
    void privateGroupInANarrowWindow() {
        m_demo->window()->resize(480, 760);
        // The narrow layout builds its list anew.
        QVERIFY(m_demo->waitToSeeIn(chatList, rowTitled(team)));
        QVERIFY(m_demo->click(u"new-chat-button"_s));
        QVERIFY(m_demo->fill(u"new-chat-title"_s, u"Тайный проект"_s));
        QVERIFY(m_demo->click(u"new-chat-private"_s));
        QVERIFY(m_demo->waitToSee(u"Далее"_s));
        QTest::qWait(500);
        QVERIFY(m_demo->sees(u"new-chat-screen"_s));
        QVERIFY(!m_demo->sees(u"conversation-header"_s));
        QVERIFY(m_demo->sees(u"Тайный проект"_s));
        QVERIFY(m_demo->click(u"new-chat-public"_s));
        QVERIFY(m_demo->waitToSee(u"Создать"_s));
        QVERIFY(!m_demo->sees(u"conversation-header"_s));
    }

    // "В архив" on the group that is open: it leaves the list and waits in
    // the archive. Last: the group stays archived for the backend.
    void archiveTheOpenGroup() {
        QVERIFY(openChatNamed(team));
        QVERIFY(m_demo->rightClickIn(chatList, rowTitled(team)));
        QVERIFY(m_demo->click(u"В архив"_s));
        QVERIFY(m_demo->waitGoneIn(chatList, rowTitled(team)));
        // The click on the menu item reached no row beneath it, and the
        // archived chat closed.
        QVERIFY(m_demo->waitGone(u"conversation-header"_s));
        QVERIFY(m_demo->click(u"Архив"_s));
        QVERIFY(m_demo->waitToSee(team));
    }
};

VELMORIX_JOURNEY_MAIN(TestJourneyChats)
#include "test_journey_chats.moc"
