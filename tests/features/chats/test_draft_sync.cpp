// Draft synchronisation as scripted timelines: keystrokes on a virtual clock,
// drafts from the user's other device, sends that succeed, fail and are
// retried, and closing the chat, against a real chat list store on the
// chats fake. Plus a send confirmed after its screen is gone.

#include "chat_list_rig.h"
#include "features/chats/data/draft_sync.h"
#include "support/manual_clock.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs DraftSync between a fake composer and reply target on one side and a real ChatListStore
// talking to a ChatsServer on the other. Edits arm timers in ManualScheduler; advancing it fires
// the ones that are due, and settle() then lets the resulting writes reach the server. The other
// device is a second session of the same account that calls the API directly, bypassing the
// synchroniser. Results are read from the composer, from the server's own row and from counts of
// PUT and DELETE requests. The fakes and the scheduler are handed over by address, so a test keeps
// them alive until the synchroniser has been disposed.
class FakeComposer final : public DraftComposerText {
public:
    // Tests also assign this directly before a DraftSync exists. That sets the opening text
    // without a textChanged signal, so it does not pass for a keystroke.
    QString value;
    int cursorPlacements = 0;

    QString text() const override { return value; }
    // The path by which the synchroniser writes into the composer. It emits textChanged just as
    // typing does, so DraftSync has to tell its own writes from edits; the counter lets a test
    // prove whether the text was replaced.
    void setTextAtEnd(const QString &text) override {
        value = text;
        ++cursorPlacements;
        Q_EMIT textChanged();
    }
    // The user's path: the same signal as setTextAtEnd, but cursorPlacements stays untouched. The
    // argument is the whole new text, not the added characters.
    void type(const QString &text) {
        value = text;
        Q_EMIT textChanged();
    }
};

// Holds the chosen reply target and logs each restore request, so a test can check that a restore
// was asked for apart from whether it took effect.
class FakeReply final : public DraftReplyTarget {
public:
    std::optional<QString> target;
    QStringList restored;

    std::optional<QString> replyToMessageId() const override { return target; }
    // A target already chosen wins: the request is still logged, but the target stays and no
    // change is signalled. With no target, the restored one is set and announced like a user's
    // choice.
    void restoreReplyTo(const QString &messageId) override {
        restored << messageId;
        if (!target) {
            target = messageId;
            Q_EMIT changed();
        }
    }
    // Emits even when the new value equals the old one, so dropping a target that was never set
    // still reaches the synchroniser as a change.
    void choose(std::optional<QString> id) {
        target = std::move(id);
        Q_EMIT changed();
    }
};

// Timers on a clock that moves only when the test moves it.
class ManualScheduler {
public:
    // Builds the function DraftSync arms its timers with; calling what that returns cancels the
    // timer. Both closures hold this object's address, so the scheduler has to outlive them.
    DraftScheduler scheduler() {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            const int id = ++m_next;
            m_timers.push_back(Timer{id, m_clock.now() + delay, std::move(fire)});
            // Cancelling looks the timer up by id, not by position, because the vector shifts as
            // timers come and go. Once the timer has fired or been cancelled nothing matches, and
            // a second cancel does nothing.
            return std::function<void()>([this, id] {
                std::erase_if(m_timers, [id](const Timer &t) { return t.id == id; });
            });
        };
    }
    // Steps from one due time to the next instead of jumping to the end, so each callback sees the
    // clock at its own moment. A timer armed by a callback also fires in this call if it falls due
    // within the window.
    void advance(std::chrono::milliseconds by) {
        const Instant until = m_clock.now() + by;
        while (true) {
            // Searched afresh on each round, since the last callback may have added or cancelled
            // timers. Among equal due times min_element returns the first, so such timers fire in
            // the order they were armed.
            auto next =
                std::min_element(m_timers.begin(), m_timers.end(),
                                 [](const Timer &a, const Timer &b) { return a.due < b.due; });
            // A timer due exactly at the end of the window still fires: armed at 600 with a 700 ms
            // delay it is due at 1300, so stopping at 1299 leaves it waiting and stopping at 1300
            // runs it.
            if (next == m_timers.end() || next->due > until)
                break;
            m_clock.set(next->due);
            // The callback is moved out and its entry erased before the call. A callback that arms
            // or cancels timers changes the vector, which would leave the iterator dangling and
            // could destroy the function while it runs.
            const std::function<void()> fire = std::move(next->fire);
            m_timers.erase(next);
            fire();
        }
        // Covers what is left after the last timer, so the full interval passes even when nothing
        // was due.
        m_clock.set(until);
    }
    [[nodiscard]] int armed() const { return int(m_timers.size()); }

private:
    struct Timer {
        int id;
        Instant due;
        std::function<void()> fire;
    };
    ManualClock m_clock;
    std::vector<Timer> m_timers;
    int m_next = 0;
};

// The actions a timeline can script. The note beside each one says which Step fields it reads; the
// other fields keep their defaults.
enum class Op {
    type,        // a: the composer's new text
    wait,        // ms on the virtual clock, then the network settles
    otherDevice, // a: text saved by the user's other session (empty clears)
    sending,     // a: client id, b: text (the composer is then emptied)
    sent,        // a: client id
    failed,      // a: client id
    retried,     // a: client id
    reply,       // a: the chosen reply target (empty drops it)
    dispose,
};

// Filled by position, which is why a wait is written with two empty strings before its
// milliseconds.
struct Step {
    Op op;
    QString a = {};
    QString b = {};
    int ms = 0;
};

// One timeline: the state before the chat opens, the steps, and what has to hold once everything
// has settled. The saves and clears are those of the synchroniser, without the other device's own
// PUT requests.
struct Case {
    const char *name;
    std::optional<QString> serverDraft; // before the chat opens
    std::optional<QString> serverReply;
    QString composerAtOpen;
    QList<Step> steps;
    QString composer;                  // at the end
    std::optional<QString> serverText; // none: no draft on the server
    int saves;                         // PUT requests by the synchroniser
    int clears;                        // DELETE requests
};

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so every timeline
// starts with a new server, group and client, and its request counts start from zero.
class TestDraftSync : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Built over *m_server, so it has to go first. Declared after the server, it is also destroyed
    // before it if cleanup never runs.
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob, group, token;
    int m_otherSaves = 0;
    // Counts the other device's PUT requests alone, while m_otherSaves also counts its clears and
    // serves to number command ids. The first is subtracted from the request total to leave the
    // synchroniser's share.
    int m_otherPuts = 0;

    // Looked up on each call, so after makeStore() it gives the new store and not the freed one.
    ChatListStore &store() { return *m_client->store; }
    // Reads the row the server keeps for ann, not the client's copy, so a save that never left the
    // client shows up as a mismatch. A draft that is not an object counts as none.
    std::optional<QString> serverDraft() {
        const Json row = m_server->chats.rowFor(*m_server->chats.chat(group), ann);
        const Json &draft = row.at("draft");
        return draft.is_object() ? stringField(draft, "text") : std::nullopt;
    }
    // Read fresh for each write of the other device, so its request carries the server's current
    // revision even after the synchroniser has saved in between.
    std::int64_t serverRevision() {
        return *intField(m_server->chats.rowFor(*m_server->chats.chat(group), ann),
                         "draftRevision");
    }
    // Counts both devices together, as they write to the same path; callers that want one of them
    // subtract the other.
    int requests(const QByteArray &method) {
        return int(m_server->backend.requestsTo(method, u"/v1/chats/%1/draft"_s.arg(group)).size());
    }
    // The user's other device writes the draft.
    void otherDevice(const QString &text, std::optional<QString> reply = {}) {
        // Each write gets its own command id, other-1, other-2 and so on, so no two of them look
        // like repeats of one command. An empty text becomes a DELETE and returns before the PUT
        // counter moves.
        ++m_otherSaves;
        const QString commandId = u"other-%1"_s.arg(m_otherSaves);
        if (text.isEmpty()) {
            awaitTask(m_client->api->clearDraft(token, group, commandId, serverRevision()));
            return;
        }
        ++m_otherPuts;
        awaitTask(m_client->api->saveDraft(token, group, commandId, serverRevision(), text,
                                           std::move(reply)));
    }
    // Lets the network and the store's queued writes finish.
    bool settle() {
        // A finished write can set off network traffic, and an arriving event can queue another
        // write. The two waits are therefore repeated for three rounds, and a client that fails to
        // settle ends them at once with false.
        for (int round = 0; round < 3; ++round) {
            awaitTask(store().draftWritesSettled(group));
            if (!m_client->settle())
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        // A separate session for the same account, used by the simulated other device. Its writes
        // therefore change ann's draft, the very one the client under test shows.
        token = m_server->auth.issueSession(u"ann@x"_s);
        m_otherSaves = 0;
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
    }
    void cleanup() {
        // The client goes first because it still refers to the server.
        m_client.reset();
        m_server.reset();
    }

    void timelines_data() {
        // Just the index travels through the data table; the case itself is fetched from cases()
        // again, so Case needs no metatype registration.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(cases().size()); ++i)
            QTest::newRow(cases()[std::size_t(i)].name) << i;
    }

    // Seeds the server, opens the synchroniser, plays the steps and compares the final state. The
    // composer, reply target and timers are declared before the synchroniser, so they are
    // destroyed after it even when a failed check returns early.
    void timelines() {
        QFETCH(int, index);
        const Case c = cases()[std::size_t(index)];
        if (c.serverDraft)
            otherDevice(*c.serverDraft, c.serverReply);
        // The seeded draft has to be in the store before DraftSync is built, or the timeline would
        // start as if another device had just written it.
        QVERIFY(settle());
        // Taken after seeding, so the seed's own PUT lies in the baseline; m_otherPuts is then
        // zeroed to keep it from being subtracted twice.
        const int putsBefore = requests("PUT");
        m_otherPuts = 0;

        FakeComposer composer;
        composer.value = c.composerAtOpen;
        FakeReply reply;
        ManualScheduler timers;
        auto sync =
            std::make_unique<DraftSync>(&composer, group, &store(), &reply, timers.scheduler());
        // Sends keep reaching it after `dispose`, as the outbox's do.
        QPointer<DraftSync> live = sync.get();
        // Sends, failures and retries go through the guarded pointer, which turns null once the
        // object has freed itself. The owning pointer is no use for that, as it is empty from the
        // dispose step on.
        for (const Step &step : c.steps) {
            switch (step.op) {
            case Op::type:
                composer.type(step.a);
                break;
            case Op::wait:
                // Fires the due timers first and settles afterwards, so a save started by this
                // wait has reached the server before the next step.
                timers.advance(std::chrono::milliseconds(step.ms));
                QVERIFY(settle());
                break;
            case Op::otherDevice:
                otherDevice(step.a);
                QVERIFY(settle());
                break;
            case Op::sending:
                if (live)
                    live->sending(step.a, step.b, reply.target);
                // Emptied after the send was reported, so the synchroniser learns of the send
                // before it sees the composer go blank. The reply target is dropped for the same
                // reason after its value was passed on.
                composer.type(QString());
                reply.choose(std::nullopt);
                break;
            case Op::sent:
                if (live)
                    live->sent(step.a);
                QVERIFY(settle());
                break;
            case Op::failed:
                if (live)
                    live->sendFailed(step.a);
                break;
            case Op::retried:
                if (live)
                    live->retried(step.a);
                QVERIFY(settle());
                break;
            case Op::reply:
                reply.choose(step.a.isEmpty() ? std::nullopt : std::optional<QString>(step.a));
                break;
            case Op::dispose:
                // Moving hands the object to dispose, which may keep it alive for running sends.
                // It also leaves the local pointer null, so the closing check below does not
                // dispose twice.
                DraftSync::dispose(std::move(sync));
                QVERIFY(settle());
                break;
            }
        }
        QVERIFY(settle());
        QCOMPARE(composer.value, c.composer);
        QCOMPARE(serverDraft(), c.serverText);
        // For the case where local edits win, one PUT was seeded and two follow, one from each
        // device: 3 - 1 - 1 leaves the single save expected.
        QCOMPARE(requests("PUT") - putsBefore - m_otherPuts, c.saves);
        // Needs no baseline, because no row in the table makes the other device clear its draft.
        QCOMPARE(requests("DELETE"), c.clears);
        if (sync)
            DraftSync::dispose(std::move(sync));
        QVERIFY(settle());
    }

    void openingRestoresTheReplyTargetAndPlacesTheCursor() {
        otherDevice(u"черновик"_s, u"m-7"_s);
        QVERIFY(settle());
        FakeComposer empty;
        FakeReply reply;
        ManualScheduler timers;
        auto sync =
            std::make_unique<DraftSync>(&empty, group, &store(), &reply, timers.scheduler());
        // Filled by the constructor itself, with no timer run and nothing awaited in between.
        QCOMPARE(empty.value, u"черновик"_s);
        QCOMPARE(empty.cursorPlacements, 1);
        QCOMPARE(reply.restored, QStringList{u"m-7"_s});
        // Restoring is no edit: nothing is saved.
        timers.advance(2s);
        // The one PUT is the other device's. Two seconds are well past the 700 ms delay, so a save
        // wrongly armed by the restore would have started by now.
        QCOMPARE(requests("PUT"), 1);
        DraftSync::dispose(std::move(sync));

        FakeComposer typed;
        // Text already in the composer at opening is kept, and the cursor is left alone. The reply
        // target is judged separately and is still restored, as none has been chosen here.
        typed.value = u"своё"_s;
        FakeReply other;
        auto kept =
            std::make_unique<DraftSync>(&typed, group, &store(), &other, timers.scheduler());
        QCOMPARE(typed.value, u"своё"_s);
        QCOMPARE(typed.cursorPlacements, 0);
        QCOMPARE(other.restored, QStringList{u"m-7"_s});
        DraftSync::dispose(std::move(kept));
        QVERIFY(settle());
    }

    void adoptingAnotherDevicesDraftKeepsItsReplyTarget() {
        FakeComposer composer;
        FakeReply reply;
        ManualScheduler timers;
        auto sync =
            std::make_unique<DraftSync>(&composer, group, &store(), &reply, timers.scheduler());
        // Written after opening, so the draft arrives through the live store and not through the
        // constructor. The composer is empty, hence free to take it.
        otherDevice(u"с другого"_s, u"m-9"_s);
        QVERIFY(settle());
        QCOMPARE(composer.value, u"с другого"_s);
        QCOMPARE(reply.restored, QStringList{u"m-9"_s});
        timers.advance(2s);
        QVERIFY(settle());
        // Adopting is no edit: nothing is saved, the server keeps the reply.
        QCOMPARE(requests("PUT"), 1);
        // The store's row is checked too, since a save sent without the reply target would have
        // wiped it there as well.
        const auto row = store().byId(group);
        QVERIFY(row && row->draft());
        QCOMPARE(row->draft()->replyToMessageId, std::optional<QString>(u"m-9"_s));
        DraftSync::dispose(std::move(sync));
        QVERIFY(settle());
    }

    void nineSendsInFlightDropTheFirstSnapshot() {
        FakeComposer composer;
        FakeReply reply;
        ManualScheduler timers;
        auto sync =
            std::make_unique<DraftSync>(&composer, group, &store(), &reply, timers.scheduler());
        // Gets the draft onto the server first, so there is something a confirmed send could
        // clear.
        composer.type(u"первое"_s);
        timers.advance(700ms);
        QVERIFY(settle());
        QCOMPARE(serverDraft(), std::optional<QString>(u"первое"_s));
        sync->sending(u"c1"_s, u"первое"_s, std::nullopt);
        composer.type(QString());
        // Eight more sends on top of c1 make nine at once, which pushes out what was remembered
        // for c1. Their text differs from the draft.
        for (int i = 2; i <= 9; ++i)
            sync->sending(u"c%1"_s.arg(i), u"другое"_s, std::nullopt);
        QVERIFY(settle());
        sync->sent(u"c1"_s);
        QVERIFY(settle());
        // A lone confirmed send clears a matching draft; here the confirmation finds no snapshot
        // for c1, so the draft stays and no DELETE goes out.
        QCOMPARE(serverDraft(), std::optional<QString>(u"первое"_s));
        QCOMPARE(requests("DELETE"), 0);
        QPointer<DraftSync> live = sync.get();
        DraftSync::dispose(std::move(sync));
        // It lives on while sends run, and frees itself once they ended.
        QVERIFY(live && !live->isClosed());
        // c1 has already ended, so failing the other eight leaves no send running and lets the
        // object go.
        for (int i = 2; i <= 9; ++i)
            live->sendFailed(u"c%1"_s.arg(i));
        QVERIFY(runUntil([&] { return live.isNull(); }));
    }

    void aSendConfirmedAfterTheScreenIsGoneStillClearsTheDraft() {
        // Kept on the heap so that both can be destroyed while the synchroniser still lives, which
        // the table's dispose step does not cover.
        auto composer = std::make_unique<FakeComposer>();
        auto reply = std::make_unique<FakeReply>();
        ManualScheduler timers;
        auto owned = std::make_unique<DraftSync>(composer.get(), group, &store(), reply.get(),
                                                 timers.scheduler());
        QPointer<DraftSync> sync = owned.get();
        composer->type(u"до свидания"_s);
        timers.advance(700ms);
        QVERIFY(settle());
        sync->sending(u"c1"_s, u"до свидания"_s, std::nullopt);
        composer->type(QString());
        // The chat closes and its screen goes away while the send runs.
        DraftSync::dispose(std::move(owned));
        composer.reset();
        reply.reset();
        QVERIFY(sync);
        // Disposed holds from the moment of the call, closed not until the last send has ended. In
        // between the object must work without its composer and reply target.
        QVERIFY(sync->isDisposed());
        QVERIFY(!sync->isClosed());
        // Late timers are no-ops.
        timers.advance(5s);
        // The clear depends on the group and the store alone, which both outlive the screen.
        sync->sent(u"c1"_s);
        QVERIFY(settle());
        QCOMPARE(serverDraft(), std::nullopt);
        QCOMPARE(requests("DELETE"), 1);
        // Freeing happens through the event loop, so it is awaited rather than checked straight
        // away.
        QVERIFY(runUntil([&] { return sync.isNull(); }));
    }

    void aDisposedStoreLeavesTheSynchroniserHarmless() {
        FakeComposer composer;
        ManualScheduler timers;
        auto sync =
            std::make_unique<DraftSync>(&composer, group, &store(), nullptr, timers.scheduler());
        composer.type(u"x"_s);
        sync->sending(u"c1"_s, u"x"_s, std::nullopt);
        // From here the synchroniser's store is gone, with a send in flight and a save timer
        // armed. The confirmation, the timer and the disposal below each have to notice that; the
        // test asks no more than that they get through.
        m_client->makeStore(); // the old store is disposed and freed
        sync->sent(u"c1"_s);
        timers.advance(1s);
        DraftSync::dispose(std::move(sync));
        QVERIFY(settle());
    }

private:
    // Built once on first use, so indexes stay valid between the data function and the test. In
    // the first two rows the last key falls at 600 ms, which makes its save due at 1300: the first
    // stops at 1299 and expects none, the second reaches 1300 and expects one.
    static const std::vector<Case> &cases() {
        static const std::vector<Case> all = {
            {"typing three characters 300 ms apart saves once, 700 ms after the last",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"а"_s},
              {Op::wait, {}, {}, 300},
              {Op::type, u"аб"_s},
              {Op::wait, {}, {}, 300},
              {Op::type, u"абв"_s},
              {Op::wait, {}, {}, 699}},
             u"абв"_s,
             std::nullopt,
             0,
             0},
            {"the save lands 700 ms after the last keystroke",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"а"_s},
              {Op::wait, {}, {}, 300},
              {Op::type, u"аб"_s},
              {Op::wait, {}, {}, 300},
              {Op::type, u"абв"_s},
              {Op::wait, {}, {}, 700}},
             u"абв"_s,
             u"абв"_s,
             1,
             0},
            {"another device's draft fills an empty composer",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::otherDevice, u"с телефона"_s}},
             u"с телефона"_s,
             u"с телефона"_s,
             0,
             0},
            {"another device's draft replaces a composer still at the baseline",
             u"старое"_s,
             std::nullopt,
             {},
             {{Op::otherDevice, u"новое"_s}},
             u"новое"_s,
             u"новое"_s,
             0,
             0},
            {"unsaved local edits win over another device",
             u"старое"_s,
             std::nullopt,
             {},
             {{Op::type, u"моё"_s},
              {Op::wait, {}, {}, 100},
              {Op::otherDevice, u"чужое"_s},
              {Op::wait, {}, {}, 700}},
             u"моё"_s,
             u"моё"_s,
             1,
             0},
            {"a text a pending timer is about to save stays",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"почти"_s}, {Op::otherDevice, u"чужое"_s}},
             u"почти"_s,
             u"чужое"_s,
             0,
             0},
            {"a confirmed send with an empty composer clears the draft",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"привет"_s},
              {Op::wait, {}, {}, 700},
              {Op::sending, u"c1"_s, u"привет"_s},
              {Op::sent, u"c1"_s}},
             {},
             std::nullopt,
             1,
             1},
            {"a new text typed before the confirmation is saved, not cleared",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"привет"_s},
              {Op::wait, {}, {}, 700},
              {Op::sending, u"c1"_s, u"привет"_s},
              {Op::type, u"и ещё"_s},
              {Op::sent, u"c1"_s},
              {Op::wait, {}, {}, 700}},
             u"и ещё"_s,
             u"и ещё"_s,
             2,
             0},
            {"sending the draft restored at open clears it",
             u"с утра"_s,
             std::nullopt,
             {},
             {{Op::sending, u"c1"_s, u"с утра"_s}, {Op::sent, u"c1"_s}},
             {},
             std::nullopt,
             0,
             1},
            {"a failed send keeps the draft; its retry clears it",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"важное"_s},
              {Op::wait, {}, {}, 700},
              {Op::sending, u"c1"_s, u"важное"_s},
              {Op::failed, u"c1"_s},
              {Op::wait, {}, {}, 1000},
              {Op::retried, u"c1"_s}},
             {},
             std::nullopt,
             1,
             1},
            {"a retry after another device changed the draft clears nothing",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"важное"_s},
              {Op::wait, {}, {}, 700},
              {Op::sending, u"c1"_s, u"важное"_s},
              {Op::failed, u"c1"_s},
              {Op::otherDevice, u"поправил"_s},
              {Op::retried, u"c1"_s}},
             {},
             u"поправил"_s,
             1,
             0},
            {"a draft changed elsewhere during the send is not cleared",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"раз"_s},
              {Op::wait, {}, {}, 700},
              {Op::sending, u"c1"_s, u"раз"_s},
              {Op::otherDevice, u"два"_s},
              {Op::sent, u"c1"_s}},
             {},
             u"два"_s,
             1,
             0},
            {"choosing a reply target counts as an edit",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"ответ"_s},
              {Op::wait, {}, {}, 700},
              {Op::reply, u"m-3"_s},
              {Op::wait, {}, {}, 700}},
             u"ответ"_s,
             u"ответ"_s,
             2,
             0},
            {"closing with unsaved edits saves them at once",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"на потом"_s}, {Op::dispose}},
             u"на потом"_s,
             u"на потом"_s,
             1,
             0},
            {"closing without edits saves nothing",
             u"было"_s,
             std::nullopt,
             {},
             {{Op::dispose}},
             u"было"_s,
             u"было"_s,
             0,
             0},
            {"a send confirmed after closing still clears its draft",
             std::nullopt,
             std::nullopt,
             {},
             {{Op::type, u"пока"_s},
              {Op::wait, {}, {}, 700},
              {Op::sending, u"c1"_s, u"пока"_s},
              {Op::dispose},
              {Op::sent, u"c1"_s}},
             {},
             std::nullopt,
             1,
             1},
        };
        return all;
    }
};

// Runs with a QCoreApplication and no GUI, which is enough for the event loop, as the composer is
// a fake.
QTEST_GUILESS_MAIN(TestDraftSync)
#include "test_draft_sync.moc"
