/*
 * Writes a long run of numbered messages into the team group, followed by a reply whose quoted
 * message is then removed. It needs both demo accounts and the group, and returns false without
 * touching anything if one is missing. The text of the first numbered message doubles as the
 * marker that stops a second run.
 */
#include "demo_history.h"

#include "demo_data.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

const QString purgedNotice = u"Старое расписание дежурств: до конца квартала без изменений."_s;

} // namespace

bool seedSearchableHistory(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                           test::FakeMessagesBackend &messages) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return false;
    const QString demo = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    QString team;
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.type == u"group" && chat.title == u"Команда")
            team = chat.id;
    if (team.isEmpty())
        return false;
    // Seeded once: the history starts with the notes of the first build.
    const Json none = Json::object();
    // Events without a message fall back to empty objects and an empty text, so they simply fail
    // the comparison.
    for (const Json &event : messages.events(team)) {
        const Json &message = event.value("data", none).value("message", none);
        if (message.value("content", none).value("data", none).value("text", std::string()) ==
            "Релиз 1: сборка готова, тесты зелёные.")
            return false;
    }

    // The first topic is part of the marker text compared above: change one without the other and
    // every run adds the history again.
    static const QString topics[] = {
        u"сборка готова, тесты зелёные."_s, u"дизайн экрана поиска согласован."_s,
        u"заметки к релизу в общей папке."_s, u"нашли ошибку в сборке, чиним."_s,
        u"дизайн иконок обновлён."_s};
    // Odd numbers come from the colleague, and each topic appears 15 times; message 7, for
    // example, is the colleague's and takes topics[1].
    for (int i = 1; i <= 75; ++i)
        messages.post(team, i % 2 ? colleague : demo,
                      u"Релиз "_s + QString::number(i) + u": "_s + topics[(i - 1) % 5]);

    // The order matters: the reply needs the id of a message that still exists, and only then is
    // that message forgotten.
    const Json purged = messages.post(team, colleague, purgedNotice);
    const QString purgedId = fromStd(purged.value("id", std::string()));
    messages.post(team, demo, u"Это расписание ещё в силе?"_s, purgedId);
    messages.forget(team, purgedId);
    return true;
}

} // namespace velmorix::demo
