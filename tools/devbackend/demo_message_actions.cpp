/*
 * Prepares the team group for pins, reactions and read receipts, then makes a second group too
 * large for receipts by person. It creates no accounts: the demo pair, three named colleagues and
 * the team group must be in the state beforehand, or it returns false and changes nothing. The
 * text of the first rule is both the oldest pinned message and the marker that prevents a second
 * run. Message ids and sequences returned by each post feed the pins, reactions and receipts that
 * follow.
 */
#include "demo_message_actions.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

// Also the marker searched for in the group's events, so changing this text makes an already
// seeded state look new.
const QString firstRule = u"Правило 1: релизы выходят по четвергам"_s;
const QString groupTitle = u"Команда"_s;
// Where a state file of an earlier build holds this demo.
const QString formerTitle = u"Планирование"_s;
const QString largeTitle = u"Все сотрудники"_s;

QString chatTitled(const test::FakeChatsBackend &chats, const QString &title) {
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.title == title)
            return chat.id;
    return {};
}

// Searches the serialized event, so the text is found at any depth. This works because dump leaves
// Cyrillic letters unescaped; a text with quotes, backslashes or line breaks would be escaped
// there and never match.
bool mentions(const QList<Json> &events, const QString &text) {
    const std::string needle = toStd(text);
    for (const Json &event : events)
        if (event.dump().find(needle) != std::string::npos)
            return true;
    return false;
}

QString idOf(const Json &message) {
    return fromStd(message.value("id", std::string()));
}

// Asks hasAccount first and answers an empty string for an unknown email, so that the caller can
// test all its people in one condition.
QString userOf(test::FakeAuthBackend &auth, const QString &email) {
    return auth.hasAccount(email) ? auth.account(email).userId : QString();
}

} // namespace

bool seedMessageActionsDemo(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                            test::FakeMessagesBackend &messages) {
    const QString me = userOf(auth, demoEmail);
    const QString colleague = userOf(auth, colleagueEmail);
    const QString aliya = userOf(auth, u"aliya@velmorix.local"_s);
    const QString erlan = userOf(auth, u"erlan@velmorix.local"_s);
    const QString maria = userOf(auth, u"maria@velmorix.local"_s);
    const QString team = chatTitled(chats, groupTitle);
    // All conditions are checked before the first change, so a refused run leaves no half-made
    // demo behind.
    if (me.isEmpty() || colleague.isEmpty() || team.isEmpty() || aliya.isEmpty() ||
        erlan.isEmpty() || maria.isEmpty() || mentions(messages.events(team), firstRule) ||
        !chatTitled(chats, formerTitle).isEmpty())
        return false;
    for (const QString &member : {aliya, erlan, maria})
        chats.addMember(team, member);

    // A pin far older than the first page of history.
    const QString oldest = idOf(messages.post(team, colleague, firstRule));
    messages.pinMessage(team, oldest, colleague);
    const QStringList voices{colleague, aliya, erlan, maria};
    QString unicorn;
    // Writers rotate through the four voices, starting with Алия at i = 1 and reaching the
    // colleague at i = 4. Note 64 is kept for the reaction below and has 16 later notes after it.
    for (int i = 1; i <= 80; ++i) {
        const QString id = idOf(messages.post(team, voices[i % voices.size()],
                                              u"Заметка %1: прогресс по задачам спринта"_s.arg(i)));
        if (i == 64)
            unicorn = id;
    }
    // An emoji the catalogue does not offer: shown, and only withdrawable.
    messages.react(team, unicorn, erlan, u"🦄"_s);

    QStringList rules;
    for (const QString &rule :
         {u"Правило 2: код-ревью в течение дня"_s, u"Правило 3: созвоны не дольше 30 минут"_s,
          u"Правило 4: задачи — только в трекере"_s, u"Правило 5: пятница без деплоев"_s})
        rules << idOf(messages.post(team, me, rule));
    for (const QString &rule : rules)
        messages.pinMessage(team, rule, me);
    // The colleague's own reactions show as theirs when they sign in.
    messages.react(team, rules[0], colleague, u"👍"_s);
    // The indexes are one list position, not the rule number: rules[0] is "Правило 2", because the
    // first rule was posted separately, and rules[3] is "Правило 5".
    messages.react(team, rules[0], aliya, u"👍"_s);
    messages.react(team, rules[0], maria, u"❤️"_s);
    messages.react(team, rules[2], erlan, u"😂"_s);
    messages.react(team, rules[3], colleague, u"🔥"_s);

    // Who read an own message: some read it, one only received it, one not.
    const Json plan =
        messages.post(team, me, u"План на неделю — в закрепе, прочитайте, пожалуйста"_s);
    // Receipts refer to a message by its sequence, not its id. The last argument tells read (true)
    // from merely received (false); Мария and the colleague get no mark here.
    const std::int64_t sequence = plan.value("sequence", std::int64_t(0));
    messages.markSeen(team, aliya, sequence, true);
    messages.markSeen(team, erlan, sequence, false);

    // A chat too large for receipts by person.
    QStringList everyone;
    for (int i = 1; i <= 60; ++i) {
        // The number is padded to two digits, giving member01 to member60. Accounts that do not
        // exist are skipped, so the list may be shorter than sixty.
        const QString member =
            userOf(auth, u"member%1@velmorix.local"_s.arg(i, 2, 10, QChar(u'0')));
        if (!member.isEmpty())
            everyone << member;
    }
    everyone << colleague << aliya << erlan << maria;
    // The group is made only if its members, not counting the owner, exceed the limit; with all
    // sixty accounts there are 64. The accounts must be present on the first run, as later runs
    // stop at the marker check.
    if (chatTitled(chats, largeTitle).isEmpty() &&
        everyone.size() > test::FakeMessagesBackend::receiptDetailsLimit) {
        const QString large =
            chats.createGroup(workspaceId, me, largeTitle, everyone, u"group"_s, u"public"_s);
        const Json all = messages.post(large, me, u"Общий сбор в пятницу в 17:00"_s);
        const std::int64_t at = all.value("sequence", std::int64_t(0));
        // Members 0, 3, 6 and so on have read the message; the rest have only received it.
        for (int i = 0; i < everyone.size(); ++i)
            messages.markSeen(large, everyone[i], at, i % 3 == 0);
    }
    return true;
}

} // namespace velmorix::demo
