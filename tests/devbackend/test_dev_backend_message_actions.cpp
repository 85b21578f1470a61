// The dev backend's pins, reactions and receipts to try the message actions
// on: seeded once, after the home demo.

#include "demo_data.h"
#include "demo_message_actions.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_invites_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"
#include "features/messages/domain/reaction_catalogue.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

class TestDevBackendMessageActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seededOnce() {
        test::FakeBackend http;
        test::FakeAuthBackend auth{http};
        test::FakeWorkspacesBackend workspaces{http, auth};
        test::FakeChatsBackend chats{http, auth};
        test::FakeSocketHub hub{http, auth};
        test::ChatsMembership membership{chats};
        test::FakeMessagesBackend messages{http, auth, membership, &hub};
        test::FakePeopleBackend people(http, auth);
        test::FakeInvitesBackend invites(http, auth, nullptr, &people);
        QVERIFY(demo::loadDemoState(Json::object(), auth, workspaces, chats));
        QVERIFY(demo::seedAdministration(auth, people, invites));
        QVERIFY(demo::loadDemoMessages({}, auth, chats, messages));

        QVERIFY(demo::seedMessageActionsDemo(auth, chats, messages));
        QVERIFY(!demo::seedMessageActionsDemo(auth, chats, messages));

        QString team;
        QString large;
        for (const auto &chat : chats.chatsIn(demo::workspaceId)) {
            if (chat.title == u"Команда")
                team = chat.id;
            if (chat.title == u"Все сотрудники")
                large = chat.id;
        }
        const Json state = messages.snapshot()["chats"];
        const Json &group = state[toStd(team)];
        QCOMPARE(group["pins"].size(), std::size_t(6));
        // The oldest pin lies beyond the first page of history.
        std::int64_t oldest = group["sequence"].get<std::int64_t>();
        for (const Json &pin : group["pins"])
            oldest = std::min(oldest, pin["sequence"].get<std::int64_t>());
        QVERIFY(group["sequence"].get<std::int64_t>() - oldest > 50);

        // Reactions, one of them outside the catalogue.
        const QStringList catalogue = ReactionCatalogue::defaultReactions();
        int outside = 0;
        int reactions = 0;
        for (const auto &[message, list] : group["reactions"].items())
            for (const Json &entry : list) {
                ++reactions;
                outside += !catalogue.contains(fromStd(entry[1].get<std::string>()));
            }
        QVERIFY(reactions >= 5);
        QCOMPARE(outside, 1);
        // The colleague's own among them, shown as theirs when they sign in.
        const std::string colleague = toStd(auth.account(demo::colleagueEmail).userId);
        int theirs = 0;
        for (const auto &[message, list] : group["reactions"].items())
            for (const Json &entry : list)
                theirs += entry[0] == colleague;
        QVERIFY(theirs >= 1);

        // Detailed receipts in the group: read and only delivered markers.
        QVERIFY(group["read"].size() >= 1);
        QVERIFY(group["delivered"].size() > group["read"].size());
        // Too many recipients for receipts by person.
        QVERIFY(!large.isEmpty());
        QVERIFY(membership.membersOf(large).size() >
                test::FakeMessagesBackend::receiptDetailsLimit + 1);
        // Pins, reactions and receipts take sequences of the chat's events
        // too: every row names a sequence of its chat's own events, not
        // behind its newest message and not beyond its latest event, also
        // after a notice of the chats side, which adds no event.
        chats.addMember(team, auth.account(u"member01@velmorix.local"_s).userId);
        const Json after = messages.snapshot()["chats"];
        for (const auto &chat : chats.chatsIn(demo::workspaceId)) {
            const Json log = after.value(toStd(chat.id), Json::object());
            const Json history = log.value("messages", Json::array());
            const std::int64_t newest =
                history.empty() ? 0 : history.back().value("sequence", std::int64_t(0));
            const std::int64_t latest = log.value("sequence", std::int64_t(0));
            QVERIFY2(chat.lastSequence >= newest && chat.lastSequence <= latest,
                     qPrintable(u"%1: row %2, newest message %3, latest event %4"_s.arg(chat.id)
                                    .arg(chat.lastSequence)
                                    .arg(newest)
                                    .arg(latest)));
        }
        QCOMPARE(chats.chat(team)->lastSequence, messages.chatSequence(team));
    }
};

QTEST_GUILESS_MAIN(TestDevBackendMessageActions)
#include "test_dev_backend_message_actions.moc"
