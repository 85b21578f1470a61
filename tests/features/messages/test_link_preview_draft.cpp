/*
 * Checks a link preview draft from the first keystroke to disposal, with time and network both in
 * the test's hands. A text change starts a 500 ms debounce; once the timers pass it, the draft
 * calls the gate, which records the address and suspends until the test answers, and the strip is
 * then read back. Cards stay fresh for 300 s by the clock while refreshes run on the timers, so
 * tests move the two together or the clock alone. What a Rig test leaves unanswered is failed
 * after its draft is disposed.
 */
#include "../push/manual_timers.h"
#include "features/messages/data/draft_text.h"
#include "features/messages/presentation/link_preview_draft.h"
#include "support/manual_clock.h"

#include <QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

LinkPreviewMetadata card(const QString &url, const QString &title, const QString &description = {},
                         const QString &site = {}) {
    LinkPreviewMetadata metadata;
    metadata.url = QUrl(url);
    metadata.title = title;
    metadata.description = description;
    metadata.siteName = site;
    return metadata;
}

// Preview requests the test answers by hand; an answer of none fails the
// request.
struct FetchGate {
    // The promise is shared: the suspended load() holds it as a local and this entry holds it for
    // answer(), so either may let go first.
    struct Pending {
        QString url;
        std::shared_ptr<QPromise<std::optional<LinkPreviewMetadata>>> promise;
    };
    QStringList requested;
    std::vector<Pending> pending;

    LinkPreviewDraft::Fetch fetch() {
        return [this](QUrl url) { return load(std::move(url)); };
    }
    // A QCoro task starts running at once, so the request is recorded before the caller gets the
    // task back. Tests can therefore check requested right after the keystroke or timer that
    // caused it.
    QCoro::Task<std::optional<LinkPreviewMetadata>> load(QUrl url) {
        requested << url.toString();
        auto promise = std::make_shared<QPromise<std::optional<LinkPreviewMetadata>>>();
        promise->start();
        pending.push_back({url.toString(), promise});
        QFuture<std::optional<LinkPreviewMetadata>> future = promise->future();
        co_await future;
        std::optional<LinkPreviewMetadata> answer = future.result();
        // A missing answer becomes an exception, so the draft has to cope with a failed task, not
        // with an empty value.
        if (!answer)
            throw std::runtime_error("preview unavailable");
        co_return answer;
    }
    void answer(const QString &url, std::optional<LinkPreviewMetadata> value) {
        const auto found = std::find_if(pending.begin(), pending.end(),
                                        [&](const Pending &p) { return p.url == url; });
        QVERIFY2(found != pending.end(), qPrintable(url));
        // The entry is taken out before the promise finishes, so pending no longer lists a request
        // whose coroutine may already be running on. drain() passes an address stored in this very
        // entry, so url must not be read after the erase.
        auto promise = found->promise;
        pending.erase(found);
        promise->addResult(std::move(value));
        promise->finish();
        // QCoro learns of a finished future through the event loop. Without this the load would
        // still be suspended on return, and the checks that follow would see the old state.
        QCoreApplication::processEvents();
    }
    // Fails what is still pending, so that no request outlives the test.
    void drain() {
        while (!pending.empty())
            answer(pending.front().url, std::nullopt);
    }
};

// The draft comes last because it uses the members above it: destruction runs in reverse, so it
// goes before the text, timers and gate.
struct Rig {
    DraftText text;
    test::ManualClock clock;
    test::ManualTimers timers;
    FetchGate gate;
    std::unique_ptr<LinkPreviewDraft> draft;

    explicit Rig(const QString &initial = {}) {
        // The text is set before the draft exists, so a link given here is picked up on
        // construction and its debounce starts then, without a text change.
        text.setText(initial);
        draft = std::make_unique<LinkPreviewDraft>(
            &text, gate.fetch(), LinkPreviewEnvironment{clock.clock(), timers.factory()});
    }
    ~Rig() {
        // Disposing first means the failures from drain() reach a draft that already ignores
        // answers.
        draft->dispose();
        gate.drain();
    }
    // Moves the wall clock and the timers together.
    void advance(milliseconds by) {
        // The clock moves first, so a callback fired by the timers would read the new time.
        clock.advance(by);
        timers.advance(by);
    }
};

const QString a = u"https://a.io/x"_s;
const QString b = u"https://b.io/y"_s;

} // namespace

class TestLinkPreviewDraft : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void debouncesThenShowsAndKeepsFresh() {
        Rig rig;
        QSignalSpy changed(rig.draft.get(), &LinkPreviewDraft::changed);
        rig.text.setText(u"see https://a.io/x"_s);
        QVERIFY(rig.draft->loading());
        QVERIFY(rig.draft->showsStrip());
        QCOMPARE(rig.draft->stripSource(), u"a.io"_s);
        QCOMPARE(rig.draft->stripTitle(), u"Загружаем превью…"_s);
        QCOMPARE(changed.count(), 1);

        rig.text.setText(u"see https://a.io/x "_s); // same link: the debounce runs on
        rig.advance(milliseconds(499));
        QCOMPARE(rig.gate.requested, QStringList{});
        rig.advance(milliseconds(1));
        QCOMPARE(rig.gate.requested, QStringList{a});
        rig.gate.answer(a, card(a, u"Title"_s, {}, u"A site"_s));
        QVERIFY(!rig.draft->loading());
        QCOMPARE(rig.draft->stripSource(), u"A site"_s);
        QCOMPARE(rig.draft->stripTitle(), u"Title"_s);
        QCOMPARE(rig.timers.pending(), std::vector<milliseconds>{milliseconds(300'000)});

        // Fresh up to 299 999 999 µs: typing asks nothing.
        rig.clock.advance(Micros(299'999'999));
        rig.text.setText(u"see https://a.io/x o"_s);
        QCOMPARE(rig.gate.requested.size(), 1);
        // Stale: the next keystroke asks at once, the card stays meanwhile.
        rig.clock.advance(Micros(1));
        rig.text.setText(u"see https://a.io/x ok"_s);
        QCOMPARE(rig.gate.requested.size(), 2);
        QVERIFY(rig.draft->hasCard());
        QVERIFY(!rig.draft->loading());
        QCOMPARE(rig.draft->inFlight(a), 1);
        rig.text.setText(u"see https://a.io/x ok!"_s); // one request at a time
        QCOMPARE(rig.gate.requested.size(), 2);
        rig.gate.answer(a, card(a, u"New title"_s));
        QCOMPARE(rig.draft->stripTitle(), u"New title"_s);
        QCOMPARE(rig.draft->inFlight(a), 0);

        // A preview kept in the draft refreshes every five minutes.
        rig.advance(milliseconds(300'000));
        QCOMPARE(rig.gate.requested.size(), 3);
    }

    void aCachedLinkComingBackRefreshesForTheRestOfItsFreshness() {
        Rig rig(u"https://a.io/x"_s);
        rig.advance(milliseconds(500));
        rig.gate.answer(a, card(a, u"A"_s));
        rig.text.setText(u"nothing"_s);
        QVERIFY(!rig.draft->showsStrip());
        // The card ages while its link is out of the text: 300 s of freshness less these 100 s
        // leaves the 200 000 ms timer expected below.
        rig.clock.advance(std::chrono::seconds(100));
        rig.text.setText(u"https://a.io/x"_s);
        QVERIFY(rig.draft->hasCard());
        QCOMPARE(rig.timers.pending(), std::vector<milliseconds>{milliseconds(200'000)});
        QCOMPARE(rig.gate.requested.size(), 1);
    }

    void replacingTheLinkCancelsItsDebounceAndCachesItsLateAnswer() {
        Rig rig(u"https://a.io/x"_s);
        // With 200 ms gone, a's debounce would end 300 ms into the next advance. That only b is
        // asked shows it was cancelled.
        rig.advance(milliseconds(200));
        rig.text.setText(u"https://b.io/y"_s);
        rig.advance(milliseconds(500));
        QCOMPARE(rig.gate.requested, QStringList{b});

        rig.text.setText(u"https://a.io/x"_s);
        rig.advance(milliseconds(500));
        // This makes a's answer a late one: it must not show under b, yet it has to be kept for
        // the last step.
        rig.text.setText(u"https://b.io/y"_s);
        rig.gate.answer(a, card(a, u"A"_s));
        QVERIFY(!rig.draft->hasCard()); // b is still loading
        QVERIFY(rig.draft->loading());
        rig.gate.answer(b, card(b, u"B"_s));
        QCOMPARE(rig.draft->stripTitle(), u"B"_s);

        const int asked = int(rig.gate.requested.size());
        rig.text.setText(u"https://a.io/x"_s); // the late answer was cached
        QCOMPARE(rig.draft->stripTitle(), u"A"_s);
        QCOMPARE(rig.gate.requested.size(), asked);
    }

    void dismissalSuppressesUntilTheSendTakesIt() {
        Rig rig(u"https://a.io/x and https://b.io/y"_s);
        rig.advance(milliseconds(500));
        rig.gate.answer(a, card(a, u"A"_s));
        QSignalSpy changed(rig.draft.get(), &LinkPreviewDraft::changed);
        rig.draft->dismiss();
        QCOMPARE(changed.count(), 1);
        QVERIFY(rig.draft->suppressed());
        QVERIFY(!rig.draft->showsStrip());
        QVERIFY(rig.timers.pending().empty());
        // The second link is not previewed instead, nor is the first again.
        rig.text.setText(u"https://a.io/x and https://b.io/y ok"_s);
        // Long enough for a 500 ms debounce and a 300 000 ms refresh, so either one left running
        // would show up as a request.
        rig.advance(milliseconds(400'000));
        QCOMPARE(rig.gate.requested, QStringList{a});
        QVERIFY(!rig.draft->showsStrip());

        // The send takes the set; a failed send gives it back.
        const QSet<QString> taken = rig.draft->takeDismissed();
        QCOMPARE(taken, QSet<QString>{a});
        QVERIFY(!rig.draft->suppressed());
        rig.draft->restoreDismissed(taken);
        QVERIFY(rig.draft->suppressed());
        QVERIFY(!rig.draft->showsStrip());

        // A send that went out: the next message starts with nothing dismissed.
        QCOMPARE(rig.draft->takeDismissed(), QSet<QString>{a});
        rig.text.setText(QString());
        // The card for a is over 400 s old by now, past its freshness, so the test expects loading
        // and not a cached card.
        rig.text.setText(u"https://a.io/x"_s);
        QVERIFY(!rig.draft->suppressed());
        QVERIFY(rig.draft->loading());
    }

    void whichTextsArePreviewed_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("source");
        QTest::newRow("www as https")
            << u"go www.example.com/p now"_s << u"https://www.example.com/p"_s << u"example.com"_s;
        QTest::newRow("host without a dot") << u"http://intranet/x"_s << QString() << QString();
        QTest::newRow("the first of two")
            << u"http://one.io http://two.io"_s << u"http://one.io"_s << u"one.io"_s;
        QTest::newRow("no link") << u"hello"_s << QString() << QString();
    }
    void whichTextsArePreviewed() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(QString, source);
        Rig rig(text);
        QCOMPARE(rig.draft->currentAddressText(), address);
        QCOMPARE(rig.draft->showsStrip(), !address.isEmpty());
        QCOMPARE(rig.draft->stripSource(), source);
        rig.advance(milliseconds(500));
        QCOMPARE(rig.gate.requested, address.isEmpty() ? QStringList{} : QStringList{address});
    }

    void aFailedRequestShowsNothingAndIsNotRepeatedWhileTyping() {
        Rig rig(u"https://a.io/x"_s);
        rig.advance(milliseconds(500));
        rig.gate.answer(a, std::nullopt);
        QVERIFY(!rig.draft->loading());
        QVERIFY(!rig.draft->showsStrip());
        QVERIFY(rig.timers.pending().empty());
        rig.text.setText(u"https://a.io/x more"_s);
        rig.advance(milliseconds(400'000));
        QCOMPARE(rig.gate.requested.size(), 1);
        // The link leaving and coming back asks again.
        rig.text.setText(u"x"_s);
        rig.text.setText(u"https://a.io/x"_s);
        rig.advance(milliseconds(500));
        QCOMPARE(rig.gate.requested.size(), 2);
    }

    // The label joins a fixed lead, the source and the shown text with full stops; with neither
    // title nor description the last part is left out.
    void stripTextsOfALoadedCard_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("label");
        QTest::newRow("title") << u"T"_s << u"D"_s << u"T"_s << u"Превью ссылки. a.io. T"_s;
        QTest::newRow("description instead")
            << QString() << u"D"_s << u"D"_s << u"Превью ссылки. a.io. D"_s;
        QTest::newRow("neither") << QString() << QString() << QString() << u"Превью ссылки. a.io"_s;
    }
    void stripTextsOfALoadedCard() {
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QString, shown);
        QFETCH(QString, label);
        Rig rig(u"https://www.a.io/x"_s);
        QCOMPARE(rig.draft->stripSource(), u"a.io"_s); // loading: host without www.
        rig.advance(milliseconds(500));
        rig.gate.answer(u"https://www.a.io/x"_s, card(u"https://www.a.io/x"_s, title, description));
        QCOMPARE(rig.draft->stripTitle(), shown);
        QCOMPARE(rig.draft->stripAccessibleName(), label);
    }

    // Disposal meets both kinds of open work here: a's request is in flight and b's debounce is
    // running.
    void disposalIgnoresLateAnswersAndStopsTimers() {
        Rig rig(u"https://a.io/x"_s);
        rig.advance(milliseconds(500));
        rig.text.setText(u"https://b.io/y"_s);
        QSignalSpy changed(rig.draft.get(), &LinkPreviewDraft::changed);
        rig.draft->dispose();
        QVERIFY(rig.timers.pending().empty());
        rig.gate.answer(a, card(a, u"A"_s));
        rig.text.setText(u"https://a.io/x"_s);
        rig.advance(milliseconds(1000));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rig.gate.requested, QStringList{a});
        QCOMPARE(rig.draft->inFlight(a), 0);
    }

    // Built without Rig, whose destructor needs a live draft. The system clock will do, as no
    // check here depends on time.
    void aDraftDeletedWhileAskingIsLeftAlone() {
        DraftText text;
        text.setText(u"https://a.io/x"_s);
        test::ManualTimers timers;
        FetchGate gate;
        auto draft = std::make_unique<LinkPreviewDraft>(
            &text, gate.fetch(), LinkPreviewEnvironment{systemClock(), timers.factory()});
        timers.advance(milliseconds(500));
        draft.reset();
        // This resumes a load whose draft is gone. Nothing is left to compare, so the test passes
        // by getting through this call without a crash.
        gate.answer(a, card(a, u"A"_s));
    }
};

QTEST_MAIN(TestLinkPreviewDraft)
#include "test_link_preview_draft.moc"
