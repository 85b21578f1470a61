#pragma once

#include "dev_backend_store.h"

#include "core/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>


namespace velmorix::test {
class FakeAuthBackend;
class FakeChatsBackend;
class FakeGazebosBackend;
class FakeInvitesBackend;
class FakeMessagesBackend;
class FakePeopleBackend;
class FakeUploadsBackend;
class FakeWorkspacesBackend;
struct RecordedRequest;
} // namespace velmorix::test

namespace velmorix::demo {

// The dev backend's fakes kept in its store, each save writing only what
// changed, in one transaction. Message traffic (sends, edits, deletions,
// reactions, pins, reads) writes the touched conversation rows and chat
// rows; any other request compares every part with what is stored. The
// chats are kept as rows; a file that holds them as one value is read and
// turned into rows by the first save.
class DevState final {
public:
    struct Parts {
        test::FakeAuthBackend &auth;
        test::FakeWorkspacesBackend &workspaces;
        test::FakeChatsBackend &chats;
        test::FakeMessagesBackend &messages;
        test::FakeUploadsBackend *uploads = nullptr;
        test::FakePeopleBackend *people = nullptr;
        test::FakeInvitesBackend *invites = nullptr;
    };

    // What the store holds, as loadDemoState reads it: the state values,
    // with "chats" made from the chats' rows when there are any. Throws as
    // the store and FakeChatsBackend::snapshotOfRows do.
    [[nodiscard]] static Json loadState(DevBackendStore &store);

    // Call once the fakes were restored from `loadState` (and seeded).
    DevState(DevBackendStore &store, Parts parts);
    // The gazebos, restored separately; saved with the others from then on.
    void setGazebos(test::FakeGazebosBackend *gazebos) { m_gazebos = gazebos; }

    // Whether the request can only have changed conversations and chat
    // rows: a non-GET request to a chat's messages, read or delivered marks.
    [[nodiscard]] static bool isMessageTraffic(const test::RecordedRequest &request);
    // Writes what changed; the first save looks at everything. Throws what
    // the store throws; the next save then writes everything again.
    void save(bool everything);
    // The two halves of a save, for a caller that writes elsewhere (another
    // connection, another thread): what changed, counted as written from
    // then on, and, when writing it failed, the start over.
    [[nodiscard]] DevBackendStore::Changes take(bool everything);
    void forgetWritten();

private:
    // What the store holds: its state values, chat rows and gazebos.
    void readStored();
    [[nodiscard]] QList<QPair<QString, Json>> changedValues();

    DevBackendStore &m_store;
    Parts m_parts;
    test::FakeGazebosBackend *m_gazebos = nullptr;
    QHash<QString, QByteArray> m_saved; // state key → value as stored
    QByteArray m_savedGazebos;
    bool m_legacyChats = false;
    bool m_first = true;
};

} // namespace velmorix::demo
