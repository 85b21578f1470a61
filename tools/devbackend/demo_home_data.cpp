#include "demo_home_data.h"

#include "demo_data.h"
#include "support/fake_auth_backend.h"
#include "support/fake_chats_backend.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velmorix::demo {
namespace {

// The chat whose presence tells that the home demo is in the file.
const QString markerTitle = u"Дизайн интерфейса"_s;

struct Person {
    QString email;
    QString name;
};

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
    QSet<QString> pinned;
    QSet<QString> muted;
    QSet<QString> archived;
    // Chat id → draft text.
    QHash<QString, QString> drafts;
};

void applyPreferences(test::FakeChatsBackend &chats, const QString &userId,
                      const Preferences &preferences) {
    Json state = chats.snapshot();
    for (Json &chat : state["chats"]) {
        const QString id = fromStd(chat.value("id", std::string()));
        for (Json &member : chat["members"]) {
            if (fromStd(member.value("userId", std::string())) != userId)
                continue;
            member["pinned"] = preferences.pinned.contains(id);
            member["muted"] = preferences.muted.contains(id);
            member["archived"] = preferences.archived.contains(id);
        }
    }
    for (auto it = preferences.drafts.cbegin(); it != preferences.drafts.cend(); ++it)
        state["drafts"][toStd(userId + u'|' + it.key())] = {
            {"revision", 1},
            {"draft",
             {{"revision", 1},
              {"text", toStd(it.value())},
              {"replyToMessageId", nullptr},
              {"updatedAt", "2026-01-01T09:00:00Z"}}}};
    chats.restore(state);
}

} // namespace

bool seedHomeDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return false;
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.title == markerTitle)
            return false;

    const QString me = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    QStringList ids;
    for (const Person &person : people) {
        if (!auth.hasAccount(person.email)) {
            auth.addDemoAccount(person.email, password, person.name, workspaceId);
            test::FakeAuthBackend::Workspace &workspace =
                auth.account(person.email).workspaces.first();
            workspace.name = u"Демо"_s;
            workspace.role = u"member"_s;
        }
        ids << auth.account(person.email).userId;
    }
    const QString aliya = ids[0], erlan = ids[1], maria = ids[2], dmitry = ids[3], aigerim = ids[4],
                  timur = ids[5], olga = ids[6];
    Preferences preferences;

    // Direct chats: read, unread, a mention-free long run, own last message,
    // and one without messages (its person stays among the contacts).
    const QString withAliya = chats.ensureDirect(workspaceId, me, aliya);
    chats.postMessage(withAliya, aliya, u"Макеты главной готовы, глянешь?"_s);
    chats.postMessage(withAliya, me, u"Да, после обеда."_s);
    const QString withErlan = chats.ensureDirect(workspaceId, me, erlan);
    for (int i = 1; i <= 3; ++i)
        chats.postMessage(withErlan, erlan, u"Напоминаю про отчёт (%1)"_s.arg(i));
    const QString withMaria = chats.ensureDirect(workspaceId, me, maria);
    chats.postMessage(withMaria, me, u"Спасибо за помощь с презентацией!"_s);
    const QString withDmitry = chats.ensureDirect(workspaceId, me, dmitry);
    chats.postMessage(withDmitry, dmitry, u"Скинь, пожалуйста, ссылку на созвон"_s);
    preferences.muted.insert(withDmitry);
    preferences.drafts.insert(withErlan, u"Отчёт пришлю завтра до обеда"_s);
    chats.ensureDirect(workspaceId, me, aigerim);

    auto group = [&](const QString &title, const QString &owner, const QStringList &members,
                     const QString &type = u"group"_s) {
        return chats.createGroup(workspaceId, owner, title, members, type, u"private"_s);
    };
    const QString design = group(markerTitle, me, {aliya, maria, colleague});
    chats.postMessage(design, aliya, u"Обновила иконки в навигации"_s);
    chats.postMessage(design, maria, u"@Демо посмотри, пожалуйста, новые цвета"_s, true);
    preferences.pinned.insert(design);

    const QString release = group(u"Релиз 2.4"_s, erlan, {me, dmitry, timur});
    for (int i = 1; i <= 12; ++i)
        chats.postMessage(release, i % 2 ? erlan : timur, u"Сборка %1 прошла проверки"_s.arg(i));
    chats.postMessage(release, dmitry, u"@Демо нужна твоя подпись на релиз"_s, true);
    preferences.pinned.insert(release);

    const QString flood = group(u"Болталка"_s, olga, {me, aliya, erlan, maria, timur});
    for (int i = 1; i <= 120; ++i)
        chats.postMessage(flood, i % 3 ? olga : timur, u"Сообщение №%1"_s.arg(i));
    preferences.muted.insert(flood);

    const QString mentions = group(u"Поддержка клиентов"_s, aigerim, {me, olga});
    for (int i = 1; i <= 9; ++i)
        chats.postMessage(mentions, aigerim, u"@Демо новый запрос №%1"_s.arg(i), true);

    const QString news = group(u"Объявления"_s, erlan, {me, aliya, maria, dmitry}, u"channel"_s);
    chats.postMessage(news, erlan, u"В пятницу офис работает до 16:00"_s);
    preferences.pinned.insert(news);
    const QString digest = group(u"Дайджест продукта"_s, maria, {me, colleague}, u"channel"_s);
    for (int i = 1; i <= 10; ++i)
        chats.postMessage(digest, maria, u"Выпуск %1: что нового"_s.arg(i));
    preferences.muted.insert(digest);
    const QString hr = group(u"Кадры"_s, olga, {me}, u"channel"_s);
    chats.postMessage(hr, olga, u"Опрос о гибком графике открыт до конца недели"_s);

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
    int n = 0;
    for (const auto &[title, text] : quiet) {
        const QString sender = ids[n % ids.size()];
        const QString chat = group(title, sender, {me, ids[(n + 3) % ids.size()]});
        chats.postMessage(chat, sender, text);
        if (n % 4 == 1)
            chats.postMessage(chat, me, u"Принято"_s);
        ++n;
    }

    // Archived: a finished project and an old channel.
    const QString old = group(u"Проект «Весна» (завершён)"_s, timur, {me, aliya});
    chats.postMessage(old, timur, u"Спасибо всем, проект закрыт!"_s);
    preferences.archived.insert(old);
    const QString oldNews = group(u"Новости 2024"_s, erlan, {me}, u"channel"_s);
    chats.postMessage(oldNews, erlan, u"Итоги года"_s);
    preferences.archived.insert(oldNews);

    // Threads the demo user started, with replies.
    const QString colours =
        chats.createThread(design, u"demo-root-colours"_s, me, u"Цвета кнопок"_s);
    chats.postMessage(colours, aliya, u"Предлагаю оставить синий"_s);
    chats.postMessage(colours, maria, u"Согласна, но темнее"_s);
    const QString icons = chats.createThread(design, u"demo-root-icons"_s, me, u"Иконки"_s);
    chats.postMessage(icons, aliya, u"Загрузила новый набор"_s);
    const QString checklist =
        chats.createThread(release, u"demo-root-checklist"_s, me, u"Чек-лист релиза"_s);
    chats.postMessage(checklist, dmitry, u"Тесты зелёные"_s);

    applyPreferences(chats, me, preferences);
    return true;
}

} // namespace velmorix::demo
