/*
 * Checks how a chat's messages become transcript rows, first through the plain row-building
 * function and then through the list model the view reads. The first part turns short text specs
 * into messages, builds rows for a fixed "now" in Moscow time and compares them as lines of text.
 * The second part posts messages to a fake server, loads them into a store and lets a model follow
 * that store, watching rows, roles and model signals. Row building lists the oldest row first,
 * while the model has the newest at row 0. Model updates may arrive late, so a test waits for the
 * expected row count or text before it reads roles.
 */
#include "features/messages/presentation/long_text.h"
#include "features/messages/presentation/message_selection.h"
#include "features/messages/presentation/transcript_model.h"
#include "features/messages/presentation/transcript_rows.h"
#include "support/manual_clock.h"
#include "timeline_rig.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// Moscow is three hours ahead of UTC with no summer time, so a day here begins at 21:00Z of the
// date before. Expected day labels depend on this fixed zone and not on the zone of the machine
// that runs the tests.
const QTimeZone moscow("Europe/Moscow");

// The text must be a valid ISO 8601 instant: the parsed optional is dereferenced without a check,
// so a typing error in a spec does not show up as an ordinary test failure.
Instant at(const QString &iso) {
    return *parseIso8601(iso);
}

// "t:<id>:<sender>@<time>", "n:<event>@<time>" (system), "a:<id>:<sender>:<group>@<time>".
Message spec(const QString &text) {
    // The text is cut at "@" before the left side is split at ":", because the time holds colons
    // too. "a:p1:u1:g@10:00" gives the parts a, p1, u1, g and the time 10:00.
    const QString what = text.section(u'@', 0, 0);
    const QStringList parts = what.split(u':');
    Message m;
    m.chatId = u"c1"_s;
    const QString time = text.section(u'@', 1);
    // A bare time falls on 5 March 2026, the day the tests treat as today; a time with a "T"
    // brings its own date. Seconds and the zone are added to both, so "10:00" becomes
    // "2026-03-05T10:00:00Z".
    m.createdAt = at((time.contains(u'T') ? time : u"2026-03-05T"_s + time) + u":00Z"_s);
    if (parts[0] == u"n") {
        // The id comes from the event name, so two notices of the same event in one list would
        // share an id.
        m.id = u"sys-"_s + parts[1];
        m.content = MessageContent(u"system"_s, 1,
                                   Json{{"event", toStd(parts[1])},
                                        {"actor", {{"userId", "u1"}, {"displayName", "Анна"}}}},
                                   QString());
        // Returns before the sender is read: a system spec has just two parts, and parts[2] would
        // be out of range. The actor inside the content stands in for the sender.
        return m;
    }
    m.id = parts[1];
    m.senderId = parts[2];
    // An "a" spec needs its fourth part, the group id. Any kind other than "n" and "a" ends up as
    // a text with the fixed body "x".
    if (parts[0] == u"a")
        m.content = MessageContent(u"image"_s, 1,
                                   Json{{"groupId", toStd(parts[3])}, {"mimeType", "image/png"}},
                                   u"Фото"_s);
    else
        m.content = MessageContent(u"text"_s, 1, Json{{"text", "x"}}, u"x"_s);
    return m;
}

// One line per row, oldest first: "day Сегодня", "notice …", "message id",
// "album id,id".
QStringList describe(const std::vector<TranscriptRow> &rows) {
    // Keeps the order of the rows it is given and flattens each one to a line, so a failed
    // comparison shows readable text. An album lists its message ids in their order within the
    // row, which lets a test see both the grouping and the order.
    QStringList lines;
    for (const TranscriptRow &row : rows) {
        switch (row.kind) {
        case TranscriptRow::Kind::day:
            lines << u"day "_s + row.dayLabel;
            break;
        case TranscriptRow::Kind::notice:
            lines << u"notice "_s + row.notice;
            break;
        case TranscriptRow::Kind::message:
            lines << u"message "_s + row.first().id;
            break;
        case TranscriptRow::Kind::album: {
            QStringList ids;
            for (const Message &m : row.messages)
                ids << m.id;
            lines << u"album "_s + ids.join(u',');
            break;
        }
        }
    }
    return lines;
}

} // namespace

// Each test builds its own rig, so no chat state passes from one to the next. A model is declared
// after the rig that provides its store, so it is destroyed before the store it points to.
class TestTranscript : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The column names and types must match the QFETCH calls in rows(), which runs once for each
    // case added here.
    void rows_data() {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("expected");
        // The creation event lies on 4 March. If it still opened a day, the result would begin
        // with "day Вчера" before today's label.
        QTest::newRow("chat_created leaves no row and no day")
            << QStringList{u"n:chat_created@2026-03-04T10:00"_s, u"t:m1:u1@10:00"_s}
            << QStringList{u"day Сегодня"_s, u"message m1"_s};
        // 20:59Z is 23:59 on 4 March in Moscow, and 21:01Z is 00:01 on 5 March. All three photos
        // share a sender and a group, yet p1 stays alone under yesterday and only p2 and p3 join.
        // A split at UTC midnight would have kept all three together.
        QTest::newRow("an album split by midnight (Moscow)")
            << QStringList{u"a:p1:u1:g@2026-03-04T20:59"_s, u"a:p2:u1:g@2026-03-04T21:01"_s,
                           u"a:p3:u1:g@2026-03-04T21:02"_s}
            << QStringList{u"day Вчера"_s, u"message p1"_s, u"day Сегодня"_s, u"album p2,p3"_s};
        // The group id alone does not join photos: the sender must match too. Each photo is then a
        // group of one and comes out as a plain message.
        QTest::newRow("two senders with one group id")
            << QStringList{u"a:p1:u1:g@10:00"_s, u"a:p2:u2:g@10:01"_s}
            << QStringList{u"day Сегодня"_s, u"message p1"_s, u"message p2"_s};
        // Both photos have the same sender and group, so the notice between them is the one thing
        // that keeps them apart. Its text is built from the actor's display name in the event
        // data.
        QTest::newRow("a notice breaks an album and shows")
            << QStringList{u"a:p1:u1:g@10:00"_s, u"n:member_left@10:01"_s, u"a:p2:u1:g@10:02"_s}
            << QStringList{u"day Сегодня"_s, u"message p1"_s, u"notice Анна вышел(ла) из группы"_s,
                           u"message p2"_s};
        // The group id is set but no neighbour shares it, so the row has the message kind and not
        // the album kind.
        QTest::newRow("a one-message album is a message")
            << QStringList{u"t:m1:u1@10:00"_s, u"a:p1:u1:g@10:01"_s, u"t:m2:u1@10:02"_s}
            << QStringList{u"day Сегодня"_s, u"message m1"_s, u"message p1"_s, u"message m2"_s};
    }
    void rows() {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);
        std::vector<Message> list;
        for (const QString &m : messages)
            list.push_back(spec(m));
        // "Now" is fixed at 15:00 Moscow time on 5 March. With the real clock the labels for today
        // and yesterday would be wrong on any other day.
        QCOMPARE(describe(transcriptRows(list, at(u"2026-03-05T12:00:00Z"_s), moscow)), expected);
    }

    // The messages lie in time order and cover each kind of break: a new day, a notice, an album
    // and another author. All but m6 and the notice come from u1, so the zeros from m1 to m5 are
    // due to the rows between them and not to a change of author.
    void runsBreakAtDaysNoticesAndAlbums() {
        std::vector<Message> list;
        for (const QString &m : {u"t:m1:u1@2026-03-04T10:00"_s, u"t:m2:u1@2026-03-05T10:00"_s,
                                 u"t:m3:u1@2026-03-05T10:01"_s, u"n:member_left@2026-03-05T10:02"_s,
                                 u"t:m4:u1@2026-03-05T10:03"_s, u"a:p1:u1:g@2026-03-05T10:04"_s,
                                 u"a:p2:u1:g@2026-03-05T10:05"_s, u"t:m5:u1@2026-03-05T10:06"_s,
                                 u"t:m6:u2@2026-03-05T10:07"_s}) {
            list.push_back(spec(m));
        }
        auto rows = transcriptRows(list, at(u"2026-03-05T12:00:00Z"_s), moscow);
        // The rows come oldest first, but the check works on the model's order with the newest
        // first. After the turn, i + 1 is the older row shown above row i.
        std::reverse(rows.begin(), rows.end());
        QStringList above;
        // Only message rows are asked about. The last row after the turn is the day label of 4
        // March, so i + 1 stays inside the list for every row asked.
        for (qsizetype i = 0; i < qsizetype(rows.size()); ++i) {
            if (rows[std::size_t(i)].kind == TranscriptRow::Kind::message)
                above << rows[std::size_t(i)].first().id + u"="_s +
                             QString::number(sameAuthorAt(rows, rows[std::size_t(i)], i + 1));
        }
        // Newest first; only m3 over m2 is one run.
        QCOMPARE(above,
                 (QStringList{u"m6=0"_s, u"m5=0"_s, u"m4=0"_s, u"m3=1"_s, u"m2=0"_s, u"m1=0"_s}));
    }

    void modelFollowsTheStoreRowByRow() {
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore(false);
        // Long enough that a loaded machine still sees the arrival mark: live
        // frames reach the model up to a screen frame late.
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(1000)});
        // Attached before the timeline is set, so the first fill is checked as well. It tests the
        // model's signals and indexes for consistency on every change and reports a breach as a
        // failure of this test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.phaseName(), u"ready"_s);
        QTRY_COMPARE(model.count(), 4); // a day and three texts
        const auto role = [&](int row, TranscriptModel::Role r) {
            return model.data(model.index(row), r);
        };
        QCOMPARE(role(0, TranscriptModel::TextRole).toString(), u"text2"_s);
        QCOMPARE(role(3, TranscriptModel::KindRole).toString(), u"day"_s);
        // Row 0 has text1 by the same author above it, while row 2 is the oldest text and has the
        // day label above it. That is why the sender's name is expected on row 2 and is empty on
        // row 1.
        QCOMPARE(role(0, TranscriptModel::SameAuthorAboveRole).toBool(), true);
        QCOMPARE(role(2, TranscriptModel::SameAuthorAboveRole).toBool(), false);
        QCOMPARE(role(2, TranscriptModel::SenderNameRole).toString(), u"Bob"_s);
        QCOMPARE(role(1, TranscriptModel::SenderNameRole).toString(), QString());
        // The first ready build animates nothing.
        for (int i = 0; i < model.count(); ++i)
            QVERIFY(!role(i, TranscriptModel::ArrivingRole).toBool());
        // One avatar at the foot of the run; the rows above keep the column.
        const auto avatar = [&](int row) { return role(row, TranscriptModel::AvatarRole).toMap(); };
        QVERIFY(avatar(0)[u"shown"_s].toBool());
        QCOMPARE(avatar(0)[u"bottomPadding"_s].toInt(), 8);
        QCOMPARE(avatar(0)[u"name"_s].toString(), u"Bob"_s);
        for (int row : {1, 2}) {
            QVERIFY(avatar(row)[u"column"_s].toBool());
            QVERIFY(!avatar(row)[u"shown"_s].toBool());
        }
        // The rows read the same avatar as plain values.
        const auto plainAvatarMatches = [&](int row) {
            // The map may lack keys that the plain roles still answer for. A missing padding
            // counts as 8, a missing text as empty, and the picture role must be true exactly when
            // the map has a "url" key.
            const QVariantMap map = avatar(row);
            return role(row, TranscriptModel::AvatarColumnRole).toBool() ==
                       map.value(u"column"_s).toBool() &&
                   role(row, TranscriptModel::AvatarShownRole).toBool() ==
                       map.value(u"shown"_s).toBool() &&
                   role(row, TranscriptModel::AvatarPaddingRole).toInt() ==
                       map.value(u"bottomPadding"_s, 8).toInt() &&
                   role(row, TranscriptModel::AvatarPictureRole).toBool() ==
                       map.contains(u"url"_s) &&
                   role(row, TranscriptModel::AvatarUrlRole).toString() ==
                       map.value(u"url"_s).toString() &&
                   role(row, TranscriptModel::AvatarNameRole).toString() ==
                       map.value(u"name"_s).toString() &&
                   role(row, TranscriptModel::AvatarInitialsRole).toString() ==
                       map.value(u"initials"_s).toString();
        };
        for (int row : {0, 1, 2})
            QVERIFY2(plainAvatarMatches(row), qPrintable(QString::number(row)));
        QCOMPARE(role(0, TranscriptModel::AvatarNameRole).toString(), u"Bob"_s);
        QVERIFY(role(0, TranscriptModel::AvatarShownRole).toBool());
        QVERIFY(!role(1, TranscriptModel::AvatarShownRole).toBool());

        // The spies are made after the first load, so their counts cover the live message alone.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        rig.post(1, u"live"_s);
        // The three posted texts hold sequences 1 to 3, so the new one is 4.
        rig.injectSequence(4);
        QTRY_COMPARE(model.count(), 5);
        // The arguments of rowsInserted are parent, first and last, so at(1) is the first new row.
        // One insertion at row 0 with no removal and no reset means that the rows already shown
        // stayed in place.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(reset.count(), 0);
        // The former newest now has a newer neighbour of its author.
        QVERIFY(!changed.isEmpty());
        QCOMPARE(role(1, TranscriptModel::SameAuthorBelowRole).toBool(), true);
        QCOMPARE(role(0, TranscriptModel::TextRole).toString(), u"live0"_s);
        // The mark must be there at first and then go away by itself: the wait in the next line
        // does nothing to the model but let time pass.
        QVERIFY(role(0, TranscriptModel::ArrivingRole).toBool());
        QTRY_VERIFY(!role(0, TranscriptModel::ArrivingRole).toBool());
        // The avatar moved down to the new foot of the run.
        QVERIFY(avatar(0)[u"shown"_s].toBool());
        QVERIFY(!avatar(1)[u"shown"_s].toBool());
        // A direct chat shows no avatars at all.
        model.setShowsSenders(false);
        QVERIFY(avatar(0).isEmpty());
        QVERIFY(!role(0, TranscriptModel::AvatarColumnRole).toBool());
        QVERIFY(!role(0, TranscriptModel::AvatarShownRole).toBool());
    }

    // Rows start their entry at no height, so a burst that all grew in
    // would have the list make a delegate for every one of them.
    void aBurstArrivesAtRestAndASingleMessageGrowsIn() {
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore(false);
        // Five seconds is far longer than the checks take. A missing mark after the burst
        // therefore means the rows were not marked at all, not that their marks had run out before
        // the loop read them.
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(5000)});
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.count(), 4);
        const auto arriving = [&](int row) {
            return model.data(model.index(row), TranscriptModel::ArrivingRole).toBool();
        };
        rig.post(10, u"burst"_s);
        // Sequences 4 to 13 are the ten burst messages after the first three. With the day row the
        // model then holds 14 rows, and the single message that follows has sequence 14.
        for (int sequence = 4; sequence <= 13; ++sequence)
            rig.injectSequence(sequence);
        QTRY_COMPARE(model.count(), 14);
        for (int i = 0; i < model.count(); ++i)
            QVERIFY2(!arriving(i), qPrintable(QString::number(i)));
        rig.post(1, u"single"_s);
        rig.injectSequence(14);
        QTRY_COMPARE(model.count(), 15);
        QVERIFY(arriving(0));
        model.dispose();
    }

    // A burst into the chat on screen comes a few more rows each frame, in
    // order, so the list makes few rows at once and hands those that scroll
    // off to the next; nothing is held back for good. A model nobody shows
    // at a pace takes the burst whole.
    void aBurstComesAFewRowsAFrameWhenPaced_data() {
        QTest::addColumn<bool>("paced");
        QTest::newRow("paced") << true;
        QTest::newRow("whole") << false;
    }
    void aBurstComesAFewRowsAFrameWhenPaced() {
        QFETCH(bool, paced);
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore(false);
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(40)});
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Set before the timeline, so the pace is settled before a row arrives. The same burst
        // then runs through both cases with just this flag changed.
        model.setPacesArrivals(paced);
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.count(), 4);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        rig.post(40, u"burst"_s);
        for (int sequence = 4; sequence <= 43; ++sequence)
            rig.injectSequence(sequence);
        QTRY_COMPARE(model.count(), 44);
        QList<int> sizes;
        // Each insertion has to start at row 0, the newest end, so its last index plus one is its
        // size: rows 0 to 5 make 6.
        for (const auto &signal : inserted) {
            QCOMPARE(signal.at(1).toInt(), 0);
            sizes << signal.at(2).toInt() + 1;
        }
        if (paced) {
            // Forty rows must take at least three insertions, and the first brings six.
            QVERIFY2(sizes.size() > 2 && sizes.first() == 6,
                     qPrintable(QString::number(sizes.first())));
            // Portions may grow or stay equal but not shrink, so a long burst catches up. The last
            // one is exempt, since it holds whatever is left over.
            for (qsizetype i = 1; i < sizes.size(); ++i)
                QVERIFY(sizes[i] >= sizes[i - 1] || i == sizes.size() - 1);
        } else {
            // The braces make a list with the single value 40: the whole burst in one insertion.
            QCOMPARE(sizes, QList<int>{40});
        }
        // Splitting the burst must not change its order: row 0 shows burst39 and row 39 shows
        // burst0.
        for (int row = 0; row < 40; ++row)
            QCOMPARE(model.data(model.index(row), TranscriptModel::TextRole).toString(),
                     u"burst"_s + QString::number(39 - row));
        model.dispose();
    }

    // A row built again for an unchanged long text (another message
    // arriving under it, unfolding, a new text scale) keeps the text it
    // made: a text of nothing but mentions is parsed once, not per build.
    void aLongTextIsMadeOncePerContent() {
        TimelineRig rig;
        // "@Ann " is five characters, so the text has 100,000 of them and the loop below adds one
        // mention per five, 20,000 in all. Each range covers the four characters of "@Ann" and
        // leaves out the space: 0 to 4, 5 to 9 and so on.
        const QString text = u"@Ann "_s.repeated(20'000);
        Json mentions = Json::array();
        for (qsizetype at = 0; at < text.size(); at += 5)
            mentions.push_back(Json{{"userId", toStd(rig.me)}, {"start", at}, {"end", at + 4}});
        const std::string longId =
            rig.messages
                ->post(rigChat, rig.bob, text, std::nullopt,
                       Json{{"version", 1}, {"mentions", std::move(mentions)}})["id"]
                .get<std::string>();
        auto &store = rig.makeStore(false);
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(1)});
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.count(), 2);
        // Looks the row up by message id on each call, because the live message below moves the
        // long text from row 0 to row 1.
        const auto longTextNow = [&] {
            const int row = model.rowOf(fromStd(longId));
            return model.data(model.index(row), TranscriptModel::ContentRole)
                .toMap()
                .value(u"longText"_s)
                .value<LongTextHandle>()
                .text;
        };
        // Keeping this pointer for the whole test holds the first text alive, so a text made later
        // cannot get the same address and pass for it.
        const std::shared_ptr<const LongText> made = longTextNow();
        QVERIFY(made);
        QCOMPARE(made->mentions.size(), std::size_t(20'000));

        rig.post(1, u"live"_s);
        rig.injectSequence(2);
        QTRY_COMPARE(model.count(), 3);
        // Compares the pointers and not the contents: an equal text parsed a second time would
        // fail here. The same check follows unfolding and the new scale.
        QCOMPARE(longTextNow(), made);
        model.toggleExpanded(fromStd(longId));
        QVERIFY(model.isExpanded(fromStd(longId)));
        QCOMPARE(longTextNow(), made);
        model.setTextScale(1.5);
        QCOMPARE(longTextNow(), made);
    }

    // A row's content is made again when the view asks for it. Asked while
    // rows come in at both ends at once (the view makes delegates from
    // inside the insertion), it is still the content of the row asked for.
    void contentIsMadeForTheRowAskedFor() {
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore(false);
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(1)});
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.count(), 4);
        // Digs the drawn text out of the content map, to be compared with the text role of the
        // same row. The two must agree for whichever row was asked for.
        const auto runsText = [&](int row) {
            return model.data(model.index(row), TranscriptModel::ContentRole)
                .toMap()
                .value(u"runs"_s)
                .toMap()
                .value(u"text"_s)
                .toString();
        };
        const auto text = [&](int row) {
            return model.data(model.index(row), TranscriptModel::TextRole).toString();
        };
        // Stops before row 3, the day label, which has no message text to compare.
        for (int row = 0; row < 3; ++row)
            QCOMPARE(runsText(row), text(row));
        QCOMPARE(model.data(model.index(0), TranscriptModel::ContentRole)
                     .toMap()
                     .value(u"body"_s)
                     .toString(),
                 u"text"_s);

        QStringList mismatches;
        int asked = 0;
        // The handler runs directly inside the model's signal, while the update is still under
        // way. Reading the content at that moment is what a view does when it makes a delegate
        // during an insertion.
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex &, int first, int last) {
                    for (int row = first; row <= last; ++row) {
                        if (model.data(model.index(row), TranscriptModel::KindRole).toString() ==
                            u"day"_s)
                            continue;
                        ++asked;
                        if (runsText(row) != text(row))
                            mismatches << text(row) + u" showed "_s + runsText(row);
                    }
                });
        // Copies of the stored messages keep sender and creation time, so the two new ones need no
        // day row of their own: four rows become six. The changed sequences put one after the
        // newest and one, with 0, before the oldest.
        const Message newest = store.messages().back();
        Message newer = newest;
        newer.id = u"newer"_s;
        newer.sequence = *newest.sequence + 1;
        newer.content = MessageContent::text(u"newer text"_s);
        Message older = store.messages().front();
        older.id = u"older"_s;
        older.sequence = 0;
        older.content = MessageContent::text(u"older text"_s);
        TimelineStoreTestAccess::adopt(store, {newer, older});
        // Sent once, after both messages are in the store, so the model meets new rows at both
        // ends in the same update.
        Q_EMIT store.changed();
        QTRY_COMPARE(model.count(), 6);
        // Two texts were inserted and asked about. A higher count would mean that rows already
        // shown had been inserted again.
        QCOMPARE(asked, 2);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u"; "_s)));
        QCOMPARE(text(0), u"newer text"_s);
        // The older text sits at row 4, below the newer one and the three first texts, with the
        // day label under it at row 5.
        QCOMPARE(runsText(4), u"older text"_s);

        // Unfolding a text that the fold may cut changes nothing of the row
        // but its content: the row is still reported.
        Message foldable = newer;
        foldable.id = u"foldable"_s;
        foldable.sequence = *newer.sequence + 1;
        // Fifty times six characters makes 300: enough to be folded, yet not enough to be handled
        // as a long text, as the checks below show.
        foldable.content = MessageContent::text(u"слово "_s.repeated(50));
        TimelineStoreTestAccess::adopt(store, {foldable});
        Q_EMIT store.changed();
        QTRY_COMPARE(model.count(), 7);
        const auto content = [&] {
            return model.data(model.index(0), TranscriptModel::ContentRole).toMap();
        };
        QCOMPARE(content().value(u"body"_s).toString(), u"collapsedText"_s);
        QVERIFY(!content().contains(u"longText"_s));
        QVERIFY(!content().value(u"expanded"_s).toBool());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.toggleExpanded(u"foldable"_s);
        QVERIFY(content().value(u"expanded"_s).toBool());
        // Exactly one report, from row 0 to row 0: unfolding must reach the view without touching
        // the neighbours.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 0);
    }

    // New rows at the newest end while the oldest leave the window: one
    // insertion at the top, one removal at the bottom, and the rows between
    // keep their values without being reported again.
    void theWindowMovesWithoutRedrawingTheRowsBetween() {
        TimelineRig rig;
        // The store keeps at most six messages, so two live ones push out the two oldest, text0
        // and text1.
        rig.windowLimit = 6;
        const QStringList first = rig.post(6);
        auto &store = rig.makeStore(false);
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(40)});
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.count(), 7); // a day and six texts
        // A row's revision tells its delegate whether to ask again what the
        // row offers.
        const auto revisionOf = [&](int row) {
            return model.data(model.index(row), TranscriptModel::RevisionRole).toInt();
        };
        // Row 0 is text5 and row 1 is text4. After two arrivals they stand at rows 2 and 3, where
        // their revisions are compared again at the end.
        const int newestRevision = revisionOf(0);
        const int keptRevision = revisionOf(1);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        rig.post(2, u"live"_s);
        rig.injectSequence(7);
        rig.injectSequence(8);
        QTRY_COMPARE(model.data(model.index(0), TranscriptModel::TextRole).toString(), u"live1"_s);
        QCOMPARE(model.count(), 7);
        QCOMPARE(store.messages().size(), std::size_t(6));
        // Two live messages, yet a single insertion of rows 0 to 1: both have to reach the model
        // in one update.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 1);
        // The two oldest texts left; the day row stays at the bottom.
        QCOMPARE(removed.count(), 1);
        // Rows 4 and 5 are where text1 and text0 stood before the new rows came in. The removal is
        // thus reported ahead of the insertion; the other way round it would name rows 6 and 7.
        QCOMPARE(removed.at(0).at(1).toInt(), 4);
        QCOMPARE(removed.at(0).at(2).toInt(), 5);
        QCOMPARE(model.data(model.index(5), TranscriptModel::TextRole).toString(), u"text2"_s);
        QCOMPARE(model.data(model.index(6), TranscriptModel::KindRole).toString(), u"day"_s);
        // Only the former newest row changed (it got a neighbour below), and
        // the new oldest one (it lost the one above). A slow run may also see
        // the two new rows' arrival end: those are new rows, not ones between.
        for (const auto &signal : changed) {
            // The arguments of dataChanged are the first index, the last index and the roles. Row
            // 2 is text5, the former newest, and row 5 is text2, the new oldest. A report on any
            // other row fails unless it is the arrival mark alone on row 0 or 1.
            const int from = signal.at(0).toModelIndex().row();
            const int to = signal.at(1).toModelIndex().row();
            if (from == to && to <= 1 &&
                signal.at(2).value<QList<int>>() == QList<int>{TranscriptModel::ArrivingRole})
                continue;
            QVERIFY2((from == 2 && to == 2) || (from == 5 && to == 5),
                     qPrintable(u"rows %1 to %2 were reported"_s.arg(from).arg(to)));
        }
        // text4 moved from row 1 to row 3 with the same neighbours, so its revision stays. text5
        // got a newer neighbour, so its revision must differ.
        QCOMPARE(revisionOf(3), keptRevision);
        QVERIFY(revisionOf(2) != newestRevision);
        QVERIFY(revisionOf(0) != revisionOf(1));
    }

    // The peer's markers come with the history page and with live receipts;
    // rows already shown take the new receipt.
    void ownRowsFollowThePeersReceipts() {
        TimelineRig rig;
        const QString first = fromStd(rig.messages->post(rigChat, rig.me, u"первое"_s)["id"]);
        const QString second = fromStd(rig.messages->post(rigChat, rig.me, u"второе"_s)["id"]);
        // Set before the load, so this marker at sequence 1 can reach the store with the history
        // page. The first message then shows as read and the second, with sequence 2, is still
        // just sent.
        rig.messages->markSeen(rigChat, rig.bob, 1, true);
        auto &store = rig.makeStore(false);
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(40)});
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.phaseName(), u"ready"_s);
        const auto receipt = [&](const QString &id) {
            return model.data(model.index(model.rowOf(id)), TranscriptModel::ReceiptRole)
                .toString();
        };
        // Waits until the message has a row, so that the receipts below are read from rows that
        // exist.
        QTRY_VERIFY(model.rowOf(second) >= 0);
        QCOMPARE(receipt(first), u"read"_s);
        QCOMPARE(receipt(second), u"sent"_s);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Gives every frame an id of its own. Being static, it can be used in the lambda without a
        // capture.
        static int counter = 0;
        const auto frame = [&](const char *type, Json data) {
            return Json{{"id", "evt-receipt-row-" + std::to_string(++counter)},
                        {"type", type},
                        {"version", 1},
                        {"sequence", rig.position().value_or(0) + 1},
                        {"data", std::move(data)},
                        {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}}};
        };
        // The marker names the last sequence it covers, so 2 takes in the second message.
        // Delivered comes before read, so both steps are seen on a row that is already shown.
        rig.inject(frame(
            "receipt.delivered",
            {{"visibility", "direct"}, {"userId", toStd(rig.bob)}, {"lastDeliveredSequence", 2}}));
        QTRY_COMPARE(receipt(second), u"delivered"_s);
        QVERIFY(!changed.isEmpty());
        rig.inject(
            frame("receipt.read",
                  {{"visibility", "direct"}, {"userId", toStd(rig.bob)}, {"lastReadSequence", 2}}));
        QTRY_COMPARE(receipt(second), u"read"_s);
        model.dispose();
    }

    void olderPagesNeverAnimateAndSelectionMarksRows() {
        TimelineRig rig;
        // Eighty messages are more than the first load brings in, which the check of hasOlder()
        // confirms. Without a remainder, loadOlder() would have nothing to add.
        rig.post(80);
        auto &store = rig.makeStore(false);
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(240)});
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.phaseName(), u"ready"_s);
        const int before = model.count();
        QVERIFY(model.hasOlder());
        awaitTask(store.loadOlder());
        QTRY_VERIFY(model.count() > before);
        for (int i = 0; i < model.count(); ++i)
            QVERIFY(!model.data(model.index(i), TranscriptModel::ArrivingRole).toBool());

        MessageSelection selection;
        model.setSelection(&selection);
        // The store lists its newest message last and the model shows it at row 0, so the selected
        // message is the one at row 0.
        selection.start(store.messages().back());
        QVERIFY(model.data(model.index(0), TranscriptModel::SelectedRole).toBool());
        QCOMPARE(model.data(model.index(0), TranscriptModel::FrameRole).toMap()[u"border"_s],
                 QVariant(u"selected"_s));
        // The delegate reads its frame by key: every row's key names its own
        // frame (the selected one another than its neighbour's), and rows
        // without a bubble name none.
        const auto frameKeyAt = [&](int row) {
            return model.data(model.index(row), TranscriptModel::FrameKeyRole).toInt();
        };
        QVERIFY(frameKeyAt(0) != frameKeyAt(1));
        for (int i = 0; i < model.count(); ++i) {
            const bool day = model.data(model.index(i), TranscriptModel::KindRole) == u"day"_s;
            // A negative key stands for a row without a bubble, here the day labels. The next
            // check covers those rows too: frameOf() must answer a negative key with the same map
            // as the row's own frame role.
            QCOMPARE(frameKeyAt(i) < 0, day);
            QCOMPARE(model.frameOf(frameKeyAt(i)),
                     model.data(model.index(i), TranscriptModel::FrameRole).toMap());
        }
        model.setHighlightedId(store.messages().back().id);
        QCOMPARE(model.rowOf(store.messages().back().id), 0);
        // The selection was declared after the model and so is destroyed before it. Disposing here
        // happens while the object handed to the model still exists.
        model.dispose();
    }

    void rowsCarryTheThreadStartedFromTheMessage() {
        TimelineRig rig;
        rig.post(2);
        auto &store = rig.makeStore(false);
        TranscriptModel model({systemNow, moscow, std::chrono::milliseconds(40)});
        model.setTimeline(&store);
        awaitTask(store.load());
        QTRY_COMPARE(model.count(), 3);
        // A copy, not a reference: the store's list changes below, and the same message is needed
        // again for the second thread.
        Message root = store.messages().front();
        MessageThread thread;
        thread.id = u"t1"_s;
        thread.title = u"План"_s;
        thread.replyCount = 4;
        thread.lastReplyAt = at(u"2026-03-05T10:00:00Z"_s);
        thread.lastAuthors = {u"u1"_s, u"u2"_s};
        thread.archived = true;
        TimelineStoreTestAccess::adopt(store, {root.withThread(thread)});
        model.setTextScale(1.1); // rebuilds the rows from the store

        const QVariantMap chip =
            model.data(model.index(model.rowOf(root.id)), TranscriptModel::ThreadRole).toMap();
        QCOMPARE(chip[u"id"_s].toString(), u"t1"_s);
        QCOMPARE(chip[u"title"_s].toString(), u"План"_s);
        QCOMPARE(chip[u"replyCount"_s].toLongLong(), 4);
        // The time of the last reply is handed out as milliseconds since the epoch, so it is
        // compared with the same instant built from a UTC date.
        QCOMPARE(chip[u"lastReplyAt"_s].toLongLong(),
                 QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(chip[u"lastAuthors"_s].toStringList(), (QStringList{u"u1"_s, u"u2"_s}));
        QCOMPARE(chip[u"archived"_s].toBool(), true);
        // The row names its thread plainly and asks for the map by its message.
        QCOMPARE(
            model.data(model.index(model.rowOf(root.id)), TranscriptModel::ThreadIdRole).toString(),
            u"t1"_s);
        QCOMPARE(model.threadOf(root.id), chip);
        QVERIFY(model.threadOf(u"no-such-message"_s).isEmpty());

        // No thread, or no reply yet: an empty summary, and 0 for the last reply.
        const QString other = store.messages().back().id;
        QVERIFY(model.data(model.index(model.rowOf(other)), TranscriptModel::ThreadRole)
                    .toMap()
                    .isEmpty());
        QCOMPARE(
            model.data(model.index(model.rowOf(other)), TranscriptModel::ThreadIdRole).toString(),
            QString());
        QVERIFY(model.threadOf(other).isEmpty());
        // Clears the reply time and count on the same thread value, leaving its id and title. The
        // thread still exists, so the map is filled and the missing time has to come out as 0.
        thread.lastReplyAt.reset();
        thread.replyCount = 0;
        Message fresh = root.withThread(thread);
        // The next revision makes this a later state of the message than the one adopted before.
        fresh.revision = root.revision + 1;
        TimelineStoreTestAccess::adopt(store, {fresh});
        // Differs from the 1.1 set before, so it is a real change of scale and builds the rows
        // again.
        model.setTextScale(1.0);
        QCOMPARE(model.data(model.index(model.rowOf(root.id)), TranscriptModel::ThreadRole)
                     .toMap()[u"lastReplyAt"_s]
                     .toLongLong(),
                 0);
        // The map asked for by message follows the row's new values.
        QCOMPARE(model.threadOf(root.id)[u"lastReplyAt"_s].toLongLong(), 0);
        model.dispose();
    }
};

// Starts the tests with an event loop, which the waits depend on, but without a GUI application.
// The moc include after it is needed because the test class with its Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestTranscript)
#include "test_transcript.moc"
