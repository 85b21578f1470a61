/*
 * Fills the gazebo fake with rooms, each guarded by its own lookup, so a state that has some of
 * them gets just the rest and a second run adds nothing. The workspace rooms are recognised by
 * title and the group's gazebo by its chat id, both through one search helper. Renaming a title
 * constant therefore makes the next run add a new room beside the old one.
 */
#include "demo_gazebos.h"

#include "demo_data.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

const QString openRoom = u"Общая комната"_s;
const QString recordedRoom = u"Переговорная"_s;
const QString disabledRoom = u"Архив"_s;

QString text(const Json &wire, const char *key) {
    const auto it = wire.find(key);
    return it != wire.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// The first workspace gazebo with this title, or the group's gazebo.
QString findGazebo(const test::FakeGazebosBackend &gazebos, const QString &title,
                   const QString &chatId = {}) {
    for (const QString &id : gazebos.gazeboIds()) {
        const Json wire = *gazebos.gazebo(id);
        // An empty chatId selects the search by title, which accepts only a null "chatId", so a
        // group gazebo that bears the same title is passed over.
        if (chatId.isEmpty() ? (text(wire, "title") == title && wire["chatId"].is_null())
                             : text(wire, "chatId") == chatId)
            return id;
    }
    return {};
}

} // namespace

bool ensureDemoGazebos(const test::FakeChatsBackend &chats, test::FakeGazebosBackend &gazebos) {
    bool added = false;
    if (findGazebo(gazebos, openRoom).isEmpty()) {
        gazebos.addGazebo(workspaceId, openRoom, 0);
        added = true;
    }
    QString recorded = findGazebo(gazebos, recordedRoom);
    if (recorded.isEmpty()) {
        recorded = gazebos.addGazebo(workspaceId, recordedRoom, 1, true);
        added = true;
    }
    // The check is on the count, so a room that exists with too few sessions is filled too: 49
    // gets 55 more, 50 gets none.
    if (gazebos.sessionCount(recorded) < 50) {
        gazebos.addRecordedSessions(recorded, 55, systemNow(), true);
        added = true;
    }
    if (findGazebo(gazebos, disabledRoom).isEmpty()) {
        gazebos.setStatus(gazebos.addGazebo(workspaceId, disabledRoom, 2), u"disabled"_s);
        added = true;
    }
    for (const auto &chat : chats.chatsIn(workspaceId)) {
        // A gazebo names its chat by UUID; chats of older state files have
        // other ids and get none.
        if (chat.type != u"group" || chat.title != u"Команда" ||
            QUuid::fromString(chat.id).isNull())
            continue;
        if (findGazebo(gazebos, {}, chat.id).isEmpty()) {
            const QString own = gazebos.addGroupGazebo(workspaceId, chat.id, chat.title, true);
            // The sessions are added only together with a new gazebo, so later runs leave the
            // group's history alone.
            gazebos.addRecordedSessions(own, 3, systemNow() - std::chrono::hours(20));
            added = true;
        }
    }
    return added;
}

QString colleagueRoom(const test::FakeGazebosBackend &gazebos) {
    return findGazebo(gazebos, openRoom);
}

} // namespace velmorix::demo
