#include "demo_threads.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

// The group the people below write in; a state file of an earlier build
// has them in "Планирование".
const QString groupTitle = u"Команда"_s;
const QString formerTitle = u"Планирование"_s;
const QString followedTitle = u"Перенос ретро"_s;

QString userOf(test::FakeAuthBackend &auth, const QString &email) {
    return auth.hasAccount(email) ? auth.account(email).userId : QString();
}

QString idOf(const Json &message) {
    return fromStd(message.value("id", std::string()));
}

} // namespace

bool seedThreadsDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                     test::FakeMessagesBackend &messages) {
    const QString me = userOf(auth, demoEmail);
    const QString aliya = userOf(auth, u"aliya@velmorix.local"_s);
    const QString erlan = userOf(auth, u"erlan@velmorix.local"_s);
    const QString maria = userOf(auth, u"maria@velmorix.local"_s);
    if (me.isEmpty() || aliya.isEmpty() || erlan.isEmpty() || maria.isEmpty())
        return false;
    QString group;
    QString former;
    for (const auto &chat : chats.chatsIn(workspaceId)) {
        if (chat.type == u"thread" && chat.title == followedTitle)
            return false; // seeded before
        if (chat.type == u"group" && chat.title == groupTitle)
            group = chat.id;
        if (chat.type == u"group" && chat.title == formerTitle)
            former = chat.id;
    }
    if (!former.isEmpty())
        group = former;
    if (group.isEmpty())
        return false;

    // Followed by the demo user, with replies by three people: the chip
    // shows their faces.
    const QString retro =
        idOf(messages.post(group, aliya, u"Предлагаю перенести ретро на среду — кто за?"_s));
    const QString followed = chats.createThread(group, retro, aliya, followedTitle);
    chats.addMember(followed, me);
    messages.post(followed, aliya, u"Мне удобнее после обеда"_s);
    messages.post(followed, erlan, u"Я за среду"_s);
    messages.post(followed, maria, u"Тогда в 15:00?"_s);

    // Closed: shown as archived, reopened by its author or an admin.
    const QString sprint = idOf(messages.post(group, erlan, u"Итоги спринта 14 — в ветке"_s));
    const QString closed = chats.createThread(group, sprint, erlan, u"Спринт 14"_s);
    messages.post(closed, maria, u"Закрыли всё, кроме отчёта"_s);
    chats.closeThread(closed);

    // Not joined: readable, with "Подписаться на ветку" in its menu.
    const QString guide =
        idOf(messages.post(group, maria, u"Обновила гайд для новичков, посмотрите"_s));
    const QString open = chats.createThread(group, guide, maria, u"Онбординг"_s);
    messages.post(open, erlan, u"Добавь раздел про доступы"_s);
    return true;
}

} // namespace velmorix::demo
