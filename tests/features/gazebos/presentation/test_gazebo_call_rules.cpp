// The call screens' rules without a screen: texts, the grid, initials, the
// level meter and the mini call card's speaker, time and geometry.
#include "gazebo_call_participant_model.h"
#include "gazebo_call_rules.h"
#include "gazebo_presentation_strings.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// The id also serves as the display name, and only speech and mute vary. That keeps the lists in
// the model and speaker tests short.
GazeboCallParticipant person(const QString &id, bool speaking = false, bool muted = false) {
    return {id, id, speaking, false, muted, true};
}
// Sorted, because a translation may name its placeholders in another order. Repeats are kept, so a
// text using {target} twice differs from one using it once.
QStringList placeholders(const QString &text) {
    QStringList found;
    auto matches = QRegularExpression(u"\\{\\w+\\}"_s).globalMatch(text);
    while (matches.hasNext())
        found.append(matches.next().captured());
    found.sort();
    return found;
}
} // namespace

// Calls the rules directly with plain values, without a call, a window or an event loop. The
// texts, grid and initials run mostly on tables of cases, while the participant model and the
// active speaker are fed a series of lists, because their answers depend on what they were given
// before. The expected numbers are worked out by hand or from the margins, so a changed size or
// gap shows up here.
class TestGazeboCallRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyLanguageAnswersEveryKeyWithTheSamePlaceholders() {
        const QStringList keys = GazeboPresentationStrings::keys();
        // Pins the size of the table, so adding or removing a key means updating this number too.
        QCOMPARE(keys.size(), 54);
        // Without a locale the Russian table is used, and it serves as the reference for the
        // placeholders of the other languages.
        const auto russian = GazeboPresentationStrings::forLocale();
        for (const QString &language : GazeboPresentationStrings::languages()) {
            const auto strings = GazeboPresentationStrings::forLocale(language);
            QCOMPARE(strings.language(), language);
            for (const QString &key : keys) {
                const QString text = strings.get(key);
                QVERIFY2(!text.isEmpty(), qPrintable(language + u' ' + key));
                QCOMPARE(placeholders(text), placeholders(russian.get(key)));
            }
        }
        // Kazakh has its own switch texts and falls back to Russian elsewhere.
        const auto kazakh = GazeboPresentationStrings::forLocale(u"kk"_s);
        QVERIFY(kazakh.get(u"invitationLeaveAndJoinBody"_s).startsWith(u"Қазір"_s));
        QCOMPARE(kazakh.get(u"audioEnabled"_s), u"Звук включён"_s);
        QCOMPARE(GazeboPresentationStrings::forLocale(u"en"_s).get(u"audioEnabled"_s),
                 u"Sound enabled"_s);
    }

    void languagesByCode_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("upper case") << u"EN"_s << u"en"_s;
        QTest::newRow("region") << u"kk_KZ"_s << u"kk"_s;
        QTest::newRow("russian upper") << u"RU"_s << u"ru"_s;
        // A language without a table ends up with Russian, the same as an empty locale.
        QTest::newRow("no table") << u"de"_s << u"ru"_s;
        QTest::newRow("deprecated subtag") << u"iw"_s << u"ru"_s;
        QTest::newRow("empty") << QString() << u"ru"_s;
    }
    void languagesByCode() {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QCOMPARE(GazeboPresentationStrings::forLocale(locale).language(), language);
    }

    void placeholdersAndMappings() {
        const auto ru = GazeboPresentationStrings::forLocale();
        // "{current}" goes first: a current title holding "{target}" takes the
        // target title, a target title holding it stays as it is.
        QCOMPARE(ru.invitationLeaveAndJoinBody(u"A {target}"_s, u"B {target}"_s),
                 u"Вы сейчас в «A B {target}». Завершить его и подключиться к «B {target}»?"_s);
        QCOMPARE(ru.invitationCurrentCallChanged(u"Холл"_s),
                 u"Текущий звонок изменился. Нажмите «Холл» ещё раз."_s);
        QCOMPARE(ru.invitationError(u"Сессия истекла"_s), u"Сессия истекла"_s);
        QCOMPARE(ru.invitationError(u"В беседке нет свободных мест"_s),
                 u"В беседке нет свободных мест"_s);
        // A text that is not recognised is replaced by the general message and not shown as it
        // came. Disconnect reasons below follow the same pattern: two known ones pass unchanged, a
        // lost connection gets a general text.
        QCOMPARE(ru.invitationError(u"Приглашение больше не действует."_s),
                 u"Не удалось подключиться к беседке"_s);
        QCOMPARE(ru.terminalDisconnectMessage(u"Беседка удалена"_s), u"Беседка удалена"_s);
        QCOMPARE(ru.terminalDisconnectMessage(u"Доступ к беседке отозван"_s),
                 u"Доступ к беседке отозван"_s);
        QCOMPARE(ru.terminalDisconnectMessage(u"Соединение потеряно"_s),
                 u"Соединение с беседкой завершено"_s);
        QCOMPARE(
            ru.microphonePermissionMessage(GazeboPresentationPlatform::current()),
            u"Разрешите доступ к микрофону в настройках системы, затем нажмите «Повторить»."_s);
        QCOMPARE(ru.microphonePermissionMessage({true, GazeboTargetPlatform::macOS}),
                 ru.get(u"microphoneMacOS"_s));
        // A platform without instructions of its own gets the generic text.
        QCOMPARE(ru.microphonePermissionMessage({false, GazeboTargetPlatform::fuchsia}),
                 ru.get(u"microphoneGeneric"_s));
    }

    void gridLayout_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("tileWidth");
        QTest::addColumn<int>("perRow");
        QTest::newRow("one") << 1000.0 << 1 << 1 << 320.0 << 1;
        QTest::newRow("two") << 1000.0 << 2 << 2 << 320.0 << 2;
        QTest::newRow("three") << 1000.0 << 3 << 3 << 320.0 << 3;
        // Four people form two columns. An equal share would be (700 - 12) / 2 = 344, which is cut
        // to the widest tile, 320.
        QTest::newRow("four") << 700.0 << 4 << 2 << 320.0 << 2;
        QTest::newRow("five") << 1000.0 << 5 << 3 << 320.0 << 3;
        // Three columns would leave (400 - 24) / 3, about 125 per tile, below the minimum of 160.
        // The tile keeps 160 and two fit in a row, since 160 + 12 + 160 = 332; so columns is 3
        // while perRow is 2.
        QTest::newRow("three in 400 px wrap") << 400.0 << 3 << 3 << 160.0 << 2;
        // Between the two limits the tiles share the width: (400 - 12) / 2 = 194.
        QTest::newRow("two in 400 px") << 400.0 << 2 << 2 << 194.0 << 2;
        QTest::newRow("unbounded") << qInf() << 1 << 1 << 320.0 << 1;
        // A width that is not finite counts as 320. Two tiles would get 154 each, so they are
        // raised to 160, and two of those plus the gap no longer fit in one row.
        QTest::newRow("not a number") << qQNaN() << 2 << 2 << 160.0 << 1;
    }
    void gridLayout() {
        QFETCH(double, width);
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(double, tileWidth);
        QFETCH(int, perRow);
        const auto grid = GazeboParticipantGrid::layout(width, 600, count);
        QCOMPARE(grid.columns, columns);
        QCOMPARE(grid.tile.width(), tileWidth);
        QCOMPARE(grid.tile.height(), 180.0);
        QCOMPARE(grid.perRow, perRow);
        QCOMPARE(int(grid.positions.size()), count);
        // Rows are centred, and the block sits in the middle of the height.
        const double rowWidth = perRow * tileWidth + (perRow - 1) * 12;
        // Has to mirror the replacement width of the layout, or the centring below would be
        // computed from infinity or NaN.
        const double shownWidth = std::isfinite(width) ? width : 320;
        QCOMPARE(grid.positions.front().x(), std::max(0.0, (shownWidth - rowWidth) / 2));
        // Rounds up: three people at two per row give (3 + 2 - 1) / 2 = 2 rows.
        const int rows = (count + perRow - 1) / perRow;
        // One row starts at (600 - 180) / 2 = 210. Two rows take 372 with their gap and start at
        // 114.
        QCOMPARE(grid.positions.front().y(), (600 - (rows * 180.0 + (rows - 1) * 12)) / 2);
        // An empty call yields no tiles at any of the widths, including infinity and NaN.
        QVERIFY(GazeboParticipantGrid::layout(width, 600, 0).positions.empty());
    }

    void tallGridScrolls() {
        // Two tiles of 160 fit into 400, so six people need three rows, 564 high. Centring that in
        // 300 would start at -132 and cut off the top; the grid starts at 0 and its content height
        // exceeds the view.
        const auto grid = GazeboParticipantGrid::layout(400, 300, 6);
        QCOMPARE(grid.content.height(), 3 * 180.0 + 2 * 12);
        QCOMPARE(grid.positions.front().y(), 0.0);
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("card");
        // The two rules part here: the tile treats the dot as a word break, while the card takes
        // the first two letters of the single word.
        QTest::newRow("two words by a dot") << u"anna.petrova"_s << u"AP"_s << u"AN"_s;
        QTest::newRow("one word") << u"борис"_s << u"БО"_s << u"БО"_s;
        QTest::newRow("blank") << u"   "_s << u"?"_s << u"?"_s;
        QTest::newRow("spaces") << u" Вера  Смирнова "_s << u"ВС"_s << u"ВС"_s;
        // The letter e and its combining accent are two code units but one visible character.
        // Cutting by code units would give E with its accent and lose the M.
        QTest::newRow("graphemes") << u"e\u0301mile"_s << u"E\u0301M"_s << u"E\u0301M"_s;
        // The emoji is several code points held together by a joiner, and it has to survive whole
        // as the first initial.
        QTest::newRow("emoji") << u"👩‍💻 Dev"_s << u"👩‍💻D"_s << u"👩‍💻D"_s;
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, tile);
        QFETCH(QString, card);
        QCOMPARE(GazeboInitials::tile(name), tile);
        QCOMPARE(GazeboInitials::card(name), card);
    }

    void levelMeter() {
        QCOMPARE(GazeboLevelMeter::shown(0), 0.0);
        QCOMPARE(GazeboLevelMeter::shown(0.1), 0.5);
        // 0.2 already fills the meter, and louder levels are capped at 1.
        QCOMPARE(GazeboLevelMeter::shown(0.2), 1.0);
        QCOMPARE(GazeboLevelMeter::shown(0.9), 1.0);
        // 0.164 × 5 lands just above 0.82 in doubles: the meter turns red there.
        QVERIFY(!GazeboLevelMeter::danger(0.16));
        QVERIFY(GazeboLevelMeter::danger(0.164));
    }

    void modelAnnouncesOnlyChangedRows() {
        GazeboCallParticipantModel model;
        // Qt's tester listens to the model's signals from here on and fails the test when an
        // announced change does not fit the model's contents.
        QAbstractItemModelTester tester(&model);
        model.setParticipants({person(u"a"_s), person(u"b"_s), person(u"c"_s)});
        // The spies are attached after the first fill, so the counts cover later updates only.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setParticipants({person(u"a"_s), person(u"b"_s, true), person(u"c"_s)});
        // The same ids in the same order are updated in place. One person began to speak, so one
        // row is announced, the row of b.
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 1);
        // Muted never shows speech, even when the engine still says so.
        model.setParticipants({person(u"a"_s), person(u"b"_s, true, true), person(u"c"_s)});
        QCOMPARE(model.data(model.index(1), GazeboCallParticipantModel::SpeakingRole), false);
        model.setParticipants({person(u"a"_s), person(u"c"_s)});
        // Removing b changes the row structure, and the model answers with a reset.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.count(), 2);
    }

    void activeSpeakerIsSticky() {
        GazeboActiveSpeaker speaker;
        speaker.update({person(u"a"_s, true), person(u"b"_s, true)});
        // Two newcomers at once: the later in order wins.
        QCOMPARE(speaker.identity(), u"b"_s);
        // Someone silent joining changes nothing: b is still speaking and stays, although a speaks
        // as well.
        speaker.update({person(u"a"_s, true), person(u"b"_s, true), person(u"c"_s)});
        QCOMPARE(speaker.identity(), u"b"_s);
        speaker.update({person(u"a"_s, true), person(u"b"_s), person(u"c"_s, true)});
        QCOMPARE(speaker.identity(), u"c"_s); // a newcomer takes over
        speaker.update({person(u"a"_s, true), person(u"b"_s), person(u"c"_s)});
        QCOMPARE(speaker.identity(), u"a"_s); // the last still speaking
        const GazeboCallParticipants silent{person(u"a"_s), person(u"b"_s)};
        speaker.update(silent);
        // When nobody speaks the earlier speaker is forgotten, so there is no identity and no
        // participant to show.
        QVERIFY(!speaker.identity());
        QVERIFY(!speaker.shown(silent));
    }

    void durations() {
        QCOMPARE(gazeboCallDuration(247s), u"04:07"_s);
        QCOMPARE(gazeboCallDuration(3723s), u"01:02:03"_s);
        QCOMPARE(gazeboCallDuration(3720s), u"01:02:00"_s);
        // Minutes and seconds always have two digits, and the hours appear once the call has
        // lasted that long, as the cases above show.
        QCOMPARE(gazeboCallDuration(0s), u"00:00"_s);
    }

    void miniCardGeometry() {
        auto g = GazeboMiniCallGeometry::of({1000, 700}, 0, 0, 0, 0, 68);
        QCOMPARE(g.card, QSizeF(280, 72));
        // With no position chosen yet, the card sits in the top right corner, one margin of 12
        // from both edges.
        QCOMPARE(g.clamp(std::nullopt), QPointF(1000 - 280 - 12, 12));
        // The last argument reserves space below the card, here 68, so the lowest position is 548
        // and not 616.
        QCOMPARE(g.bottom, 700 - 72 - 68 - 12.0);
        // Released exactly at the middle it goes left; right of it, right.
        const double middle = g.left + (g.right - g.left) / 2;
        QCOMPARE(g.released(QPointF(middle, 200)), QPointF(12, 200));
        // The bounds are 12 and 708, so the middle is 360 and one pixel more sends the card to the
        // right. The height stays as it was released.
        QCOMPARE(g.released(QPointF(middle + 1, 200)), QPointF(g.right, 200));
        QCOMPARE(g.clamp(QPointF(-50, 5000)), QPointF(12, g.bottom));
        // The top inset keeps the card below a conversation's header.
        QCOMPARE(GazeboMiniCallGeometry::of({1000, 700}, 10, 0, 0, 58, 0).top, 70.0);

        // Tiny windows: a smaller card, pinned to the left and top bounds.
        auto tiny = GazeboMiniCallGeometry::of({200, 80}, 0, 0, 0, 0, 0);
        QCOMPARE(tiny.card, QSizeF(176, 56));
        // At 176 wide the card leaves no room to move: 200 - 176 - 12 is 12 again, and the height
        // gives the same result. Any position therefore ends in that corner.
        QCOMPARE(tiny.clamp(QPointF(500, 500)), QPointF(12, 12));
        // Taking both margins from 10 would give -14, so the size stops at zero and never turns
        // negative.
        QCOMPARE(GazeboMiniCallGeometry::of({10, 10}, 0, 0, 0, 0, 0).card, QSizeF(0, 0));
    }
};

QTEST_MAIN(TestGazeboCallRules)
#include "test_gazebo_call_rules.moc"
