// The gazebos screen and editor states over the fake gazebos backend.
#include "../gazebo_fixtures.h"
#include "../gazebo_store_fixture.h"
#include "features/gazebos/presentation/gazebo_editor_state.h"
#include "features/gazebos/presentation/gazebo_mutation.h"
#include "features/gazebos/presentation/gazebo_presentation_rules.h"
#include "features/gazebos/presentation/gazebos_screen_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The count sits behind a shared_ptr because std::function may be copied; all copies then continue
// one sequence. The increment comes first, so a prefix of "id-" starts at "id-1".
std::function<QString()> counter(const QString &prefix) {
    auto next = std::make_shared<int>(0);
    return [prefix, next] { return prefix + QString::number(++*next); };
}

// Returns the titles, not the ids, in the order the model lists them, so a comparison checks both
// content and sorting.
QStringList ids(const GazeboRowModel &rows) {
    QStringList out;
    for (const GazeboRowView &row : rows.rows())
        out << row.title;
    return out;
}

} // namespace

// Drives the state objects behind the screen and the editor directly, without QML. A test sets a
// store and an id generator, calls the slots a view would call, waits for the fake backend to
// answer, and then compares the rows, the signals and the recorded request bodies. The counted ids
// make it visible whether a repeated request kept its command id or took a new one.
class TestGazebosScreenState : public QObject {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    // Built on *m_world and reset before it. Each test's state object is a local that points at
    // this client's store, so it is gone before cleanup() runs.
    std::unique_ptr<GazeboClient> m_anna;
    QString m_hall;
    QString m_kitchen;

    // Gives the bodies in the order they were sent. Sync and presence calls are skipped because
    // the client makes them by itself and they would upset the counts. A request without a body
    // becomes a null Json, so a DELETE still counts as one entry.
    QList<Json> bodies(const QByteArray &method) const {
        QList<Json> out;
        for (const RecordedRequest &r : m_world->backend.requests())
            if (r.method == method && r.path.startsWith(u"/v1/gazebos"_s) &&
                !r.path.contains(u"/sync"_s) && !r.path.contains(u"presence"_s))
                out << (r.body.isEmpty() ? Json() : r.json());
        return out;
    }

private Q_SLOTS:
    // The hall is added first but at position 1, the kitchen second at position 0. The list must
    // therefore sort by position, and in the tests below row 0 is the kitchen and row 1 the hall.
    void init() {
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_world->auth.addDemoAccount(u"boris@example.org"_s, u"pw"_s, u"Борис Орлов"_s);
        m_hall = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s, 1);
        m_kitchen = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Кухня"_s, 0);
        m_anna = std::make_unique<GazeboClient>(*m_world, u"anna@example.org"_s);
        QVERIFY(m_anna->goLive());
        QVERIFY(runUntil([&] { return m_anna->store->gazebos().size() == 2; }));
    }
    void cleanup() {
        m_anna.reset();
        m_world.reset();
    }

    // Only the latest intent is remembered. The calls a, a, b, a give 1, 1, 2, 3: the repeat keeps
    // its id, while going back to a after b counts as something new.
    void mutationKeepsOneIdPerIntent() {
        GazeboMutation mutation(counter(u"id-"_s));
        QCOMPARE(mutation.prepare(u"a"_s), u"id-1"_s);
        QCOMPARE(mutation.prepare(u"a"_s), u"id-1"_s);
        QCOMPARE(mutation.prepare(u"b"_s), u"id-2"_s);
        QCOMPARE(mutation.prepare(u"a"_s), u"id-3"_s);
        // The default ids are random UUIDs.
        GazeboMutation random;
        QCOMPARE(QUuid::fromString(random.prepare(u"x"_s)).version(), QUuid::Random);
    }

    // Each row changes the plain room in one respect. A disabled room is still listed, since
    // somebody has to be able to turn it on again.
    void onlyStandingPublicVoiceRoomsAreListed_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("listed");
        QTest::newRow("plain") << QString() << QString() << true;
        QTest::newRow("group") << u"chatId"_s << u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e10"_s << false;
        QTest::newRow("private") << u"accessType"_s << u"private"_s << false;
        QTest::newRow("link") << u"accessType"_s << u"link"_s << false;
        QTest::newRow("instant") << u"kind"_s << u"instant"_s << false;
        QTest::newRow("video") << u"videoEnabled"_s << u"true"_s << false;
        QTest::newRow("disabled") << u"status"_s << u"disabled"_s << true;
    }
    void onlyStandingPublicVoiceRoomsAreListed() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, listed);
        Json json = gazeboJson();
        // The data column holds strings, but this field must be a JSON boolean, so it cannot go
        // through the general branch at the end.
        if (field == u"videoEnabled"_s)
            json["videoEnabled"] = true;
        else if (field == u"kind"_s) {
            json["kind"] = "instant";
            // The instant room also gets an expiry, which is why it needs a branch of its own and
            // ignores the value column.
            json["expiresAt"] = "2025-01-03T00:00:00Z";
        } else if (!field.isEmpty())
            json[field.toStdString()] = value.toStdString();
        QCOMPARE(isListedGazebo(Gazebo::fromJson(json)), listed);
    }

    void presenceInitialsAndDurations() {
        // Runs of spaces are skipped, the first letters of the first two words are taken in upper
        // case, and the third word is ignored.
        QCOMPARE(presenceInitials(u"  анна   петрова  сидорова"_s), u"АП"_s);
        QCOMPARE(presenceInitials(u"Борис"_s), u"Б"_s);
        QCOMPARE(presenceInitials(u"   "_s), u"?"_s);
        // The emoji takes two UTF-16 units. Taking the first QChar would leave half a character,
        // so the initial must be a whole code point.
        QCOMPARE(presenceInitials(u"\U0001F600 смайл"_s), u"\U0001F600С"_s);
        const Instant start = fromEpochMillis(1'700'000'000'000);
        QCOMPARE(recordingDurationText(start, start + 7s), u"00:07"_s);
        QCOMPARE(recordingDurationText(start, start + 59min + 59s), u"59:59"_s);
        // Hours appear only from 60 minutes on and are not padded: 59:59 is followed by 1:00:00.
        QCOMPARE(recordingDurationText(start, start + 60min), u"1:00:00"_s);
        // Fractions are cut off, not rounded: 9.9 seconds shows as 09.
        QCOMPARE(recordingDurationText(start, start + 12h + 3min + 9s + 900ms), u"12:03:09"_s);
        // A start later than now, as with clocks that disagree, gives zero and not a negative
        // time.
        QCOMPARE(recordingDurationText(start, start - 5s), u"00:00"_s);
    }

    void rowsFollowTheStore() {
        GazebosScreenState state;
        state.setStore(m_anna->store.get());
        QCOMPARE(state.body(), u"list"_s);
        QCOMPARE(ids(*state.rows()), (QStringList{u"Кухня"_s, u"Холл"_s}));
        // This refers to a row inside the model, so it is read only before Boris arrives. The
        // later checks fetch the row again.
        const GazeboRowView &kitchen = state.rows()->rows().front();
        QCOMPARE(kitchen.mark, u"sleeping"_s);
        QVERIFY(!kitchen.disabled);

        // Somebody sits down: the row turns to a speaker with their avatar,
        // updated in place.
        QSignalSpy resets(state.rows(), &QAbstractItemModel::modelReset);
        // The spy is already listening when Boris joins. A count of 0 at the end proves the model
        // updated the row without a reset, which would make a view rebuild its rows.
        GazeboClient boris(*m_world, u"boris@example.org"_s);
        (void)awaitTask(boris.api->ticket(m_kitchen, boris.token));
        QVERIFY(runUntil([&] { return state.rows()->rows().front().mark == u"speaker"_s; }));
        const QVariantMap person = state.rows()->rows().front().participants.front().toMap();
        QCOMPARE(person.value(u"initials"_s).toString(), u"БО"_s);
        QCOMPARE(resets.count(), 0);

        // Only the selected row is highlighted.
        state.setSelectedGazeboId(m_hall);
        QVERIFY(!state.rows()->rows()[0].selected);
        QVERIFY(state.rows()->rows()[1].selected);
    }

    // Walks through the bodies in order: no store gives "empty", a running first load "loading",
    // and a failed one "error" together with a text.
    void emptyLoadingAndErrorBodies() {
        GazebosScreenState state;
        QCOMPARE(state.body(), u"empty"_s);
        m_world->backend.route("GET", u"/v1/gazebos"_s,
                               FakeResponse::error(503, u"unavailable"_s, u"Сервер занят"_s));
        GazeboClient fresh(*m_world, u"boris@example.org"_s);
        state.setStore(fresh.store.get());
        // The task is kept and not awaited at once, because "loading" can only be seen while the
        // request is open. Awaiting it then lets the 503 arrive.
        auto load = fresh.store->load();
        QCOMPARE(state.body(), u"loading"_s);
        awaitTask(std::move(load));
        QCOMPARE(state.body(), u"error"_s);
        QVERIFY(!state.errorText().isEmpty());
    }

    void disabledRoomsCannotBeSelectedButCanBeManaged() {
        GazebosScreenState state;
        state.setStore(m_anna->store.get());
        QSignalSpy selected(&state, &GazebosScreenState::selected);
        QVERIFY(state.menuFor(m_hall).isEmpty()); // not managing
        state.setCanManage(true);
        state.changeStatus(m_hall);
        // The row changes only when the backend's answer has come back through the store.
        // Activating the hall earlier would test a room that is still active.
        QVERIFY(runUntil([&] { return state.rows()->rows()[1].disabled; }));
        QCOMPARE(state.rows()->rows()[1].mark, u"off"_s);
        state.activate(m_hall);
        state.activate(m_kitchen);
        // Two rooms are activated and one signal comes out; its argument shows that it was the
        // kitchen's.
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.front().front().toString(), m_kitchen);
        const QVariantList menu = state.menuFor(m_hall);
        QStringList labels;
        for (const QVariant &entry : menu)
            labels << entry.toMap().value(u"label"_s).toString();
        // The middle entry depends on the room's state: the hall is disabled by now, so the menu
        // offers to turn it on.
        QCOMPARE(labels, (QStringList{u"Редактировать"_s, u"Включить"_s, u"Удалить"_s}));
        QVERIFY(menu.back().toMap().value(u"destructive"_s).toBool());
    }

    void statusChangeSendsOnceAndKeepsItsIdUntilItSucceeds() {
        GazebosScreenState state;
        state.setIdGenerator(counter(u"cmd-"_s));
        state.setStore(m_anna->store.get());
        state.setCanManage(true);
        QSignalSpy failures(&state, &GazebosScreenState::failed);
        m_world->backend.clearRequests();

        // Two quick presses: one request.
        state.changeStatus(m_hall);
        // The first change is still open, so this call must be dropped. If it went through, the
        // log would hold two PATCH requests.
        state.changeStatus(m_hall);
        QVERIFY(runUntil([&] { return state.rows()->rows()[1].disabled; }));
        // The row can change before everything has been sent. Waiting for the client to go idle
        // gives a second request time to show up in the log.
        QVERIFY(m_anna->exchangesIdle());
        QList<Json> sent = bodies("PATCH");
        QCOMPARE(sent.size(), 1);
        // Comparing the whole text also rules out extra fields, which a check of single values
        // would miss.
        QCOMPARE(sent[0].dump(), Json({{"commandId", "cmd-1"}, {"status", "disabled"}}).dump());

        // A failure keeps the command id for the retry; the toast text comes back.
        m_world->backend.route("PATCH", u"/v1/gazebos/{id}"_s,
                               FakeResponse::error(500, u"internal"_s, u"Сбой сервера"_s));
        state.changeStatus(m_hall);
        // The retry has to wait for the failure. While the request is open another press is
        // ignored, and the second failure would never come.
        QVERIFY(runUntil([&] { return failures.count() == 1; }));
        state.changeStatus(m_hall);
        QVERIFY(runUntil([&] { return failures.count() == 2; }));
        sent = bodies("PATCH");
        // One success and two failures make three. The success used up cmd-1, the first failure
        // took cmd-2 and the retry repeats it. The status is now "active" because the hall was
        // disabled by the first change.
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[1].value("commandId", ""), "cmd-2");
        QCOMPARE(sent[2].value("commandId", ""), "cmd-2");
        QCOMPARE(sent[2].value("status", ""), "active");
        QCOMPARE(failures.front().front().toString(), u"Сбой сервера"_s);
    }

    void deletionRunsOnceAndRemovesTheRow() {
        GazebosScreenState state;
        state.setIdGenerator(counter(u"del-"_s));
        state.setStore(m_anna->store.get());
        state.setCanManage(true);
        m_world->backend.clearRequests();
        QVERIFY(state.mayDelete(m_kitchen));
        state.deleteGazebo(m_kitchen);
        // The room is blocked as soon as the deletion starts, before any answer, so the repeated
        // call below sends nothing.
        QVERIFY(!state.mayDelete(m_kitchen));
        state.deleteGazebo(m_kitchen);
        QVERIFY(runUntil([&] { return state.rows()->rowCount() == 1; }));
        QCOMPARE(bodies("DELETE").size(), 1);
        QCOMPARE(ids(*state.rows()), QStringList{u"Холл"_s});
    }

    // Each row tests a position and a maximum together, each against its own range: the ends that
    // still pass, one step outside them, and text that is not a whole number.
    void editorBounds_data() {
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("maximum");
        QTest::addColumn<bool>("positionOk");
        QTest::addColumn<bool>("maximumOk");
        QTest::newRow("lowest") << u"0"_s << u"2"_s << true << true;
        QTest::newRow("highest") << u"10000"_s << u"500"_s << true << true;
        QTest::newRow("below") << u"-1"_s << u"1"_s << false << false;
        QTest::newRow("above") << u"10001"_s << u"501"_s << false << false;
        QTest::newRow("empty") << QString() << QString() << false << false;
        QTest::newRow("not a number") << u"1.5"_s << u"abc"_s << false << false;
    }
    // An empty error string means the value is accepted. Both ends are included: 0 and 10000 pass,
    // -1 and 10001 do not.
    void editorBounds() {
        QFETCH(QString, position);
        QFETCH(QString, maximum);
        QFETCH(bool, positionOk);
        QFETCH(bool, maximumOk);
        QCOMPARE(GazeboEditorState::boundedError(position, 0, 10000).isEmpty(), positionOk);
        QCOMPARE(GazeboEditorState::boundedError(maximum, 2, 500).isEmpty(), maximumOk);
        if (!positionOk)
            QCOMPARE(GazeboEditorState::boundedError(position, 0, 10000),
                     u"Введите число от 0 до 10000"_s);
    }

    void editorCreatesAPublicVoiceRoom() {
        GazeboEditorState editor;
        editor.setIdGenerator(counter(u"ed-"_s));
        editor.setStore(m_anna->store.get());
        QCOMPARE(editor.pageTitle(), u"Новая беседка"_s);
        // The limit belongs to the dialog: 600 opens one, 599 a page.
        QVERIFY(GazeboEditorState::asDialog(600));
        QVERIFY(!GazeboEditorState::asDialog(599));
        QSignalSpy finished(&editor, &GazeboEditorState::finished);

        // A blank title does not validate and sends nothing.
        editor.setTitle(u"   "_s);
        m_world->backend.clearRequests();
        editor.submit();
        QCOMPARE(editor.titleError(), u"Введите название"_s);
        // Nothing is being saved, so the editor is free for the next attempt. That refused attempt
        // also used no id, as the create below is sent with ed-1.
        QVERIFY(!editor.saving());

        // The spaces around the title are trimmed in the request, and the blank description below
        // is sent as null, not as an empty string.
        editor.setTitle(u"  Переговорка  "_s);
        editor.setDescription(u"   "_s);
        editor.submit();
        // Pressed again while the first save is open; the single POST below shows that it was
        // ignored.
        editor.submit();
        QVERIFY(editor.saving());
        QVERIFY(runUntil([&] { return finished.count() == 1; }));
        const QList<Json> sent = bodies("POST");
        QCOMPARE(sent.size(), 1);
        // Compares the full text, so it fixes the order of the fields and the defaults of an
        // untouched form: position 0, 25 participants and no screen sharing.
        QCOMPARE(QString::fromStdString(sent[0].dump()),
                 uR"({"title":"Переговорка","description":null,"position":0,"maxParticipants":25,)"
                 uR"("screenSharingEnabled":false,"accessType":"public","chatId":null,)"
                 uR"("videoEnabled":false,"commandId":"ed-1"})"_s);
        QVERIFY(runUntil([&] { return m_anna->titles().contains(u"Переговорка"_s); }));
    }

    void editorLimitsAndIdsAcrossFailures() {
        GazeboEditorState editor;
        editor.setIdGenerator(counter(u"ed-"_s));
        editor.setStore(m_anna->store.get());
        // Loads the room's values into the form, looking them up in the store, so the store has to
        // be set first. The fields hold text, hence "1" for the position.
        editor.setGazeboId(m_hall);
        QCOMPARE(editor.pageTitle(), u"Редактировать беседку"_s);
        QCOMPARE(editor.title(), u"Холл"_s);
        QCOMPARE(editor.position(), u"1"_s);

        // Limits count code points and never split a character.
        editor.setTitle(QString(79, u'а') + u"\U0001F600\U0001F600"_s);
        // 79 letters and two emoji are 81 code points, one over the limit of 80, so one emoji is
        // dropped whole. The result is 81 UTF-16 units long, which a limit on size() would have
        // cut in the middle of the pair.
        QCOMPARE(editor.title(), QString(79, u'а') + u"\U0001F600"_s);
        editor.setDescription(QString(600, u'б'));
        QCOMPARE(editor.description().size(), 500);

        // The route stays in place for all three submits, so no success comes between them. The
        // change of id below can only come from the changed form.
        m_world->backend.route("PATCH", u"/v1/gazebos/{id}"_s,
                               FakeResponse::error(500, u"internal"_s, u"Сбой сервера"_s));
        m_world->backend.clearRequests();
        editor.setTitle(u"Большой холл"_s);
        editor.setDescription(QString());
        editor.submit();
        QVERIFY(runUntil([&] { return !editor.saving(); }));
        QCOMPARE(editor.error(), u"Сбой сервера"_s);
        // A failed save keeps what the user entered, so it can be sent again without retyping.
        QCOMPARE(editor.title(), u"Большой холл"_s);
        editor.submit(); // identical: same id
        // Both conditions are needed: the request must have been recorded and its answer handled
        // before the form is changed.
        QVERIFY(runUntil([&] { return !editor.saving() && bodies("PATCH").size() == 2; }));
        editor.setMaximum(u"30"_s);
        editor.submit(); // changed: new id
        QVERIFY(runUntil([&] { return !editor.saving() && bodies("PATCH").size() == 3; }));
        const QList<Json> sent = bodies("PATCH");
        QCOMPARE(sent[0].value("commandId", ""), "ed-1");
        QCOMPARE(sent[1].value("commandId", ""), "ed-1");
        // Only the maximum differs from the earlier attempts, and that is enough for a new id. The
        // same id with another body would name two different commands.
        QCOMPARE(sent[2].value("commandId", ""), "ed-2");
        // An update sends every field but never the new-room ones; an empty
        // description clears it.
        QVERIFY(sent[0]["description"].is_null());
        QVERIFY(!sent[0].contains("accessType"));
        QCOMPARE(sent[2]["maxParticipants"].get<int>(), 30);
    }
};

// The .moc include has to follow the class, because Q_OBJECT is used in a .cpp file and its
// generated code is compiled as part of it.
QTEST_MAIN(TestGazebosScreenState)
#include "test_gazebos_screen_state.moc"
