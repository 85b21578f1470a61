// The chats fake sends each account event live to that user's sockets in
// that workspace only, and tells a member who left, was removed or whose
// chat was deleted with an unsequenced "chat.access_revoked".

#include "chat_list_rig.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps the order of arrival, so the result can be compared directly with a stretch of the account
// log.
QList<Json> ofType(const ChatListClient &client, const QString &type) {
    QList<Json> found;
    for (const SocketEvent &event : client.received)
        if (event.type() == type)
            found << event.json();
    return found;
}

// Chat events only: every socket also gets "connection.ready".
int chatEvents(const ChatListClient &client) {
    int count = 0;
    for (const SocketEvent &event : client.received)
        count += event.type().startsWith(u"chat.") ? 1 : 0;
    return count;
}

} // namespace

// Compares what live sockets receive with what the fake server writes to each account's log.
// Clients connect first, the chats are then changed, and settle() must follow before the received
// frames are read. Logged events have to arrive complete and in log order, while access notices
// are checked separately because they carry no sequence.
class TestChatsLiveRelay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventsReachTheAccountsSocketsInTheirWorkspace() {
        ChatsServer server;
        const QString ann = server.auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        const QString bob = server.auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        // A second workspace on the same account lets ann open two sockets that differ only in
        // workspace.
        server.auth.account(u"ann@x"_s)
            .workspaces.append({u"ws-b"_s, u"Второе"_s, u"owner"_s, {}, false});
        ChatListClient here(server, u"ann@x"_s);
        ChatListClient elsewhere(server, u"ann@x"_s, u"ws-b"_s);
        ChatListClient bobby(server, u"bob@x"_s);
        QVERIFY(here.connectSocket() && elsewhere.connectSocket() && bobby.connectSocket());

        const QString group = server.chats.createGroup(server.workspace, ann, u"Группа"_s, {bob});
        QVERIFY(here.settle() && elsewhere.settle() && bobby.settle());
        const QList<Json> upserts = ofType(here, u"chat.list_item.upserted"_s);
        QCOMPARE(upserts.size(), int(server.chats.accountLog(ann, server.workspace).size()));
        // Compares whole events in order, so a lost, repeated, reordered or altered frame fails.
        QCOMPARE(upserts, server.chats.accountLog(ann, server.workspace));
        QCOMPARE(chatEvents(elsewhere), 0);
        QCOMPARE(ofType(bobby, u"chat.list_item.upserted"_s),
                 server.chats.accountLog(bob, server.workspace));

        // Leaving, removal and deletion: each member's socket hears why,
        // without a sequence.
        const QString cy = server.auth.addDemoAccount(u"cy@x"_s, u"pw"_s, u"Сай"_s);
        ChatListClient cyril(server, u"cy@x"_s);
        QVERIFY(cyril.connectSocket());
        const QString shared =
            server.chats.createGroup(server.workspace, ann, u"Общая"_s, {bob, cy});
        // One way out for each member, in this order: bob leaves, cy is removed, and ann deletes
        // the chat last. Deleting it earlier would give all three the same reason.
        QCOMPARE(awaitTask(bobby.store->leave(shared)), std::nullopt);
        server.chats.removeFromChat(shared, cy);
        QCOMPARE(awaitTask(here.store->deleteChat(shared)), std::nullopt);
        QVERIFY(here.settle() && bobby.settle() && cyril.settle() && elsewhere.settle());
        const auto reasonsOf = [&](const ChatListClient &client) {
            QStringList reasons;
            for (const Json &frame : ofType(client, u"chat.access_revoked"_s)) {
                // A sequence number on a notice adds an extra word to the list, which makes the
                // exact comparisons below fail.
                if (frame.contains("sequence"))
                    reasons << u"sequenced"_s;
                const Json &data = frame.at("data");
                if (stringField(data, "chatId") == shared)
                    reasons << stringField(data, "reason").value_or(QString());
            }
            return reasons;
        };
        QCOMPARE(reasonsOf(bobby), QStringList{u"left"_s});
        QCOMPARE(reasonsOf(cyril), QStringList{u"removed"_s});
        QCOMPARE(reasonsOf(here), QStringList{u"chat_deleted"_s});
        // ann's other socket is still silent after everything that happened in the first
        // workspace.
        QCOMPARE(chatEvents(elsewhere), 0);
        Q_UNUSED(group);
    }
};

QTEST_GUILESS_MAIN(TestChatsLiveRelay)
#include "test_chats_live_relay.moc"
