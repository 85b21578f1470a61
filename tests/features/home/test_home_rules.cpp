/*
 * Checks the plain rules behind the home screen, such as layout widths, row labels, list order,
 * contacts and notices, without opening a window. Most inputs are built from JSON through the
 * fromJson factories, so a case can leave a key out and show what its absence does. Qt Test runs
 * each private slot by itself, and a slot with a partner ending in _data runs once for each row of
 * that table. The class has no fields, so no test depends on what another one did.
 */
#include "features/home/data/home_notices.h"
#include "features/home/domain/chat_contact_merge.h"
#include "features/home/domain/home_rules.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Takes the text of a JSON object. The cases below leave out keys such as lastMessage, receipt or
// title on purpose, so fromJson has to accept a row without them.
ChatListItem row(const char *json) {
    return ChatListItem::fromJson(Json::parse(json));
}

// A row with its place in the list order: pinned, minutes of activity, id.
ChatListItem ordered(const char *id, bool pinned, int minute, const char *type = "group") {
    // The id doubles as the title, and the last message is the same in each row, so two rows
    // differ in place only by pin, minute and id. The minute is padded to two digits: 5 gives
    // 10:05:00, which keeps the time well formed and in order. Keep it between 0 and 59.
    Json json{
        {"id", id},
        {"type", type},
        {"title", id},
        {"pinned", pinned},
        {"lastActivityAt",
         QStringLiteral("2026-01-01T10:%1:00Z").arg(minute, 2, 10, QChar(u'0')).toStdString()},
        {"lastMessage", {{"id", "m"}, {"senderId", "u"}, {"preview", "p"}}}};
    return ChatListItem::fromJson(json);
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as which rows
// are there.
QStringList ids(const std::vector<ChatListItem> &rows) {
    QStringList out;
    for (const auto &r : rows)
        out << r.id();
    return out;
}

// The chat argument has three states: nullopt leaves directChatId out of the JSON, a null pointer
// writes an explicit null, and a text writes that id. The contacts test needs the first two kept
// apart, because they give opposite results there.
WorkspaceUser person(const char *id, const char *name, std::optional<const char *> chat) {
    Json json{{"id", id}, {"displayName", name}};
    // This asks whether the optional holds anything; the next line asks whether the pointer inside
    // it is null.
    if (chat)
        json["directChatId"] = *chat ? Json(*chat) : Json(nullptr);
    return WorkspaceUser::fromJson(json);
}

} // namespace

class TestHomeRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The widths sit on the edges of the rule. 599 is the last compact width and 600 the first
    // wide one. Up to 818 the sidebar leaves 378 for the rest: 600 - 378 = 222, 698 - 378 = 320
    // and 818 - 378 = 440. Beyond that the upper limit of 440 holds, and a wish of 100 is raised
    // to the floor of 220.
    void sidebar_data() {
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("wanted");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("shown");
        QTest::newRow("599 compact") << 599.0 << 320.0 << true << 221.0;
        QTest::newRow("600 wide, 222") << 600.0 << 320.0 << false << 222.0;
        QTest::newRow("698 full default") << 698.0 << 320.0 << false << 320.0;
        QTest::newRow("818 reaches 440") << 818.0 << 999.0 << false << 440.0;
        QTest::newRow("1600 stays 440") << 1600.0 << 999.0 << false << 440.0;
        QTest::newRow("floor 220") << 1200.0 << 100.0 << false << 220.0;
    }
    void sidebar() {
        QFETCH(double, available);
        QFETCH(double, wanted);
        QFETCH(bool, compact);
        QFETCH(double, shown);
        QCOMPARE(HomeLayout::isCompact(available), compact);
        // The width is also asked for at 599, where the layout is compact: the function still
        // answers, with 599 - 378 = 221.
        QCOMPARE(HomeLayout::sidebarWidth(wanted, available), shown);
    }

    // 99 is the last count written out in full; from 100 on the badge stays at "99+".
    void labels() {
        QCOMPARE(badgeText(9), u"9"_s);
        QCOMPARE(badgeText(10), u"10"_s);
        QCOMPARE(badgeText(99), u"99"_s);
        QCOMPARE(badgeText(100), u"99+"_s);
        // With the first flag false there is no label at all, which differs from a label reading
        // "0". The last flag adds a plus to the number.
        QCOMPARE(archivedLabel(false, 0, false), std::nullopt);
        QCOMPARE(archivedLabel(true, 12, false), u"12"_s);
        QCOMPARE(archivedLabel(true, 12, true), u"12+"_s);
    }

    // Without a receipt the sender decides: the user's own last message counts as sent, while
    // another sender or an unknown user gives no status.
    void outgoingStatus() {
        const auto mine = row(R"({"id":"c","lastMessage":{"id":"m","senderId":"me"}})");
        QCOMPARE(rowOutgoingStatus(mine, u"me"_s), ChatListOutgoingStatus::sent);
        QCOMPARE(rowOutgoingStatus(mine, std::nullopt), std::nullopt);
        QCOMPARE(rowOutgoingStatus(mine, u"other"_s), std::nullopt);
        const auto read =
            row(R"({"id":"c","lastMessage":{"id":"m","senderId":"me","receipt":"read"}})");
        QCOMPARE(rowOutgoingStatus(read, u"me"_s), ChatListOutgoingStatus::read);
        // A receipt on the row counts even when the sender is not the user: the sender is "x", the
        // user is "me", and the status is still delivered.
        const auto delivered =
            row(R"({"id":"c","lastMessage":{"id":"m","senderId":"x","receipt":"delivered"}})");
        QCOMPARE(rowOutgoingStatus(delivered, u"me"_s), ChatListOutgoingStatus::delivered);
        // A row without a last message has nothing to report on.
        QCOMPARE(rowOutgoingStatus(row(R"({"id":"c"})"), u"me"_s), std::nullopt);
        QCOMPARE(tooltipOf(ChatListOutgoingStatus::failed), u"Не отправлено"_s);
    }

    // An open timeline's newest message decides when it is the user's own.
    void outgoingStatusFromTheOpenTimeline_data() {
        // The enums travel through the table as int and are cast back in the test, which leaves -1
        // free to mean that no status is expected.
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<int>("delivery");
        QTest::addColumn<int>("receipt");
        QTest::addColumn<int>("expected"); // -1 for none
        using D = MessageDelivery;
        using R = MessageReceipt;
        using S = ChatListOutgoingStatus;
        QTest::newRow("read") << true << u"m"_s << int(D::stored) << int(R::read) << int(S::read);
        QTest::newRow("delivered")
            << true << u"m"_s << int(D::stored) << int(R::delivered) << int(S::delivered);
        QTest::newRow("no receipt yet")
            << true << u"m"_s << int(D::stored) << int(R::none) << int(S::sent);
        // An own message that is pending or failed counts although its id "p" is not the row's
        // last message "m". A stored one has to match the row, as the "newer than the row" case
        // shows.
        QTest::newRow("pending") << true << u"p"_s << int(D::pending) << int(R::none)
                                 << int(S::pending);
        QTest::newRow("failed") << true << u"p"_s << int(D::failed) << int(R::none)
                                << int(S::failed);
        // Stored but not the row's last message: the row has not caught up.
        QTest::newRow("newer than the row")
            << true << u"n"_s << int(D::stored) << int(R::read) << -1;
        // Someone else's newest message: the row's own receipt ("sent").
        QTest::newRow("theirs") << false << u"m"_s << int(D::stored) << int(R::none)
                                << int(S::sent);
    }
    void outgoingStatusFromTheOpenTimeline() {
        QFETCH(bool, mine);
        QFETCH(QString, messageId);
        QFETCH(int, delivery);
        QFETCH(int, receipt);
        QFETCH(int, expected);
        // The row's own receipt is fixed at "sent", so any other status in the table must have
        // come from the timeline's tail.
        const auto item =
            row(R"({"id":"c","lastMessage":{"id":"m","senderId":"me","receipt":"sent"}})");
        const TimelineTail tail{messageId, mine, MessageDelivery(delivery),
                                MessageReceipt(receipt)};
        const auto status = rowOutgoingStatus(item, u"me"_s, tail);
        QCOMPARE(status ? int(*status) : -1, expected);
        // Without a known user nothing of the timeline counts.
        QCOMPARE(rowOutgoingStatus(item, std::nullopt, tail),
                 rowOutgoingStatus(item, std::nullopt));
    }

    // A draft goes before the last message and loses its outer blanks: "  hi  " is shown as "hi".
    void preview() {
        const auto drafted = row(R"({"id":"c","type":"group","draft":{"revision":1,"text":"  hi  "},
            "lastMessage":{"id":"m","senderId":"u","preview":"last"}})");
        const auto line = previewLine(drafted, u"Анна"_s, std::nullopt, true);
        QVERIFY(line.draft);
        QCOMPARE(line.text, u"hi"_s);
        const auto group = row(R"({"id":"c","type":"group",
            "lastMessage":{"id":"m","senderId":"u","preview":"last"}})");
        QCOMPARE(previewLine(group, u" Анна "_s, std::nullopt, true).sender, u"Анна"_s);
        // An unknown name leaves the sender empty. QCOMPARE takes a null and an empty QString as
        // equal, so this doesn't tell the two apart.
        QCOMPARE(previewLine(group, std::nullopt, std::nullopt, true).sender, QString());
        // The name is passed here too, but without a last message the fixed text is shown.
        QCOMPARE(
            previewLine(row(R"({"id":"c","type":"group"})"), u"Анна"_s, std::nullopt, true).text,
            u"Нет сообщений"_s);
        // A thread without messages shows its reply count, here with the Russian word form for 3.
        // The words about the group stand before it only when no group title is given and the last
        // argument is true; the two cases after this one each change one of those conditions.
        const auto thread = row(R"({"id":"t","type":"thread","replyCount":3})");
        QCOMPARE(previewLine(thread, std::nullopt, std::nullopt, true).text,
                 u"Ветка в группе · 3 ответа"_s);
        QCOMPARE(previewLine(thread, std::nullopt, u"Группа A"_s, true).text, u"3 ответа"_s);
        QCOMPARE(previewLine(thread, std::nullopt, std::nullopt, false).text, u"3 ответа"_s);
    }

    // A row shows one line of a preview: a message of a megabyte reaches
    // the row as a bounded beginning that looks the same there.
    void previewShowsABoundedLine_data() {
        // The text is cut at 512 UTF-16 units. "слово " is 6 units long, so the long line has
        // 1,020,000 of them and keeps 85 words, which is 510 units, plus two letters. With several
        // lines, the first line, its break and one more character remain. In the last case "x" and
        // 255 emoji make 1 + 510 = 511 units; the next pair would end at 513, so it is dropped
        // whole instead of being split.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << u"Привет"_s << u"Привет"_s;
        QTest::newRow("1 MB line")
            << u"слово "_s.repeated(170'000) << u"слово "_s.repeated(86).first(512);
        QTest::newRow("lines") << u"первая\nвторая\nтретья"_s << u"первая\nв"_s;
        QTest::newRow("a pair at the end")
            << u"x"_s + u"😀"_s.repeated(300) << u"x"_s + u"😀"_s.repeated(255);
    }
    // The same text goes in three ways: straight into previewShown, as a last message and as a
    // draft. The bound has to hold on each way to the row.
    void previewShowsABoundedLine() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(previewShown(text), shown);
        Json last{{"id", "m"}, {"senderId", "u"}, {"preview", toStd(text)}};
        const auto item = ChatListItem::fromJson(
            Json{{"id", "c"}, {"type", "group"}, {"lastMessage", std::move(last)}});
        QCOMPARE(previewLine(item, u"Анна"_s, std::nullopt, true).text, shown);
        const auto drafted = ChatListItem::fromJson(Json{
            {"id", "c"}, {"type", "group"}, {"draft", {{"revision", 1}, {"text", toStd(text)}}}});
        QCOMPARE(previewLine(drafted, std::nullopt, std::nullopt, true).text, shown);
    }

    // A direct chat without messages stays hidden even with an empty query, while a group without
    // messages is shown. The query matches inside the title whatever the case: "петров" finds
    // "Анна Петрова".
    void visibility() {
        const auto emptyDirect = row(R"({"id":"d","type":"direct","title":"Анна"})");
        QVERIFY(!chatIsVisible(emptyDirect, QString()));
        const auto direct = row(R"({"id":"d","type":"direct","title":"Анна Петрова",
            "lastMessage":{"id":"m","senderId":"u"}})");
        QVERIFY(chatIsVisible(direct, u"петров"_s));
        QVERIFY(!chatIsVisible(direct, u"иван"_s));
        QVERIFY(chatIsVisible(row(R"({"id":"g","type":"group","title":"Дизайн"})"), QString()));
    }

    // The merged order is pinned first, then latest activity, then id. The chats in these cases
    // are already in that order, but the threads need not be.
    void merge_data() {
        QTest::addColumn<std::vector<ChatListItem>>("chats");
        QTest::addColumn<std::vector<ChatListItem>>("threads");
        QTest::addColumn<bool>("holdBack");
        QTest::addColumn<QStringList>("expected");
        const std::vector<ChatListItem> none;
        // The threads arrive unsorted: t2 leads because it is pinned, although its minute 0 is the
        // oldest, and then minute 5 goes before minute 1.
        QTest::newRow("threads only")
            << none
            << std::vector{ordered("t1", false, 1), ordered("t2", true, 0), ordered("t3", false, 5)}
            << false << QStringList{u"t2"_s, u"t3"_s, u"t1"_s};
        // The chat b has the latest activity, minute 50, and still comes last because it isn't
        // pinned.
        QTest::newRow("pinned thread after newer pinned chat")
            << std::vector{ordered("a", true, 9), ordered("b", false, 50)}
            << std::vector{ordered("t", true, 5)} << false << QStringList{u"a"_s, u"t"_s, u"b"_s};
        // Both have minute 5, so the ids decide and the thread "a" goes before the chat "b".
        QTest::newRow("tie by id")
            << std::vector{ordered("b", false, 5)} << std::vector{ordered("a", false, 5)} << false
            << QStringList{u"a"_s, u"b"_s};
        // Holding back drops threads older than the last chat. That chat is at minute 20, so t1 at
        // 25 stays and t2 at 10 is left out. The next case has the same rows without the flag, and
        // t2 goes to the end.
        QTest::newRow("held back")
            << std::vector{ordered("a", false, 30), ordered("b", false, 20)}
            << std::vector{ordered("t1", false, 25), ordered("t2", false, 10)} << true
            << QStringList{u"a"_s, u"t1"_s, u"b"_s};
        QTest::newRow("not held back")
            << std::vector{ordered("a", false, 30), ordered("b", false, 20)}
            << std::vector{ordered("t1", false, 25), ordered("t2", false, 10)} << false
            << QStringList{u"a"_s, u"t1"_s, u"b"_s, u"t2"_s};
    }
    void merge() {
        QFETCH(std::vector<ChatListItem>, chats);
        QFETCH(std::vector<ChatListItem>, threads);
        QFETCH(bool, holdBack);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(withThreads(chats, threads, holdBack)), expected);
    }

    // Groups come out in the order in which their first thread is met, and the threads inside keep
    // their order. The chat "c" is not a thread and is skipped, and t4, which has no parent, goes
    // under an empty key.
    void grouping() {
        auto thread = [](const char *id, const char *parent) {
            Json json{{"id", id}, {"type", "thread"}};
            // An empty parent leaves the key out of the JSON instead of writing an empty text.
            if (*parent)
                json["parentChatId"] = parent;
            return ChatListItem::fromJson(json);
        };
        const auto groups =
            threadsByGroup({thread("t1", "g1"), ordered("c", false, 1), thread("t2", "g2"),
                            thread("t3", "g1"), thread("t4", "")});
        // QCOMPARE leaves the test when it fails, so the indexes below are in range.
        QCOMPARE(groups.size(), 3u);
        QCOMPARE(groups[0].first, u"g1"_s);
        QCOMPARE(ids(groups[0].second), (QStringList{u"t1"_s, u"t3"_s}));
        QCOMPARE(groups[1].first, u"g2"_s);
        QCOMPARE(groups[2].first, QString());
    }

    // A comparison by code point would fail here: it puts Ё before Е, Ә after Б, and Latin letters
    // before Cyrillic ones.
    void collation_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("е before ё") << u"Елена"_s << u"Ёлка"_s;
        QTest::newRow("а before ә") << u"Алия"_s << u"Әлия"_s;
        QTest::newRow("ә before б") << u"Әлия"_s << u"Белла"_s;
        QTest::newRow("Cyrillic before Latin") << u"Яна"_s << u"Anna"_s;
        QTest::newRow("Latin order") << u"Anna"_s << u"Bob"_s;
        QTest::newRow("prefix first") << u"Ан"_s << u"Анна"_s;
        QTest::newRow("і after ы") << u"ы"_s << u"і"_s;
    }
    // Both directions are checked, because a sort needs the two answers to agree.
    void collation() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QVERIFY(compareAlphabetically(first, second) < 0);
        QVERIFY(compareAlphabetically(second, first) > 0);
    }

    void contacts() {
        // Outer blanks and case don't count, so two different spellings can compare as equal and a
        // list needs a second key.
        QCOMPARE(compareAlphabetically(u" анна "_s, u"АННА"_s), 0);
        // The user is left out, and so is p3, whose direct chat is among the visible ones. p4
        // stays because its chat is not in that list. p5 has no directChatId key at all and is
        // left out, while the explicit null of p1, p2 and p6 means there is no chat yet. "анна"
        // and "Анна " are equal as names, so the ids put p1 before p2, and the Latin name comes
        // last.
        const std::vector<WorkspaceUser> people{
            person("me", "Я", nullptr),      person("p2", "анна", nullptr),
            person("p1", "Анна ", nullptr),  person("p3", "Борис", "d-visible"),
            person("p4", "Вера", "d-empty"), person("p5", "Глеб", std::nullopt),
            person("p6", "Bob", nullptr)};
        // Without a known user, whether the id is missing or empty, nobody is offered.
        QVERIFY(contactsWithoutDirectChat(std::nullopt, people, {}).empty());
        QVERIFY(contactsWithoutDirectChat(u""_s, people, {}).empty());
        QStringList kept;
        for (const auto &p : contactsWithoutDirectChat(u"me"_s, people, {u"d-visible"_s}))
            kept << p.id();
        QCOMPARE(kept, (QStringList{u"p1"_s, u"p2"_s, u"p4"_s, u"p6"_s}));
    }

    // Being moved is the one reason here with a neutral tone. Its text names the new workspace
    // when that is known and otherwise speaks of another one. An empty title still gives a full
    // sentence, with nothing between the quotes.
    void departures_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tone");
        const int caution = int(AppToastTone::Caution), neutral = int(AppToastTone::Neutral);
        QTest::newRow("removed") << int(ChatDepartureReason::removed) << QString() << u"Дизайн"_s
                                 << u"Вы больше не участник группы «Дизайн»"_s << caution;
        QTest::newRow("deleted") << int(ChatDepartureReason::deleted) << QString() << u"Дизайн"_s
                                 << u"Группа «Дизайн» удалена"_s << caution;
        QTest::newRow("moved with host")
            << int(ChatDepartureReason::moved) << u"Офис"_s << u"Дизайн"_s
            << u"Группа «Дизайн» теперь в пространстве «Офис»"_s << neutral;
        QTest::newRow("moved without host")
            << int(ChatDepartureReason::moved) << QString() << u"Дизайн"_s
            << u"Группа «Дизайн» перенесена в другое пространство"_s << neutral;
        QTest::newRow("unavailable, empty title")
            << int(ChatDepartureReason::unavailable) << QString() << QString()
            << u"Группа «» больше недоступна"_s << caution;
    }
    void departures() {
        QFETCH(int, reason);
        QFETCH(QString, workspace);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, tone);
        // The table can't hold a missing workspace in a QString column, so an empty text is turned
        // into nullopt here.
        const auto [said, tone2] = describeDeparture(
            ChatDeparture{u"c"_s, title, ChatDepartureReason(reason),
                          workspace.isEmpty() ? std::nullopt : std::optional(workspace)});
        QCOMPARE(said, text);
        QCOMPARE(int(tone2), tone);
    }

    // The first two messages pass through unchanged; any other, such as the third, is replaced by
    // the general sentence.
    void callTexts() {
        QCOMPARE(HomeCallTexts::terminalDisconnectMessage(u"Беседка удалена"_s),
                 u"Беседка удалена"_s);
        QCOMPARE(HomeCallTexts::terminalDisconnectMessage(u"Доступ к беседке отозван"_s),
                 u"Доступ к беседке отозван"_s);
        QCOMPARE(HomeCallTexts::terminalDisconnectMessage(u"Звонок завершён"_s),
                 u"Соединение с беседкой завершено"_s);
        QCOMPARE(HomeCallTexts::invitationCurrentCallChanged(u"Кухня"_s),
                 u"Текущий звонок изменился. Нажмите «Кухня» ещё раз."_s);
    }

    // One participant per hint in order; blank names show "Участник"; the
    // own hint is local; a muted microphone is muted.
    void optimisticParticipants() {
        // The last list of a hint names its muted sources: "microphone" in it mutes the
        // participant, "camera" alone does not.
        std::vector<GazeboActivityHint> hints{
            {u"me"_s, u"  Анна "_s, {}, {u"microphone"_s}},
            {u"u2"_s, u"   "_s, {}, {u"camera"_s}},
            {u"u3"_s, std::nullopt, {}, {}},
        };
        const auto people = participantsFor(hints, u"me"_s);
        QCOMPARE(people.size(), std::size_t(3));
        QCOMPARE(people[0].name, u"Анна"_s);
        QVERIFY(people[0].isLocal && people[0].muted);
        QCOMPARE(people[1].name, u"Участник"_s);
        QVERIFY(!people[1].isLocal && !people[1].muted);
        QCOMPARE(people[2].name, u"Участник"_s);
        // A hint comes before any real connection, so nobody may look connected or speaking yet.
        for (const auto &p : people)
            QVERIFY(!p.speaking && !p.connected);
        // With no known user, not even the first hint is taken as the user's own.
        QVERIFY(!participantsFor(hints, std::nullopt)[0].isLocal);
    }

    // Hidden under the call page and in the wide calls section; insets for
    // the header and the bottom bar.
    void miniCall() {
        using namespace HomeLayout;
        // The first flag hides the mini call and the second must be true for it to show. The third
        // matters in the calls section, where it has to be true as well.
        QVERIFY(miniCallShown(false, true, false, u"chats"_s));
        QVERIFY(!miniCallShown(false, true, false, u"calls"_s));
        QVERIFY(miniCallShown(false, true, true, u"calls"_s));
        QVERIFY(!miniCallShown(true, true, true, u"chats"_s));
        QVERIFY(!miniCallShown(false, false, true, u"chats"_s));
        // The top inset of 58 needs both flags and applies to the chats and threads sections; in
        // the calls section it is 0 even with both set.
        QCOMPARE(miniCallTopInset(u"chats"_s, true, true), 58.0);
        QCOMPARE(miniCallTopInset(u"threads"_s, true, true), 58.0);
        QCOMPARE(miniCallTopInset(u"chats"_s, true, false), 0.0);
        QCOMPARE(miniCallTopInset(u"calls"_s, true, true), 0.0);
        QCOMPARE(miniCallBottomInset(true), 68.0);
        QCOMPARE(miniCallBottomInset(false), 0.0);
    }
};

// The macro writes main. The moc output is included below it because the Q_OBJECT class is defined
// in this .cpp, not in a header.
QTEST_MAIN(TestHomeRules)
#include "test_home_rules.moc"
