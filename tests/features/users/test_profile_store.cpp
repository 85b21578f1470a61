/*
 * Runs a ProfileStore on a real client, API and realtime connection that all talk to one fake
 * backend, and checks the requests it sends and the state it shows afterwards. The slots set a
 * route first and call the store next, because the answer must be in place when the request
 * arrives. Version numbers link the steps: a loaded profile is version 3 unless told otherwise,
 * edits send that number as expectedVersion, and answers or events are compared with it. Objects
 * are rebuilt for each slot, so request counts start from zero.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/realtime_connection.h"
#include "features/users/data/profile_store.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"
#include "support/fake_realtime_backend.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::FakeResponse;

namespace {

// The id equals the user id handed to the store in init(), which is what makes events for "me"
// concern this profile. Without an avatar the key is left out, not sent as null.
Json profileJson(std::int64_t version, const char *avatar = nullptr) {
    Json body{{"id", "me"}, {"displayName", "Я"}, {"profileVersion", version}};
    if (avatar)
        body["avatarUrl"] = avatar;
    return body;
}

// Answers with the queued uploads in order; none means the user cancelled.
class FakeUploader final : public AvatarUploader {
public:
    // Push one answer before each chooseAvatar() call: front() on an empty vector is undefined
    // behaviour.
    std::vector<std::optional<AvatarUpload>> answers;
    QCoro::Task<std::optional<AvatarUpload>> pickAndUpload(Crop, Progress onProgress) override {
        onProgress(2.5); // clamped
        auto answer = answers.front();
        answers.erase(answers.begin());
        co_return answer;
    }
};

} // namespace

class TestProfileStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeRealtimeBackend> m_fake;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<ProfileApi> m_api;
    std::unique_ptr<FakeUploader> m_uploader;
    std::unique_ptr<ProfileStore> m_store;
    // Counts the events the realtime connection has emitted in the current slot; deliver() waits
    // on it.
    int m_events = 0;

    // Counts from the start of the slot, the first load included, so later checks compare with a
    // value taken beforehand.
    int reads() const { return int(m_backend->requestsTo("GET", u"/v1/profile"_s).size()); }
    QList<test::RecordedRequest> patches() const {
        return m_backend->requestsTo("PATCH", u"/v1/profile"_s);
    }
    // Brings the store to the ready phase with a known version. The route stays set afterwards, so
    // a re-read later in the slot gets the same profile again unless the route is replaced.
    void loaded(std::int64_t version = 3, const char *avatar = nullptr) {
        m_backend->route("GET", u"/v1/profile"_s,
                         FakeResponse::json(200, profileJson(version, avatar)));
        test::awaitTask(m_store->load());
        QCOMPARE(m_store->phase(), ProfilePhase::ready);
    }
    // Sends a frame and returns once the connection has emitted an event for it. The count is
    // taken before sending, so an event that arrives at once is still noticed.
    void deliver(const Json &frame) {
        const int before = m_events;
        m_backend->sendJson(frame);
        QVERIFY(test::runUntil([&] { return m_events > before; }));
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_fake = std::make_unique<test::FakeRealtimeBackend>(*m_backend);
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        // Swapping scheme and path on the HTTP base keeps its host and port, so the socket reaches
        // the same fake backend.
        QUrl socketUrl = m_backend->baseUrl();
        socketUrl.setScheme(u"ws"_s);
        socketUrl.setPath(u"/ws"_s);
        m_realtime = std::make_unique<RealtimeConnection>(
            [] { return u"tok"_s; }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(m_backend->baseUrl(), m_client.get()), false);
        m_api = std::make_unique<ProfileApi>(m_backend->baseUrl(), m_client.get());
        m_uploader = std::make_unique<FakeUploader>();
        // The store gets plain pointers to the API, uploader and connection, which therefore have
        // to outlive it.
        m_store = std::make_unique<ProfileStore>(
            m_api.get(), m_uploader.get(), [] { return u"tok"_s; }, m_realtime.get(),
            [] { return u"me"_s; });
        m_events = 0;
        // The link ends when the connection is destroyed in cleanup(), so events of one slot do
        // not count in the next.
        connect(m_realtime.get(), &RealtimeConnection::eventReceived, this, [this] { ++m_events; });
    }
    void cleanup() {
        // Reverse order of use: the store points at the three objects after it, the API and the
        // connection were given the client's pointer, and the fake realtime side was built on the
        // backend. Resetting a lower one earlier would leave dangling pointers above it.
        m_store.reset();
        m_uploader.reset();
        m_api.reset();
        m_realtime.reset();
        m_fake.reset();
        m_client.reset();
        m_backend.reset();
    }

    void overlappingLoadsRunOnceMore() {
        m_backend->route("GET", u"/v1/profile"_s,
                         FakeResponse::json(200, profileJson(3)).after(80ms));
        // The 80 ms answer keeps this read in flight while three more loads are requested. They
        // merge into one follow-up read, giving 2 requests and not 4.
        auto first = m_store->load();
        for (int i = 0; i < 3; ++i)
            test::awaitTask(m_store->load());
        test::awaitTask(std::move(first));
        QVERIFY(test::runUntil(
            [&] { return reads() == 2 && m_store->phase() == ProfilePhase::ready; }));
        // Waiting for quiet before counting again would expose a third read that started late.
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(reads(), 2);
        const auto &read = m_backend->requests().first();
        QCOMPARE(read.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        QVERIFY(!read.header("Accept"));
        QVERIFY(!read.header("X-Velmorix-Client-Contract"));

        // An older version is ignored, the phase still becomes ready.
        m_backend->route("GET", u"/v1/profile"_s, FakeResponse::json(200, profileJson(2)));
        test::awaitTask(m_store->load());
        QCOMPARE(m_store->profile()->profileVersion(), 3);
        QCOMPARE(m_store->phase(), ProfilePhase::ready);
    }

    void patchBodies_data() {
        QTest::addColumn<int>("draft"); // 0 none, 1 removal
        QTest::addColumn<QString>("body");
        // In these bodies a missing key leaves the field alone, null clears it and a string sets
        // it. They are compared as text, so key order counts too.
        QTest::newRow("first name only") << 0 << uR"({"expectedVersion":3,"firstName":"Анна"})"_s;
        QTest::newRow("last name cleared")
            << 0 << uR"({"expectedVersion":3,"firstName":"Анна","lastName":null})"_s;
        QTest::newRow("every edit")
            << 0
            << uR"({"expectedVersion":3,"firstName":"Анна","lastName":"Ли","jobTitle":"QA","about":null})"_s;
        QTest::newRow("avatar removal")
            << 1 << uR"({"expectedVersion":3,"avatarAttachmentId":null})"_s;
    }
    void patchBodies() {
        QFETCH(int, draft);
        QFETCH(QString, body);
        // The profile needs an avatar here, since removeAvatar() does nothing without one.
        loaded(3, "https://cdn/a.png");
        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::json(200, profileJson(4)));
        bool saved = false;
        // The row's name picks the save() call. A row with no draft and a name not matched below
        // takes the last branch, so renaming a row means changing this chain too.
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        if (draft == 1) {
            // Removal is a draft: the flag turns on before any request, and a save() without
            // arguments sends it.
            m_store->removeAvatar();
            QVERIFY(m_store->avatarRemoved());
            saved = test::awaitTask(m_store->save());
        } else if (row == u"first name only") {
            saved = test::awaitTask(m_store->save(u"Анна"_s));
        } else if (row == u"last name cleared") {
            saved = test::awaitTask(m_store->save(u"Анна"_s, ProfileEdit::clear()));
        } else {
            saved = test::awaitTask(m_store->save(u"Анна"_s, ProfileEdit::set(u"Ли"_s),
                                                  ProfileEdit::set(u"QA"_s), ProfileEdit::clear()));
        }
        QVERIFY(saved);
        QCOMPARE(patches().size(), 1);
        QCOMPARE(QString::fromUtf8(patches().first().body), body);
        QCOMPARE(patches().first().header("Content-Type"),
                 std::optional<QByteArray>("application/json"));
        // The PATCH answer becomes the held profile, moving it from version 3 to 4, and the draft
        // is dropped with it.
        QCOMPARE(m_store->profile()->profileVersion(), 4);
        QVERIFY(!m_store->avatarRemoved());
    }

    void saveFailures() {
        loaded();
        // Nothing to change: no request, the text with a full stop.
        QVERIFY(!test::awaitTask(m_store->save()));
        QCOMPARE(m_store->saveError(), std::optional(u"Ничего не изменилось."_s));
        QVERIFY(patches().isEmpty());

        m_backend->route("PATCH", u"/v1/profile"_s,
                         FakeResponse::error(409, u"profile_unchanged"_s));
        // The server's refusal reads almost like the local one above; the full stop tells which
        // path produced the text.
        QVERIFY(!test::awaitTask(m_store->save(u"Я"_s)));
        QCOMPARE(m_store->saveError(), std::optional(u"Ничего не изменилось"_s));

        // A version conflict makes the store read the profile again, exactly once, so the user's
        // next try starts from the current version.
        const int before = reads();
        m_backend->route("PATCH", u"/v1/profile"_s,
                         FakeResponse::error(409, u"profile_version_conflict"_s));
        QVERIFY(!test::awaitTask(m_store->save(u"Я"_s)));
        QCOMPARE(m_store->saveError(),
                 std::optional(u"Профиль изменился. Обновили — проверьте и сохраните ещё раз."_s));
        QCOMPARE(reads(), before + 1);

        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::error(400, u"too_long"_s));
        QVERIFY(!test::awaitTask(m_store->save(u"Я"_s)));
        QCOMPARE(m_store->saveError(), std::optional(u"Проверьте поля и попробуйте ещё раз."_s));
        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::empty(401));
        QVERIFY(!test::awaitTask(m_store->save(u"Я"_s)));
        QCOMPARE(m_store->saveError(), std::optional(u"Сессия истекла. Войдите снова."_s));
        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::dropConnection());
        QVERIFY(!test::awaitTask(m_store->save(u"Я"_s)));
        QCOMPARE(m_store->saveError(), std::optional(u"Нет связи с сервером"_s));
        // The flag must also fall after a failure, or the form would stay locked.
        QVERIFY(!m_store->isSaving());
    }

    void avatarFlow() {
        loaded();
        m_uploader->answers.push_back(AvatarUpload{
            u"att-1"_s, PickedFile{u"avatar.png"_s, 10, u"image/png"_s, u"/tmp/a.png"_s}, {}});
        m_backend->route("PATCH", u"/v1/profile"_s,
                         FakeResponse::error(404, u"profile_avatar_unavailable"_s));
        // Choosing a picture saves it at once: the upload's id goes out in a PATCH with no
        // separate save() call.
        test::awaitTask(m_store->chooseAvatar({}));
        QCOMPARE(QString::fromUtf8(patches().last().body),
                 uR"({"expectedVersion":3,"avatarAttachmentId":"att-1"})"_s);
        QCOMPARE(m_store->avatarPhase(), AvatarPhase::failed);
        QVERIFY(!m_store->stagedAvatarId());
        // Refused: the picked picture goes with it, so the block no longer
        // draws a photo that will never be the profile's.
        QVERIFY(!m_store->avatarPreview());
        QVERIFY(m_store->avatarError());

        // Cancelling the picker with a staged upload returns to staged.
        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::error(500, u"x"_s));
        // Unlike the 404 above, a 500 says nothing against the upload, so it stays staged. The
        // uploader reported 2.5, yet the progress reads 1.0.
        m_uploader->answers.push_back(AvatarUpload{u"att-2"_s, std::nullopt, {}});
        test::awaitTask(m_store->chooseAvatar({}));
        QCOMPARE(m_store->avatarPhase(), AvatarPhase::staged);
        QCOMPARE(m_store->avatarProgress(), 1.0);
        m_uploader->answers.push_back(std::nullopt);
        test::awaitTask(m_store->chooseAvatar({}));
        QCOMPARE(m_store->avatarPhase(), AvatarPhase::staged);

        // An upload that carries an error text ends in failed even though att-2 was staged, and
        // the text is shown unchanged.
        m_uploader->answers.push_back(AvatarUpload{{}, {}, u"Файл больше 5 МБ"_s});
        test::awaitTask(m_store->chooseAvatar({}));
        QCOMPARE(m_store->avatarPhase(), AvatarPhase::failed);
        QCOMPARE(m_store->avatarError(), std::optional(u"Файл больше 5 МБ"_s));
    }

    void removeAvatarWithoutAnyDoesNothing() {
        loaded();
        // The spy shows that not even a change signal goes out, which the flag alone would not
        // reveal.
        QSignalSpy changed(m_store.get(), &ProfileStore::changed);
        m_store->removeAvatar();
        QCOMPARE(changed.size(), 0);
        QVERIFY(!m_store->avatarRemoved());
    }

    void profileEvents() {
        m_realtime->start();
        QVERIFY(test::runUntil([&] { return m_realtime->status() == RealtimeStatus::ready; }));
        loaded(3);
        const auto event = [](const char *user, int version) {
            return Json{{"type", "workspace.user.profile_changed"},
                        {"data", {{"userId", user}, {"version", version}}}};
        };
        // Taken after the load, so that read is not counted. Someone else's version 9, an equal 3
        // and an older 2 must all leave the count as it is.
        const int before = reads();
        deliver(event("other", 9));
        deliver(event("me", 3));
        deliver(event("me", 2));
        QVERIFY(test::waitExchangesIdle(*m_client));
        QCOMPARE(reads(), before);
        // Set before the event, because version 4 is above the held 3 and makes the store fetch
        // the profile; the event itself carries no profile fields.
        m_backend->route("GET", u"/v1/profile"_s, FakeResponse::json(200, profileJson(4)));
        deliver(event("me", 4));
        QVERIFY(test::runUntil([&] { return m_store->profile()->profileVersion() == 4; }));
        QCOMPARE(reads(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestProfileStore)
#include "test_profile_store.moc"
