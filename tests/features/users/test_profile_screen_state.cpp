// The own-profile editor's state against scripted answers on loopback.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/users/data/profile_api.h"
#include "features/users/data/profile_store.h"
#include "features/users/presentation/profile_screen_state.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::FakeResponse;

namespace {

// A full profile record in which only the version and the first name vary, so each test shows just
// what matters to it. The first name can differ from the fixed display name.
Json profileJson(std::int64_t version, const char *first = "Анна") {
    return Json{{"id", "me"},
                {"displayName", "Анна Петрова"},
                {"email", "anna@x.io"},
                {"firstName", first},
                {"lastName", "Петрова"},
                {"jobTitle", "Дизайнер"},
                {"avatarUrl", "https://cdn.example/a.png"},
                {"profileVersion", version}};
}

// Behaves like a user who closes the picker: the task finishes with no upload and no error, and
// ignores both the crop and the progress callbacks.
class NoUploader final : public AvatarUploader {
public:
    QCoro::Task<std::optional<AvatarUpload>> pickAndUpload(Crop, Progress) override {
        co_return std::nullopt;
    }
};

// This emoji is one code point but two UTF-16 units, so emoji(80) has a QString length of 160. A
// limit that counted units would refuse it.
QString emoji(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += u"😀"_s;
    return text;
}

} // namespace

// Exercises the editor state without any QML. Each test starts with version 3 of the profile
// already loaded into the store.
class TestProfileScreenState : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ProfileApi> m_api;
    // Held by value and declared before the store, which keeps its address, so it is destroyed
    // after the store.
    NoUploader m_uploader;
    std::unique_ptr<ProfileStore> m_store;
    std::unique_ptr<ProfileScreenState> m_state;

    // Body of the newest PATCH. The list must not be empty, so call it only after waiting for a
    // save to reach the backend.
    Json lastPatch() const {
        return m_backend->requestsTo("PATCH", u"/v1/profile"_s).last().json();
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<ProfileApi>(m_backend->baseUrl(), m_client.get());
        m_store = std::make_unique<ProfileStore>(
            m_api.get(), &m_uploader, [] { return u"tok"_s; }, nullptr, [] { return u"me"_s; });
        m_backend->route("GET", u"/v1/profile"_s, FakeResponse::json(200, profileJson(3)));
        // Loaded before the state gets the store, so the fields are filled as soon as setStore
        // returns and the tests can compare them directly.
        test::awaitTask(m_store->load());
        m_state = std::make_unique<ProfileScreenState>();
        // The edit step between picking and uploading is replaced by one that hands back no file,
        // so no dialog can hold up a test.
        m_state->setEditStep(
            [](PickedFile) -> QCoro::Task<std::optional<PickedFile>> { co_return std::nullopt; });
        m_state->setStore(m_store.get());
    }
    // Releases from user to used: the state points at the store, the store at the API, and so on
    // down to the backend.
    void cleanup() {
        m_state.reset();
        m_store.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void lengthsByCodePoint() {
        QCOMPARE(m_state->firstName(), u"Анна"_s);
        m_state->setFirstName(emoji(80));
        QCOMPARE(m_state->firstRefusal(), QString());
        // Eighty emoji fill the limit exactly and are still accepted; the next one gives 81/80 and
        // is refused.
        QCOMPARE(m_state->firstCounter(), u"80/80"_s);
        QVERIFY(m_state->savable());
        m_state->setFirstName(emoji(81));
        QCOMPARE(m_state->firstRefusal(), u"Не больше 80 символов"_s);
        QCOMPARE(m_state->firstCounter(), u"81/80"_s);
        QVERIFY(!m_state->savable());
        // Three blanks trim to nothing, so they count as an empty name and not as three
        // characters.
        m_state->setFirstName(u"   "_s);
        QCOMPARE(m_state->firstRefusal(), u"Имя не может быть пустым"_s);
        m_state->setFirstName(u"Анна"_s);
        // The first name is valid again at this point, so the refusal comes from the about text
        // alone: 281 letters against a limit of 280.
        m_state->setAbout(QString(281, u'a'));
        QCOMPARE(m_state->aboutRefusal(), u"Не больше 280 символов"_s);
        QCOMPARE(m_state->aboutCounter(), u"281/280"_s);
    }

    void trimmedComparisonAndEdits() {
        // Blanks around an unchanged value are no change.
        m_state->setFirstName(u"  Анна "_s);
        QVERIFY(!m_state->hasChanges());
        // Unset, cleared, set: an untouched first name and last name stay
        // out, a cleared job title goes as null, a new about goes trimmed.
        m_state->setJobTitle(u"  "_s);
        m_state->setAbout(u" Рисую интерфейсы "_s);
        QVERIFY(m_state->savable());
        // Answers as the server would after the edit, with version 4, a null job title and the
        // trimmed about text, so the fields can be refreshed from it.
        m_backend->route("PATCH", u"/v1/profile"_s, [](const test::RecordedRequest &) {
            Json answer = profileJson(4);
            answer["jobTitle"] = nullptr;
            answer["about"] = "Рисую интерфейсы";
            return FakeResponse::json(200, answer);
        });
        // The spy is attached before save is called, so the signal cannot slip past it.
        QSignalSpy saved(m_state.get(), &ProfileScreenState::saved);
        m_state->save();
        QVERIFY(test::runUntil([&] { return saved.count() == 1; }));
        const Json body = lastPatch();
        // The version the edit was based on is sent along, here the loaded 3, not the 4 that the
        // answer carries.
        QCOMPARE(body.at("expectedVersion").get<int>(), 3);
        QVERIFY(!body.contains("firstName"));
        QVERIFY(!body.contains("lastName"));
        // A field blanked by the user is sent as null, which is different from a field left out
        // because it did not change.
        QVERIFY(body.at("jobTitle").is_null());
        QCOMPARE(fromStd(body.at("about").get<std::string>()), u"Рисую интерфейсы"_s);
        // The fields show the saved values; nothing left to save.
        QCOMPARE(m_state->about(), u"Рисую интерфейсы"_s);
        // The null from the server comes back as an empty string, replacing the two blanks that
        // were typed.
        QCOMPARE(m_state->jobTitle(), QString());
        QVERIFY(!m_state->typed());
        QVERIFY(!m_state->hasChanges());
    }

    void typedTextSurvivesANewerProfile() {
        m_state->setLastName(u"Сидорова"_s);
        // Another device saved a newer version.
        Json newer = profileJson(5, "Аня");
        m_backend->route("GET", u"/v1/profile"_s, FakeResponse::json(200, newer));
        test::awaitTask(m_store->load());
        // Version 5 is now in the store, but a form with typed text is not refilled. The last name
        // keeps the edit, and even the untouched first name stays as it was shown.
        QCOMPARE(m_state->lastName(), u"Сидорова"_s);
        QCOMPARE(m_state->firstName(), u"Анна"_s);
        // Judged against the newer record: the first name now differs too.
        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::json(200, profileJson(6)));
        m_state->save();
        QVERIFY(test::runUntil(
            [&] { return m_backend->requestsTo("PATCH", u"/v1/profile"_s).size() == 1; }));
        // The save takes its expected version from the newer record. The form still shows Анна
        // where version 5 has Аня, so the first name is sent as a change as well.
        QCOMPARE(lastPatch().at("expectedVersion").get<int>(), 5);
        QCOMPARE(fromStd(lastPatch().at("firstName").get<std::string>()), u"Анна"_s);
    }

    void typingDuringASaveKeepsTheText() {
        m_state->setJobTitle(u"Арт-директор"_s);
        Json answer = profileJson(4);
        answer["jobTitle"] = "Арт-директор";
        // The answer is held back for 200 ms, which leaves time to type into another field while
        // the save is under way.
        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::json(200, answer).after(200ms));
        QSignalSpy saved(m_state.get(), &ProfileScreenState::saved);
        m_state->save();
        // The flag is already up when save returns, before the event loop has run.
        QVERIFY(m_state->saving());
        m_state->setAbout(u"Пишу"_s);
        QVERIFY(test::runUntil([&] { return saved.count() == 1; }));
        // The finished save must not wipe text typed after it was sent. The job title now matches
        // the saved record, so the about text alone keeps the form changed.
        QCOMPARE(m_state->about(), u"Пишу"_s);
        QCOMPARE(m_state->jobTitle(), u"Арт-директор"_s);
        QVERIFY(m_state->typed());
        // Only the about text is still a change.
        QVERIFY(m_state->hasChanges());
    }

    void failedSaveKeepsTheText() {
        m_state->setAbout(u"Что-то"_s);
        m_backend->route("PATCH", u"/v1/profile"_s, FakeResponse::error(400, u"invalid"_s));
        QSignalSpy failed(m_state.get(), &ProfileScreenState::failureShown);
        m_state->save();
        QVERIFY(test::runUntil([&] { return failed.count() == 1; }));
        // The first signal argument is the text for the user, not the server's own error code.
        QCOMPARE(failed.at(0).at(0).toString(), u"Проверьте поля и попробуйте ещё раз."_s);
        QCOMPARE(m_state->about(), u"Что-то"_s);
        // A failed save leaves the edit in place and savable, so the user can simply try again.
        QVERIFY(m_state->savable());
    }

    void photoBlockAndLeaveGuard() {
        QVERIFY(m_state->hasPhoto());
        QCOMPARE(m_state->shownUrl(), u"https://cdn.example/a.png"_s);
        QCOMPARE(m_state->pendingNote(), QString());
        QVERIFY(!m_state->hasChanges());
        // A pending removal counts as a change for the leave guard.
        m_state->removeAvatar();
        // The removal alone makes the form changed, though the record in the store still holds the
        // photo address. The shown address is already empty.
        QVERIFY(m_state->hasChanges());
        QCOMPARE(m_state->shownUrl(), QString());
        QVERIFY(!m_state->hasPhoto());
        QCOMPARE(m_state->pendingNote(), u"Фото удалится после сохранения"_s);
        // Cancelling a choice returns without an error.
        m_state->chooseAvatar();
        // The uploader returns no file, so uploading has to drop back to false by itself and leave
        // no error behind.
        QVERIFY(test::runUntil([&] { return !m_state->uploading(); }));
        QCOMPARE(m_state->avatarError(), QString());
    }

    void noProfileYet() {
        // A second store that nothing has loaded. It is declared before the state that points at
        // it, so it is destroyed after that state.
        ProfileStore empty(
            m_api.get(), nullptr, [] { return u"tok"_s; }, nullptr, [] { return u"me"_s; });
        ProfileScreenState state;
        state.setStore(&empty);
        QVERIFY(!state.hasProfile());
        // Not loaded yet is different from failed: both flags stay false until a request has
        // really gone wrong.
        QVERIFY(!state.loadFailed());
        m_backend->route("GET", u"/v1/profile"_s, FakeResponse::error(500, u"boom"_s));
        test::awaitTask(empty.load());
        // The state follows the store it was given earlier, so the failed load shows up without
        // setting the store again. With no profile there is nothing to save.
        QVERIFY(state.loadFailed());
        QVERIFY(!state.loadError().isEmpty());
        QVERIFY(!state.savable());
        empty.dispose();
    }
};

QTEST_GUILESS_MAIN(TestProfileScreenState)
#include "test_profile_screen_state.moc"
