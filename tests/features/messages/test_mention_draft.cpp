/*
 * Checks how a draft message finds the name being typed after an "@", turns a pick into a mention,
 * and gathers the people to offer for it. The draft tests change a DraftText and then read back
 * what the MentionDraft attached to it made of the change: the open query, the ranges of the
 * chosen mentions, and the spans that go out with the message. The candidate tests drive a
 * MentionCandidatesStore, whose member pages are held back by hand, so loading, failure and
 * disposal can be checked between request and answer. Ranges and queries are compared as short
 * strings, with ranges counted from the "@" and their end exclusive.
 */
#include "core/async.h"
#include "features/messages/data/draft_text.h"
#include "features/messages/presentation/mention_candidates_store.h"
#include "features/messages/presentation/mention_draft.h"
#include "support/await_task.h"

#include <QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// "start:query", or "none".
QString describe(const std::optional<MentionQuery> &query) {
    return query ? u"%1:%2"_s.arg(query->start).arg(query->query) : u"none"_s;
}

// Gives "u1 3..7 Bob" for a mention in "hi @Bob ": the range covers the "@" at 3 and ends one past
// the last letter, while the name is kept without its "@". The name is filled in last, so a
// percent sign in it cannot be taken for a place marker.
QStringList describe(const QList<DraftMention> &mentions) {
    QStringList out;
    for (const DraftMention &m : mentions)
        out << u"%1 %2..%3 %4"_s.arg(m.userId).arg(m.start).arg(m.end).arg(m.displayName);
    return out;
}

// Same format as for the draft's own mentions, so the ranges before and after sending can be
// checked against the same strings.
QStringList describe(const std::vector<MentionSpan> &spans) {
    QStringList out;
    for (const MentionSpan &s : spans)
        out << u"%1 %2..%3 %4"_s.arg(s.userId).arg(s.start).arg(s.end).arg(s.displayName);
    return out;
}

// Text and cursor arrive in one call, with an empty selection. The draft is handed only the new
// whole text, so the mentions that shift or drop in these tests do so without being told where the
// edit was.
void typeAt(DraftText &text, const QString &value, int cursor = -1) {
    const int at = cursor < 0 ? int(value.size()) : cursor;
    text.setValue(value, at, at);
}

// A draft "hi @Bob " with Bob chosen, the cursor at its end.
struct PickedFixture {
    // Must stay ahead of the draft: members are built in this order and destroyed in reverse, so
    // the text exists for as long as the draft that points to it.
    DraftText text;
    MentionDraft draft{&text};
    PickedFixture() {
        typeAt(text, u"hi @Bo"_s);
        // Replaces the open query "@Bo" at 3 with "@Bob ", which leaves the mention at 3..7 and
        // the cursor at 8.
        draft.pick(u"Bob"_s, u"u1"_s);
    }
};

ChatMember member(const QString &id, const QString &name) {
    ChatMember m;
    m.userId = id;
    m.displayName = name;
    return m;
}

// Member pages the test answers by hand, in request order.
struct RosterGate {
    // One entry for each call that reached the loader, so its size shows whether the store asked
    // at all. An empty cursor stands for the first page.
    QList<std::optional<QString>> cursors;
    std::vector<std::shared_ptr<QPromise<std::optional<ChatMemberPage>>>> pending;

    // The returned function keeps a pointer to this gate, so the gate has to outlive the store's
    // loading. The tests declare it before the store for that.
    MentionCandidatesStore::LoadPage loader() {
        return [this](std::optional<QString> cursor) { return load(std::move(cursor)); };
    }
    // A QCoro task runs at once up to its first real wait, so the cursor and the promise are
    // already recorded when the store's call returns. That is why tests can count cursors without
    // running the event loop.
    QCoro::Task<ChatMemberPage> load(std::optional<QString> cursor) {
        cursors.append(cursor);
        auto promise = std::make_shared<QPromise<std::optional<ChatMemberPage>>>();
        promise->start();
        pending.push_back(promise);
        QFuture<std::optional<ChatMemberPage>> future = promise->future();
        co_await future;
        const std::optional<ChatMemberPage> page = future.result();
        // An answer without a page becomes an exception here, which is how a test makes a request
        // fail.
        if (!page)
            throw std::runtime_error("members unavailable");
        co_return *page;
    }
    // Answers the oldest waiting request; no value means failure. Events are processed before
    // returning so that the waiting load can resume and the caller can check the store on its next
    // line. A failed check in here leaves only this helper, not the test that called it.
    void answer(std::optional<ChatMemberPage> page) {
        QVERIFY(!pending.empty());
        auto promise = pending.front();
        pending.erase(pending.begin());
        promise->addResult(std::move(page));
        promise->finish();
        QCoreApplication::processEvents();
    }
};

QStringList names(const QList<MentionCandidate> &candidates) {
    QStringList out;
    for (const MentionCandidate &c : candidates)
        out << c.displayName;
    return out;
}

} // namespace

// Holds no fields: each test builds what it needs, so none depends on another having run before
// it.
class TestMentionDraft : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An "@" opens a query at the start of the text, after whitespace or after an opening bracket,
    // but not after a letter, digit or full stop. The expected start is the place of the "@"
    // itself, and the query is what stands between it and the cursor.
    void queryAtCursor_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor"); // -1: at the end
        QTest::addColumn<QString>("query");
        QTest::newRow("at the start") << u"@an"_s << -1 << u"0:an"_s;
        QTest::newRow("after a blank") << u"hi @an"_s << -1 << u"3:an"_s;
        QTest::newRow("after a tab") << u"hi\t@an"_s << -1 << u"3:an"_s;
        QTest::newRow("after a line feed") << u"hi\n@an"_s << -1 << u"3:an"_s;
        QTest::newRow("after (") << u"(@an"_s << -1 << u"1:an"_s;
        QTest::newRow("after [") << u"[@an"_s << -1 << u"1:an"_s;
        QTest::newRow("after {") << u"{@an"_s << -1 << u"1:an"_s;
        QTest::newRow("after a letter") << u"mail@an"_s << -1 << u"none"_s;
        QTest::newRow("after a digit") << u"1@an"_s << -1 << u"none"_s;
        QTest::newRow("after a full stop") << u"a.@an"_s << -1 << u"none"_s;
        QTest::newRow("bare @") << u"hi @"_s << -1 << u"3:"_s;
        QTest::newRow("blanks stay in the query") << u"@anna  maria"_s << -1 << u"0:anna  maria"_s;
        QTest::newRow("line feed in between") << u"@an\nna"_s << -1 << u"none"_s;
        // Only the text left of the cursor counts: with the cursor at 3, "na" is not part of the
        // query.
        QTest::newRow("cursor inside the word") << u"@anna"_s << 3 << u"0:an"_s;
        QTest::newRow("cursor before the @") << u"x @anna"_s << 2 << u"none"_s;
        // The longest query still accepted: 100 characters after the "@", cursor at 101. One more,
        // in the next row, closes it.
        QTest::newRow("cursor 101 after @")
            << u"@"_s + QString(100, u'a') << -1 << u"0:"_s + QString(100, u'a');
        QTest::newRow("cursor 102 after @") << u"@"_s + QString(101, u'a') << -1 << u"none"_s;
        // The "@" nearest to the cursor is at 5, right after a letter, so it opens nothing. The
        // search does not fall back to the one at 0, which would have qualified.
        QTest::newRow("the nearest @ decides") << u"@an b@x"_s << -1 << u"none"_s;
    }
    void queryAtCursor() {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, query);
        DraftText controller;
        MentionDraft draft(&controller);
        typeAt(controller, text, cursor);
        QCOMPARE(describe(draft.query()), query);
        draft.dispose();
    }

    void selectionOrChosenMentionOpensNothing() {
        PickedFixture f;
        QCOMPARE(f.text.text(), u"hi @Bob "_s);
        // A range is selected here, not a cursor placed, and a query needs a cursor.
        f.text.setSelection(3, 7);
        QCOMPARE(describe(f.draft.query()), u"none"_s);
        // Right after the chosen mention's "@".
        f.text.setSelection(4, 4);
        QCOMPARE(describe(f.draft.query()), u"none"_s);
        // The end of the chosen mention, before its blank. Were it plain text, "@Bob" would read
        // as the query "3:Bob" here.
        f.text.setSelection(7, 7);
        QCOMPARE(describe(f.draft.query()), u"none"_s);
        f.draft.dispose();
    }

    void pickInsertsTheNameAndClosesTheQuery() {
        DraftText text;
        MentionDraft draft(&text);
        typeAt(text, u"ping @an tail"_s, 8);
        QCOMPARE(describe(draft.query()), u"5:an"_s);
        // Attached only after the query has opened, so the count covers the picks alone.
        QSignalSpy changed(&draft, &MentionDraft::changed);

        draft.pick(u"   "_s, u"u0"_s); // a blank name does nothing
        QCOMPARE(text.text(), u"ping @an tail"_s);
        QCOMPARE(changed.count(), 0);

        // The name is trimmed and each run of whitespace in it, line feeds included, becomes one
        // blank.
        draft.pick(u"  Anna \n  Maria  Petrova "_s, u"u1"_s);
        // Only "@an", 5..8, is replaced, and the pick adds a blank of its own. The blank that
        // stood before "tail" stays, so there are two, and the cursor at 25 lies between them.
        QCOMPARE(text.text(), u"ping @Anna Maria Petrova  tail"_s);
        QCOMPARE(text.selectionStart(), 25);
        QCOMPARE(text.selectionEnd(), 25);
        QCOMPARE(describe(draft.mentions()), QStringList{u"u1 5..24 Anna Maria Petrova"_s});
        QCOMPARE(describe(draft.query()), u"none"_s);
        // Text, cursor, mentions and query all change in one pick, yet listeners hear of it once.
        QCOMPARE(changed.count(), 1);

        // Without a query a pick does nothing.
        draft.pick(u"Boris"_s, u"u2"_s);
        QCOMPARE(draft.mentions().size(), 1);
        draft.dispose();
    }

    void pickBeforeAChosenMentionKeepsBothInOrder() {
        PickedFixture f;
        // Typing "@an " in front adds four characters, so Bob moves from 3..7 to 7..11.
        typeAt(f.text, u"@an hi @Bob "_s, 3);
        QCOMPARE(describe(f.draft.query()), u"0:an"_s);
        QCOMPARE(describe(f.draft.mentions()), QStringList{u"u1 7..11 Bob"_s});
        f.draft.pick(u"Anna"_s, u"u2"_s);
        QCOMPARE(f.text.text(), u"@Anna  hi @Bob "_s);
        // "@an" gives way to "@Anna ", three characters longer, so Bob moves on to 10..14. The
        // list follows the order in the text, not the order of picking: Anna was chosen second and
        // comes first.
        QCOMPARE(describe(f.draft.mentions()),
                 (QStringList{u"u2 0..5 Anna"_s, u"u1 10..14 Bob"_s}));
        QCOMPARE(describe(f.draft.spansForSend()),
                 (QStringList{u"u2 0..5 Anna"_s, u"u1 10..14 Bob"_s}));
        f.draft.dispose();
    }

    // A chosen name is someone else's text: an "@" inside it never opens a
    // query, wherever the cursor stands, so a second pick cannot overlap it.
    void aChosenNameIsNeverSearchedAgain_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("cursor"); // in "hi @" + name + " "; -1: at the end
        QTest::addColumn<QString>("query");
        QTest::newRow("name ending in \" @\"") << u"Anna @"_s << -1 << u"none"_s;
        QTest::newRow("\" @\" in the middle, cursor at the end")
            << u"Anna @Maria"_s << -1 << u"none"_s;
        // Cursor 11 is just after the "M" of "hi @Anna @Maria ". The inner "@" at 9 follows a
        // blank and would open the query "M" if it were not part of a chosen name.
        QTest::newRow("\" @\" in the middle, cursor inside") << u"Anna @Maria"_s << 11 << u"none"_s;
        QTest::newRow("\" @\" in the middle, cursor at the name's end")
            << u"Anna @Maria"_s << 15 << u"none"_s;
        QTest::newRow("only @ signs") << u"@ @ @"_s << -1 << u"none"_s;
        QTest::newRow("\"(@\" in the name") << u"Anna (@x"_s << -1 << u"none"_s;
    }
    void aChosenNameIsNeverSearchedAgain() {
        QFETCH(QString, name);
        QFETCH(int, cursor);
        QFETCH(QString, query);
        DraftText text;
        MentionDraft draft(&text);
        typeAt(text, u"hi @an"_s);
        draft.pick(name, u"u1"_s);
        const QString picked = u"hi @"_s + name + u' ';
        QCOMPARE(text.text(), picked);
        // After the pick the cursor already stands at the end. Moving it to the front first makes
        // the next call a real cursor move in the rows that use the end.
        typeAt(text, picked, 0);
        typeAt(text, picked, cursor);
        QCOMPARE(describe(draft.query()), query);

        // A new "@" after the name opens a query of its own; both go out.
        typeAt(text, picked + u"@bo"_s);
        QCOMPARE(describe(draft.query()), u"%1:bo"_s.arg(picked.size()));
        draft.pick(u"Boris"_s, u"u2"_s);
        QCOMPARE(text.text(), picked + u"@Boris "_s);
        // The 4 is the length of "hi @". For the name "Anna @" the first mention ends at 10; after
        // its blank, "@Boris" takes 11..17, which is the end plus 1 and plus 7 below.
        const qsizetype end = 4 + name.size();
        QCOMPARE(describe(draft.spansForSend()),
                 (QStringList{u"u1 3..%1 %2"_s.arg(end).arg(name),
                              u"u2 %1..%2 Boris"_s.arg(end + 1).arg(end + 7)}));
        draft.dispose();
    }

    // A mention lives on while the edit stays outside its range, touching its edge included, and
    // shifts by what was added or removed before it. An edit within the range drops it.
    void editsAroundAMention_data() {
        QTest::addColumn<QString>("edited"); // from "hi @Bob "
        QTest::addColumn<QStringList>("mentions");
        QTest::addColumn<QString>("query"); // the cursor at the end
        QTest::newRow("typed before")
            << u"oh hi @Bob "_s << QStringList{u"u1 6..10 Bob"_s} << u"none"_s;
        // The "@" is free again: the word reopens as a query.
        QTest::newRow("typed inside") << u"hi @Boxb "_s << QStringList{} << u"3:Boxb "_s;
        QTest::newRow("typed right after")
            << u"hi @Bobby "_s << QStringList{u"u1 3..7 Bob"_s} << u"none"_s;
        QTest::newRow("typed after the blank")
            << u"hi @Bob, ok"_s << QStringList{u"u1 3..7 Bob"_s} << u"none"_s;
        QTest::newRow("@ deleted") << u"hi Bob "_s << QStringList{} << u"none"_s;
        // What stands before the "@" matters only for opening a query. A mention already chosen
        // stays, one place further left, though a letter now precedes it.
        QTest::newRow("blank before deleted")
            << u"hi@Bob "_s << QStringList{u"u1 2..6 Bob"_s} << u"none"_s;
        QTest::newRow("all replaced") << u"x"_s << QStringList{} << u"none"_s;
    }
    void editsAroundAMention() {
        QFETCH(QString, edited);
        QFETCH(QStringList, mentions);
        QFETCH(QString, query);
        PickedFixture f;
        // Created after the fixture's own typing and pick, so only the edit under test is counted.
        QSignalSpy changed(&f.draft, &MentionDraft::changed);
        typeAt(f.text, edited);
        QCOMPARE(describe(f.draft.mentions()), mentions);
        QCOMPARE(describe(f.draft.query()), query);
        // A shift or drop of mentions alone is no news to listeners.
        QCOMPARE(changed.count(), query == u"none"_s ? 0 : 1);
        f.draft.dispose();
    }

    // Spans are counted in the text without its outer blanks, and a mention goes out only if its
    // range lies within that text and still reads "@" and its name.
    void spansForSend_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<DraftMention>>("mentions");
        QTest::addColumn<QStringList>("spans");
        const QList<DraftMention> bob{{u"u1"_s, 3, 7, u"Bob"_s}};
        QTest::newRow("plain") << u"hi @Bob "_s << bob << QStringList{u"u1 3..7 Bob"_s};
        // Three leading characters are trimmed away, so 3..7 becomes 0..4.
        QTest::newRow("leading blanks shift")
            << u"  \n@Bob"_s << QList<DraftMention>{{u"u1"_s, 3, 7, u"Bob"_s}}
            << QStringList{u"u1 0..4 Bob"_s};
        QTest::newRow("text no longer reads the name") << u"hi @Rob "_s << bob << QStringList{};
        // The text is 6 long while the mention ends at 7. It has to be left out without reading
        // past the end.
        QTest::newRow("beyond the trimmed text") << u"hi @Bo"_s << bob << QStringList{};
        QTest::newRow("before the trimmed text")
            << u"   x"_s << QList<DraftMention>{{u"u1"_s, 0, 2, u"B"_s}} << QStringList{};
    }
    void spansForSend() {
        QFETCH(QString, text);
        QFETCH(QList<DraftMention>, mentions);
        QFETCH(QStringList, spans);
        DraftText controller;
        // Set before the draft exists; otherwise this would count as an edit and could shift or
        // drop the given mentions.
        controller.setText(text);
        MentionDraft draft(&controller, mentions);
        QCOMPARE(describe(draft.spansForSend()), spans);
        draft.dispose();
    }

    // Sixty mentions of three characters each, blank included, so number i starts at 3 * i. The
    // first fifty are sent, u0 to u49, and the rest are left out while the text itself still holds
    // their names.
    void atMostFiftySpansGoOut() {
        QString text;
        QList<DraftMention> mentions;
        for (int i = 0; i < 60; ++i) {
            const qsizetype start = text.size();
            text += u"@A "_s;
            mentions.append(DraftMention{u"u%1"_s.arg(i), start, start + 2, u"A"_s});
        }
        DraftText controller;
        controller.setText(text);
        MentionDraft draft(&controller, mentions);
        const auto spans = draft.spansForSend();
        QCOMPARE(spans.size(), size_t(50));
        QCOMPARE(spans.back().userId, u"u49"_s);
        draft.dispose();
    }

    void notifiesOnlyOnRealChanges() {
        DraftText text;
        MentionDraft draft(&text);
        QSignalSpy changed(&draft, &MentionDraft::changed);
        // With no query and no mentions, each of these three calls has nothing to change and must
        // stay silent.
        draft.dismissQuery();
        draft.clearMentions();
        draft.restoreMentions({});
        QCOMPARE(changed.count(), 0);

        typeAt(text, u"@a"_s);
        typeAt(text, u"@a"_s, 2); // same query again
        QCOMPARE(changed.count(), 1);
        draft.dismissQuery();
        QCOMPARE(changed.count(), 2);
        QVERIFY(!draft.hasQuery());

        // Putting mentions back is announced even with no query open, unlike the clearing that
        // follows.
        draft.restoreMentions({{u"u1"_s, 0, 2, u"a"_s}});
        QCOMPARE(changed.count(), 3);
        draft.clearMentions(); // no query open: emptied silently
        QCOMPARE(draft.mentions().size(), 0);
        QCOMPARE(changed.count(), 3);

        // Disposal cuts the draft off from its text: the "@b" typed next would otherwise open a
        // query and signal.
        draft.dispose();
        typeAt(text, u"@b"_s);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(describe(draft.query()), u"none"_s);
    }

    // Ranges, ids and names are taken over unchanged and in the same order.
    void seedFromKeepsStoredSpans() {
        const std::vector<MentionSpan> stored{{u"u1"_s, 0, 4, u"Bob"_s},
                                              {u"u2"_s, 5, 10, u"Anna"_s}};
        QCOMPARE(describe(MentionDraft::seedFrom(stored)),
                 (QStringList{u"u1 0..4 Bob"_s, u"u2 5..10 Anna"_s}));
    }

    // Candidates.

    void initials_data() {
        // Two words give the first character of each, and further words are ignored; a single word
        // gives its first two characters. The result is upper-cased, and a name with nothing
        // usable in it gives "@". A character is what a reader sees as one: the thumb with its
        // skin tone takes four UTF-16 units but counts once.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("only blanks") << u"   "_s << u"@"_s;
        QTest::newRow("only separators") << u"@._-"_s << u"@"_s;
        QTest::newRow("one word") << u"anna"_s << u"AN"_s;
        QTest::newRow("joined by a point") << u"dev.team"_s << u"DT"_s;
        QTest::newRow("several blanks") << u"  maria   ivanova petrova"_s << u"MI"_s;
        QTest::newRow("Cyrillic") << u"ёжик"_s << u"ЁЖ"_s;
        QTest::newRow("emoji with a skin tone is one character")
            << u"\U0001F44D\U0001F3FDbob"_s << u"\U0001F44D\U0001F3FDB"_s;
        QTest::newRow("combining accent stays with its letter")
            << u"e\u0301lise"_s << u"E\u0301L"_s;
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        const MentionCandidate candidate{u"u"_s, name, std::nullopt};
        QCOMPARE(candidate.initials(), initials);
    }

    void rosterPagesSkipRepeatsAndNamelessMembers() {
        RosterGate gate;
        auto store = MentionCandidatesStore::roster(gate.loader());
        QSignalSpy changed(store.get(), &MentionCandidatesStore::changed);
        // Started without waiting for it, since the page comes only when the gate answers. The
        // load is then held open, which lets the checks below see the loading state.
        fireAndForget(store->ensureLoaded(), u"test"_s);
        QVERIFY(store->loading());
        QCOMPARE(changed.count(), 1);
        fireAndForget(store->loadMore(), u"test"_s); // one page at a time
        QCOMPARE(gate.cursors.size(), 1);

        // Of three members only Anna is kept: one has no name and one repeats her id. The cursor
        // "c2" means there is more, so the store is not exhausted.
        gate.answer(ChatMemberPage{
            {member(u"a"_s, u"Anna"_s), member(u"x"_s, QString()), member(u"a"_s, u"Anna again"_s)},
            u"c2"_s});
        QVERIFY(!store->loading());
        QVERIFY(!store->exhausted());
        QCOMPARE(changed.count(), 2);
        // A member once seen nameless stays out even with a name later.
        fireAndForget(store->loadMore(), u"test"_s);
        gate.answer(ChatMemberPage{{member(u"x"_s, u"Xenia"_s), member(u"b"_s, u"Boris Anin"_s)},
                                   std::nullopt});
        QCOMPARE(gate.cursors, (QList<std::optional<QString>>{std::nullopt, u"c2"_s}));
        QCOMPARE(names(store->candidates()), (QStringList{u"Anna"_s, u"Boris Anin"_s}));
        QVERIFY(store->exhausted());

        QCOMPARE(names(store->matches(u"  "_s)), (QStringList{u"Anna"_s, u"Boris Anin"_s}));
        // The query is trimmed and compared without regard to case, and it may match a later word:
        // "an" finds "Boris Anin" through the surname.
        QCOMPARE(names(store->matches(u" AN "_s)), (QStringList{u"Anna"_s, u"Boris Anin"_s}));
        QCOMPARE(names(store->matches(u"bo"_s)), QStringList{u"Boris Anin"_s});
        QCOMPARE(names(store->matches(u"zz"_s)), QStringList{});

        fireAndForget(store->loadMore(), u"test"_s); // exhausted: no request
        fireAndForget(store->ensureLoaded(), u"test"_s);
        QCOMPARE(gate.cursors.size(), 2);
        store->dispose();
    }

    // Follows one store through a failed page and its retry. The number of requests shows when the
    // store asks by itself, and the last cursor shows that the failed page is the one asked for
    // again.
    void failedPageIsNotAskedAgainUntilTheQueryChanges() {
        RosterGate gate;
        auto store = MentionCandidatesStore::roster(gate.loader());
        fireAndForget(store->ensureLoaded(), u"test"_s);
        gate.answer(ChatMemberPage{{member(u"a"_s, u"Anna"_s)}, u"c2"_s});

        store->wantMoreFor(u"an"_s); // one match: the next page
        QCOMPARE(gate.cursors.size(), 2);
        store->wantMoreFor(u"an"_s); // still loading
        QCOMPARE(gate.cursors.size(), 2);
        // The request for "c2" fails. Loading ends, Anna stays, and the cursor is not moved on.
        gate.answer(std::nullopt);
        QVERIFY(!store->loading());
        QCOMPARE(names(store->candidates()), QStringList{u"Anna"_s});

        store->wantMoreFor(u"an"_s); // the panel rebuilds: not asked again
        QCOMPARE(gate.cursors.size(), 2);
        store->wantMoreFor(u"ann"_s); // the text changed: asked, same cursor
        QCOMPARE(gate.cursors.size(), 3);
        QCOMPARE(gate.cursors.last(), std::optional<QString>(u"c2"_s));
        // With Anna these make five matches for "ann", since Joanna and Hanna contain it in the
        // middle.
        gate.answer(ChatMemberPage{{member(u"b"_s, u"Anny"_s), member(u"c"_s, u"Annika"_s),
                                    member(u"d"_s, u"Joanna"_s), member(u"e"_s, u"Hanna"_s)},
                                   u"c3"_s});
        store->wantMoreFor(u"ann"_s); // five matches: enough
        QCOMPARE(gate.cursors.size(), 3);
        // Only Annika matches "anni", so the store goes on to the page at "c3".
        store->wantMoreFor(u"anni"_s);
        QCOMPARE(gate.cursors.size(), 4);
        store->dispose();
        // This page arrives after disposal and is dropped: Annie would have been the sixth
        // candidate.
        gate.answer(ChatMemberPage{{member(u"f"_s, u"Annie"_s)}, std::nullopt});
        QCOMPARE(store->candidates().size(), 5);
    }

    void disposedStoreDropsALatePage() {
        RosterGate gate;
        auto store = MentionCandidatesStore::roster(gate.loader());
        fireAndForget(store->ensureLoaded(), u"test"_s);
        // Attached once loading has begun, so the signal for its start is not counted and the
        // expected number is zero.
        QSignalSpy changed(store.get(), &MentionCandidatesStore::changed);
        store->dispose();
        gate.answer(ChatMemberPage{{member(u"a"_s, u"Anna"_s)}, std::nullopt});
        QCOMPARE(store->candidates().size(), 0);
        QCOMPARE(changed.count(), 0);
    }

    // The loader holds references to these three variables, so changing them between calls decides
    // what the next lookup returns, and they must be declared before the store. No colleague and a
    // failure both leave the store ready to ask again; once one is found it asks no more.
    void directChatAsksForTheColleagueUntilFound() {
        int asked = 0;
        std::optional<WorkspaceUser> found;
        bool fail = false;
        auto store =
            MentionCandidatesStore::direct([&]() -> QCoro::Task<std::optional<WorkspaceUser>> {
                ++asked;
                if (fail)
                    throw std::runtime_error("directory down");
                co_return found;
            });
        QSignalSpy changed(store.get(), &MentionCandidatesStore::changed);
        test::awaitTask(store->ensureLoaded());
        QCOMPARE(asked, 1);
        QCOMPARE(store->candidates().size(), 0);
        QVERIFY(!store->exhausted());
        QCOMPARE(changed.count(), 1);

        fail = true;
        // Here the lookup's exception reaches whoever awaits the load, but loading has ended and
        // listeners were told once more.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::awaitTask(store->ensureLoaded()));
        QVERIFY(!store->loading());
        QCOMPARE(changed.count(), 2);

        fail = false;
        found = WorkspaceUser::fromJson(Json{{"id", "u9"},
                                             {"displayName", " Vera Lis "},
                                             {"avatarUrl", "https://cdn.example.com/v.png"}});
        test::awaitTask(store->ensureLoaded());
        QCOMPARE(asked, 3);
        // The blanks around the stored name are trimmed before it becomes a candidate.
        QCOMPARE(store->candidates(),
                 (QList<MentionCandidate>{
                     {u"u9"_s, u"Vera Lis"_s, u"https://cdn.example.com/v.png"_s}}));
        QVERIFY(store->exhausted());
        test::awaitTask(store->ensureLoaded());
        QCOMPARE(asked, 3);
        store->wantMoreFor(QString()); // no pages in a direct chat
        store->dispose();
    }
};

// Provides the application object that the event processing in the gate relies on.
QTEST_MAIN(TestMentionDraft)
#include "test_mention_draft.moc"
