/*
 * Compares the fakes' state with a remembered copy of what the store holds and gives the store
 * only the differences. A save first takes the changes, which count as written at once, and then
 * commits them; if either step throws, the remembered copy is read anew and the next save looks at
 * everything. State values are compared as dumped JSON text, key by key, while the message and
 * chat fakes keep track of their own changed rows. The gazebos are compared and stored apart from
 * the other values.
 */
#include "dev_state.h"

#include "dev_backend_store.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_invites_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_uploads_backend.h"
#include "fakes/fake_workspaces_backend.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmorix::demo {

// Rows win over a "chats" value in the state; without rows, such a value stays as loaded.
Json DevState::loadState(DevBackendStore &store) {
    Json state = store.load();
    const QList<Json> rows = store.loadChatRows();
    if (!rows.isEmpty())
        state["chats"] = test::FakeChatsBackend::snapshotOfRows(rows);
    return state;
}

DevState::DevState(DevBackendStore &store, Parts parts)
    : m_store(store)
    , m_parts(parts) {
    readStored();
}

void DevState::readStored() {
    m_saved.clear();
    m_savedGazebos.clear();
    const Json stored = m_store.load();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        m_saved.insert(fromStd(it.key()), dumpJson(it.value()));
    // Chats kept as one value move into rows with the first save.
    m_legacyChats = m_saved.contains(u"chats"_s);
    m_parts.chats.setStoredRows(m_store.loadChatRows());
    if (const auto gazebos = m_store.loadGazebos())
        m_savedGazebos = dumpJson(*gazebos);
}

// A POST to /v1/chats/c1/read or /v1/chats/c1/messages/m1 matches; a GET of either, or a POST to
// /v1/chats/c1, does not.
bool DevState::isMessageTraffic(const test::RecordedRequest &request) {
    static const QRegularExpression path(u"^/v1/chats/[^/]+/(messages(/.*)?|read|delivered)$"_s);
    return request.method != "GET" && path.match(request.path).hasMatch();
}

QList<QPair<QString, Json>> DevState::changedValues() {
    QList<QPair<QString, Json>> values{{u"auth"_s, m_parts.auth.snapshot()},
                                       {u"workspaces"_s, m_parts.workspaces.snapshot()}};
    if (m_parts.uploads)
        values.append({u"uploads"_s, m_parts.uploads->snapshot()});
    if (m_parts.people)
        values.append({u"people"_s, m_parts.people->snapshot()});
    if (m_parts.invites)
        values.append({u"invites"_s, m_parts.invites->snapshot()});
    QList<QPair<QString, Json>> changed;
    // A key that was never stored compares with an empty byte array, which no JSON text equals, so
    // its value is written.
    for (auto &[key, value] : values)
        if (dumpJson(value) != m_saved.value(key))
            changed.append({key, std::move(value)});
    return changed;
}

void DevState::save(bool everything) {
    const DevBackendStore::Changes changes = take(everything);
    try {
        m_store.commit(changes);
    } catch (...) {
        forgetWritten();
        throw;
    }
}

DevBackendStore::Changes DevState::take(bool everything) {
    everything = everything || m_first;
    DevBackendStore::Changes changes;
    try {
        changes.messageRows = m_parts.messages.takeChangedRows();
        changes.chatRows = m_parts.chats.takeChangedRows(everything);
        QByteArray gazebos;
        if (everything) {
            changes.state = changedValues();
            // The null marks the old single value as gone: the loop below removes the key from
            // m_saved instead of entering it.
            if (m_legacyChats)
                changes.state.append({u"chats"_s, Json()});
            if (m_gazebos) {
                const Json snapshot = m_gazebos->snapshot();
                gazebos = dumpJson(snapshot);
                if (gazebos != m_savedGazebos)
                    changes.gazebos = snapshot;
            }
        }
        // Counted as written from here, as the fakes count their rows.
        for (const auto &[key, value] : std::as_const(changes.state)) {
            if (value.is_null())
                m_saved.remove(key);
            else
                m_saved.insert(key, dumpJson(value));
        }
        if (changes.gazebos)
            m_savedGazebos = gazebos;
        if (everything)
            m_legacyChats = false;
        m_first = false;
    } catch (...) {
        // The fakes may already have handed over rows that will now never be committed, so they
        // have to be offered again.
        forgetWritten();
        throw;
    }
    return changes;
}

void DevState::forgetWritten() {
    // What was counted as written may not be: start over from what the
    // store holds, so that the next save writes the rest again.
    m_first = true;
    m_parts.messages.forgetStoredRows();
    try {
        readStored();
    } catch (...) {
        // The store cannot be read either, so nothing counts as stored and the next save compares
        // against an empty copy.
        m_saved.clear();
        m_savedGazebos.clear();
        m_parts.chats.setStoredRows({});
    }
}

} // namespace velmorix::demo
