// Two people in their own apps on one backend: what one does, the other sees.

#include "journey.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;
using namespace velmorix::journeys;

namespace {

const QString chatList = u"chat-list"_s;
const QString chatSearch = u"chat-list-search"_s;
const QString openChat = u"open-chat-"_s;

} // namespace

class TestJourneyTwoPeople : public QObject {
    Q_OBJECT

    std::unique_ptr<JourneyWorld> m_world;
    Person *m_demo = nullptr;
    Person *m_colleague = nullptr;

    // Both in their direct chat with each other.
    bool bothInTheirDirectChat() {
        return m_demo->pickIn(chatList, rowTitled(u"Демо Коллега"_s), chatSearch) &&
               m_demo->waitToSeeIn(openChat, u"Конечно, пришли ссылку."_s) &&
               m_colleague->pickIn(chatList, rowTitled(u"Демо Пользователь"_s), chatSearch) &&
               m_colleague->waitToSeeIn(openChat, u"Конечно, пришли ссылку."_s);
    }

    static bool send(Person *person, const QString &text) {
        if (!person->fill(u"composer-field"_s, text))
            return false;
        person->press(Qt::Key_Return);
        return person->waitToSeeIn(openChat, text);
    }

private Q_SLOTS:
    void initTestCase() {
        m_world = std::make_unique<JourneyWorld>();
        QVERIFY(m_world->start());
    }
    void init() {
        QVERIFY(m_world);
        m_demo = m_world->addPerson(u"demo"_s);
        m_colleague = m_world->addPerson(u"colleague"_s);
        QVERIFY(m_demo && m_colleague);
        QVERIFY(m_demo->signIn(demoEmail, demoPassword));
        QVERIFY(m_colleague->signIn(colleagueEmail, demoPassword));
    }
    void cleanup() {
        if (QTest::currentTestFailed()) {
            for (Person *person : {m_demo, m_colleague})
                if (person)
                    person->screenshot(QString::fromLatin1(QTest::currentTestFunction()) +
                                       u"-end-"_s + person->name());
        }
        m_demo = m_colleague = nullptr;
        if (m_world)
            m_world->dropPeople();
    }
    void cleanupTestCase() { m_world.reset(); }

    // Send, receive, reply, react, edit and delete, each seen on the other
    // side.
    void conversation() {
        QVERIFY(bothInTheirDirectChat());

        const QString hello = u"Привет из путешествия"_s;
        QVERIFY(send(m_demo, hello));
        QVERIFY(m_colleague->waitToSeeIn(openChat, hello));

        // A reply quotes what it answers.
        QVERIFY(m_colleague->rightClickIn(openChat, hello));
        QVERIFY(m_colleague->click(u"Ответить"_s));
        const QString answer = u"И тебе привет"_s;
        QVERIFY(send(m_colleague, answer));
        QVERIFY(m_demo->waitToSeeIn(openChat, answer));

        // A reaction shows on both sides.
        QVERIFY(m_demo->rightClickIn(openChat, answer));
        QVERIFY(m_demo->click(u"message-menu-reaction-0"_s));
        QVERIFY(m_demo->waitToSeeIn(openChat, u"reaction-chip-*"_s));
        QVERIFY(m_colleague->waitToSeeIn(openChat, u"reaction-chip-*"_s));

        // An edit replaces the text for both. The answer quotes the same
        // text: the press goes to the message's own text, not the quote.
        QVERIFY(m_demo->rightClickIn(openChat, u"@message-text="_s + hello));
        QVERIFY(m_demo->click(u"Изменить"_s));
        QVERIFY(m_demo->waitToSee(u"message-edit-banner"_s));
        const QString edited = u"Привет из долгого путешествия"_s;
        QVERIFY(m_demo->fill(u"composer-field"_s, edited));
        m_demo->press(Qt::Key_Return);
        QVERIFY(m_demo->waitToSeeIn(openChat, edited));
        QVERIFY(m_colleague->waitToSeeIn(openChat, edited));

        // A deleted message goes from both.
        const QString mistake = u"Это сообщение по ошибке"_s;
        QVERIFY(send(m_demo, mistake));
        QVERIFY(m_colleague->waitToSeeIn(openChat, mistake));
        QVERIFY(m_demo->rightClickIn(openChat, mistake));
        QVERIFY(m_demo->click(u"Удалить"_s));
        if (m_demo->sees(u"Удалить сообщение?"_s))
            QVERIFY(m_demo->click(u"Удалить"_s));
        QVERIFY(m_demo->waitGone(mistake));
        QVERIFY(m_colleague->waitGone(mistake));
    }

    // Search finds a message of the group's history and opens it; an
    // attachment opens in its viewer; signing out lands on the sign-in
    // screen.
    void searchAttachmentAndSignOut() {
        QVERIFY(m_demo->fill(u"chat-list-search"_s, u"ретро"_s));
        // Other messages mention it too: the person picks the one they mean.
        QVERIFY(m_demo->clickIn(u"message-hits"_s, u"Итоги ретро"_s));
        // Far back in the group's history: it opens in its context.
        QVERIFY(m_demo->waitToSeeIn(u"message-context-screen"_s, u"Итоги ретро"_s));
        QVERIFY(m_demo->click(u"message-context-back"_s));
        QVERIFY(m_demo->waitGone(u"message-context-screen"_s));

        QVERIFY(m_demo->pickIn(chatList, rowTitled(u"Демо Коллега"_s), chatSearch));
        // The colleague's picture lies above today's messages.
        QVERIFY(m_demo->scrollToSeeIn(openChat, u"attachment-picture-tap"_s));
        QVERIFY(m_demo->clickIn(openChat, u"attachment-picture-tap"_s));
        QVERIFY(m_demo->waitToSee(u"photo-viewer"_s));
        m_demo->press(Qt::Key_Escape);
        QVERIFY(m_demo->waitGone(u"photo-viewer"_s));

        QVERIFY(m_demo->click(u"rail-settings"_s));
        QVERIFY(m_demo->click(u"account-menu-button"_s));
        QVERIFY(m_demo->click(u"Выйти"_s));
        QVERIFY(m_demo->waitToSee(u"auth-email"_s));
        // The other person is untouched.
        QVERIFY(m_colleague->pickIn(chatList, rowTitled(u"Команда"_s), chatSearch));
        QVERIFY(m_colleague->waitToSeeIn(openChat, u"Обновила гайд для новичков"_s));
    }
};

VELMORIX_JOURNEY_MAIN(TestJourneyTwoPeople)
#include "test_journey_two_people.moc"
