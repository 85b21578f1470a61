/*
 * Seeds a varied chat list in two stages: first the accounts, chats and the demo user's settings,
 * then the conversations and threads. The stages share no ids; the second finds the chats again by
 * title and the people by email, so titles must stay unique and match in both. The first stage has
 * to run before the second, which does nothing without the release chat. Each stage has its own
 * marker, the design chat for the first and an empty release chat for the second, so either can be
 * skipped while the other runs.
 */
#include "demo_home_data.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velmorix::demo {
namespace {

// The chat whose presence tells that the home demo is in the file.
const QString markerTitle = u"Дизайн интерфейса"_s;

// The email is the key by which the account is looked up; the name is used only when the account
// is created.
struct Person {
    QString email;
    QString name;
};

// The order is part of the contract: both seeding functions take the first seven by index, from
// Алия at 0 to Ольга at 6. Inserting or moving an entry above that point gives the chats and
// messages to the wrong people. The last three appear only in the rotation over the quiet chats.
const QList<Person> people{
    {u"aliya@velmorix.local"_s, u"Алия Нурланова"_s},
    {u"erlan@velmorix.local"_s, u"Ерлан Касымов"_s},
    {u"maria@velmorix.local"_s, u"Мария Иванова"_s},
    {u"dmitry@velmorix.local"_s, u"Дмитрий Орлов"_s},
    {u"aigerim@velmorix.local"_s, u"Айгерим Сапарова"_s},
    {u"timur@velmorix.local"_s, u"Тимур Ахметов"_s},
    {u"olga@velmorix.local"_s, u"Ольга Смирнова"_s},
    {u"bekzat@velmorix.local"_s, u"Бекзат Жумабаев"_s},
    {u"elena@velmorix.local"_s, u"Елена Ким"_s},
    {u"sergey@velmorix.local"_s, u"Сергей Волков"_s},
};

// The demo user's own settings of a chat, which the fake sets only through
// its commands: written into the snapshot and read back.
struct Preferences {
    // The three sets hold chat ids. A chat in none of them ends up with all three flags false.
    QSet<QString> pinned;
    QSet<QString> muted;
    QSet<QString> archived;
    // Chat id → draft text.
    QHash<QString, QString> drafts;
};

// Edits a copy of the whole chat state and loads it back, touching the flags of this user's member
// entries only. Call it after the chats exist, because a chat missing from the snapshot gets no
// flags.
void applyPreferences(test::FakeChatsBackend &chats, const QString &userId,
                      const Preferences &preferences) {
    Json state = chats.snapshot();
    for (Json &chat : state["chats"]) {
        const QString id = fromStd(chat.value("id", std::string()));
        for (Json &member : chat["members"]) {
            if (fromStd(member.value("userId", std::string())) != userId)
                continue;
            // Each flag is assigned from the set, not just switched on, so a pin, mute or archive
            // the user had on any other chat is cleared too.
            member["pinned"] = preferences.pinned.contains(id);
            member["muted"] = preferences.muted.contains(id);
            member["archived"] = preferences.archived.contains(id);
        }
    }
    // Drafts are keyed "userId|chatId". Only the chats listed here are written, so unlike the
    // flags, the user's other drafts stay. The nested braces become JSON objects because every
    // inner pair starts with a string.
    for (auto it = preferences.drafts.cbegin(); it != preferences.drafts.cend(); ++it)
        state["drafts"][toStd(userId + u'|' + it.key())] = {
            {"revision", 1},
            {"draft",
             {{"revision", 1},
              {"text", toStd(it.value())},
              {"replyToMessageId", nullptr},
              {"updatedAt", "2026-01-01T09:00:00Z"}}}};
    // Nothing above reaches the fake until this call, since the loops changed only the local copy.
    chats.restore(state);
}

// Takes the first chat with the title whatever its type, so a group and a channel must not share
// one. Empty when there is none.
QString chatTitled(const test::FakeChatsBackend &chats, const QString &title) {
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.title == title)
            return chat.id;
    return {};
}

// Title and opening message of each plain group. Both stages walk this list with the same counter,
// which is what makes the group's owner the one who writes its first message.
const QList<std::pair<QString, QString>> quiet{
    {u"Бэкенд"_s, u"Миграция базы завершена"_s},
    {u"Фронтенд"_s, u"Кто ревьюит PR с таблицами?"_s},
    {u"Мобильная команда"_s, u"Тестовая сборка в магазине"_s},
    {u"Аналитика"_s, u"Дашборд обновлён"_s},
    {u"Маркетинг"_s, u"Бюджет на квартал согласован"_s},
    {u"Продажи"_s, u"Закрыли сделку с «Альфой»"_s},
    {u"Обед"_s, u"Кто идёт в 13:00?"_s},
    {u"Книжный клуб"_s, u"Следующая книга — «Мастер и Маргарита»"_s},
    {u"Спорт"_s, u"Футбол в четверг в 19:00"_s},
    {u"Идеи для офиса"_s, u"Давайте поставим кофемашину на третьем"_s},
    {u"Онбординг"_s, u"Чек-лист первого дня обновлён"_s},
    {u"Инфраструктура"_s, u"Плановые работы ночью в субботу"_s},
    {u"Безопасность"_s, u"Обновите пароли до понедельника"_s},
};

// Keeps the order of the list above, which the index lookups depend on. Every account must already
// exist, so the first stage calls it only after its creation loop.
QStringList peopleIds(test::FakeAuthBackend &auth) {
    QStringList ids;
    for (const Person &person : people)
        ids << auth.account(person.email).userId;
    return ids;
}

} // namespace

bool seedHomeDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return false;
    // The marker chat is checked before anything is created, so a state that has it keeps its
    // accounts, chats and settings as they are.
    if (!chatTitled(chats, markerTitle).isEmpty())
        return false;

    const QString me = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    for (const Person &person : people) {
        // An account that is already there is reused with its own name and role; just the new ones
        // are renamed and made members.
        if (!auth.hasAccount(person.email)) {
            auth.addDemoAccount(person.email, password, person.name, workspaceId);
            test::FakeAuthBackend::Workspace &workspace =
                auth.account(person.email).workspaces.first();
            workspace.name = u"Демо"_s;
            workspace.role = u"member"_s;
        }
    }
    const QStringList ids = peopleIds(auth);
    const QString aliya = ids[0], erlan = ids[1], maria = ids[2], dmitry = ids[3], aigerim = ids[4],
                  timur = ids[5], olga = ids[6];
    Preferences preferences;

    // Direct chats; the one with Айгерим stays without messages (its person
    // stays among the contacts). The messages come with the conversations.
    const QString withErlan = chats.ensureDirect(workspaceId, me, erlan);
    chats.ensureDirect(workspaceId, me, aliya);
    chats.ensureDirect(workspaceId, me, maria);
    // ensureDirect gives the chat's id, so the chat can be made and entered in the settings in one
    // step.
    preferences.muted.insert(chats.ensureDirect(workspaceId, me, dmitry));
    preferences.drafts.insert(withErlan, u"Отчёт пришлю завтра до обеда"_s);
    chats.ensureDirect(workspaceId, me, aigerim);

    // Every chat made here is private; the type defaults to a group and is passed only for
    // channels. The result is the chat id, which goes straight into a settings set where one
    // applies.
    auto group = [&](const QString &title, const QString &owner, const QStringList &members,
                     const QString &type = u"group"_s) {
        return chats.createGroup(workspaceId, owner, title, members, type, u"private"_s);
    };
    preferences.pinned.insert(group(markerTitle, me, {aliya, maria, colleague}));
    preferences.pinned.insert(group(u"Релиз 2.4"_s, erlan, {me, dmitry, timur}));
    preferences.muted.insert(group(u"Болталка"_s, olga, {me, aliya, erlan, maria, timur}));
    group(u"Поддержка клиентов"_s, aigerim, {me, olga});
    preferences.pinned.insert(
        group(u"Объявления"_s, erlan, {me, aliya, maria, dmitry}, u"channel"_s));
    preferences.muted.insert(group(u"Дайджест продукта"_s, maria, {me, colleague}, u"channel"_s));
    group(u"Кадры"_s, olga, {me}, u"channel"_s);
    int n = 0;
    for (const auto &entry : quiet) {
        // Owner and second member move through the people together, three apart, and wrap at the
        // end: entry 0 has ids[0] and ids[3], entry 7 has ids[7] and ids[0]. With ten people the
        // two never coincide.
        group(entry.first, ids[n % ids.size()], {me, ids[(n + 3) % ids.size()]});
        ++n;
    }
    // Archived: a finished project and an old channel.
    preferences.archived.insert(group(u"Проект «Весна» (завершён)"_s, timur, {me, aliya}));
    preferences.archived.insert(group(u"Новости 2024"_s, erlan, {me}, u"channel"_s));

    // Has to come last, when all the chats exist and the sets are complete.
    applyPreferences(chats, me, preferences);
    return true;
}

bool seedHomeDemoMessages(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                          test::FakeMessagesBackend &messages) {
    const QString release = chatTitled(chats, u"Релиз 2.4"_s);
    // Existing events in the release chat mean the conversations are there already. Its presence
    // also stands for the first stage having run, which the account lookups below rely on.
    if (release.isEmpty() || !messages.events(release).isEmpty() || !auth.hasAccount(demoEmail))
        return false;
    const QString me = auth.account(demoEmail).userId;
    const QStringList ids = peopleIds(auth);
    const QString aliya = ids[0], erlan = ids[1], maria = ids[2], dmitry = ids[3], aigerim = ids[4],
                  timur = ids[5], olga = ids[6];
    // Looks up the direct chat without making one, so a pair that the first stage did not connect
    // gives an empty id.
    const auto direct = [&](const QString &with) {
        return chats.directChatOf(workspaceId, me, with).value_or(QString());
    };
    // A text that mentions the demo user at its start.
    const auto mentioning = [&](const QString &chat, const QString &sender, const QString &text) {
        // The mention covers positions 0 to 5, the length of "@Демо", so a text passed here must
        // begin with exactly that word.
        const Json annotations = {
            {"version", 1},
            {"mentions",
             Json::array({{{"userId", toStd(me)}, {"start", 0}, {"end", u"@Демо"_s.size()}}})}};
        return messages.post(chat, sender, text, std::nullopt, annotations);
    };
    const auto idOf = [](const Json &message) {
        return fromStd(message.value("id", std::string()));
    };

    messages.post(direct(aliya), aliya, u"Макеты главной готовы, глянешь?"_s);
    messages.post(direct(aliya), me, u"Да, после обеда."_s);
    for (int i = 1; i <= 3; ++i)
        messages.post(direct(erlan), erlan, u"Напоминаю про отчёт (%1)"_s.arg(i));
    messages.post(direct(maria), me, u"Спасибо за помощь с презентацией!"_s);
    messages.post(direct(dmitry), dmitry, u"Скинь, пожалуйста, ссылку на созвон"_s);

    const QString design = chatTitled(chats, markerTitle);
    // The ids of these two messages are kept because the threads at the end are attached to them.
    const QString colours = idOf(messages.post(design, me, u"Обсудим цвета кнопок?"_s));
    const QString icons = idOf(messages.post(design, me, u"Нужны новые иконки"_s));
    messages.post(design, aliya, u"Обновила иконки в навигации"_s);
    mentioning(design, maria, u"@Демо посмотри, пожалуйста, новые цвета"_s);
    for (int i = 1; i <= 12; ++i)
        messages.post(release, i % 2 ? erlan : timur, u"Сборка %1 прошла проверки"_s.arg(i));
    const QString checklist = idOf(messages.post(release, me, u"Что осталось до релиза?"_s));
    mentioning(release, dmitry, u"@Демо нужна твоя подпись на релиз"_s);
    const QString flood = chatTitled(chats, u"Болталка"_s);
    // 120 messages go past the 99 at which a count turns into "99+". Every third is from Тимур, 40
    // in all, and the other 80 from Ольга.
    for (int i = 1; i <= 120; ++i)
        messages.post(flood, i % 3 ? olga : timur, u"Сообщение №%1"_s.arg(i));
    const QString support = chatTitled(chats, u"Поддержка клиентов"_s);
    for (int i = 1; i <= 9; ++i)
        mentioning(support, aigerim, u"@Демо новый запрос №%1"_s.arg(i));
    messages.post(chatTitled(chats, u"Объявления"_s), erlan, u"В пятницу офис работает до 16:00"_s);
    const QString digest = chatTitled(chats, u"Дайджест продукта"_s);
    for (int i = 1; i <= 10; ++i)
        messages.post(digest, maria, u"Выпуск %1: что нового"_s.arg(i));
    messages.post(chatTitled(chats, u"Кадры"_s), olga,
                  u"Опрос о гибком графике открыт до конца недели"_s);
    int n = 0;
    for (const auto &[title, text] : quiet) {
        const QString chat = chatTitled(chats, title);
        messages.post(chat, ids[n % ids.size()], text);
        // True for n = 1, 5 and 9, so three of the thirteen quiet chats end with the demo user's
        // own message and the others with someone else's.
        if (n % 4 == 1)
            messages.post(chat, me, u"Принято"_s);
        ++n;
    }
    messages.post(chatTitled(chats, u"Проект «Весна» (завершён)"_s), timur,
                  u"Спасибо всем, проект закрыт!"_s);
    messages.post(chatTitled(chats, u"Новости 2024"_s), erlan, u"Итоги года"_s);

    // Threads the demo user started, with replies.
    const QString colourThread = chats.createThread(design, colours, me, u"Цвета кнопок"_s);
    messages.post(colourThread, aliya, u"Предлагаю оставить синий"_s);
    messages.post(colourThread, maria, u"Согласна, но темнее"_s);
    const QString iconThread = chats.createThread(design, icons, me, u"Иконки"_s);
    messages.post(iconThread, aliya, u"Загрузила новый набор"_s);
    const QString checklistThread =
        chats.createThread(release, checklist, me, u"Чек-лист релиза"_s);
    messages.post(checklistThread, dmitry, u"Тесты зелёные"_s);
    return true;
}

} // namespace velmorix::demo
