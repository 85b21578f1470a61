/*
 * Serves recorded sessions over HTTP: the session list, transcript, summary and playback address,
 * along with the scripted content behind them. One fixed dialogue feeds both the generated sound
 * and the transcript, so the two line up in time. The routes read sessions from `m_sessions`;
 * those for a single session find it through `sessionOf`, which checks access to the gazebo first.
 * Asking for a transcript or summary changes state: the first question after the session's end is
 * stamped on it, and later requests compare the clock with that stamp. The first summary question
 * also starts a timer that announces the result through the socket hub.
 */
#include "core/identity/uuid_v7.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/recording_audio.h"

#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmorix::test {

namespace {

std::string iso(Instant at) {
    return toStd(formatIso8601(at));
}

// A missing key and a value that is not a string both give an empty string, so callers need no
// check of their own.
QString textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// Who says what in every generated recording: speaker 0 or 1, the span in
// milliseconds, the line. The sound has a tone per speaker under each span
// and runs on silent past the last one.
struct Line {
    // Index into `speakerTones` and into the two speakers of `transcriptOf`, so a third speaker
    // needs both extended.
    int speaker;
    int start;
    int end;
    const char *text;
};
// The spans have to end within `audioLength`: the last one stops at 16000 ms, which leaves four
// silent seconds of the 20.
constexpr Line lines[] = {
    {0, 500, 4000, "Всем привет! Начнём с плана на неделю."},
    {1, 4500, 9000, "Релиз переносим на пятницу, тесты закончим к среде."},
    {0, 9500, 12000, "Хорошо. Кто готовит анонс?"},
    {1, 12500, 16000, "Анонс напишу я, черновик пришлю завтра."},
};
// Also reported by the transcript as `durationMs`, here "20000", so sound and metadata agree.
constexpr auto audioLength = 20s;
constexpr double speakerTones[] = {440, 660};

} // namespace

QByteArray FakeGazebosBackend::sessionAudio() {
    std::vector<ToneSpan> tones;
    // The first line, for example, becomes a tone of 440 from 500 to 4000 ms, and the second one
    // of 660 from 4500 to 9000 ms.
    for (const Line &line : lines)
        tones.push_back({std::chrono::milliseconds(line.start), std::chrono::milliseconds(line.end),
                         speakerTones[line.speaker]});
    return generatedRecording(audioLength, tones);
}

// Null both when the caller may not see the gazebo and when the session is unknown, so the routes
// answer the two alike. The pointer leads into `m_sessions`: use it within the request and don't
// keep it, since adding a session can move the elements.
FakeGazebosBackend::RecordingSession *FakeGazebosBackend::sessionOf(const RecordedRequest &r,
                                                                    const Caller &caller) {
    Stored *stored = visible(r, caller);
    if (!stored)
        return nullptr;
    const QString id = textOf(stored->wire, "id");
    // Both ids have to match: a session asked for under another gazebo's path is not found.
    for (RecordingSession &s : m_sessions)
        if (s.gazeboId == id && s.id == r.params.value(u"session"_s))
            return &s;
    return nullptr;
}

// The two speakers: the first two members of the gazebo's workspace.
Json FakeGazebosBackend::transcriptOf(const RecordingSession &session) const {
    // Stays null when the gazebo is gone; both speakers are then guests.
    const Stored *stored = nullptr;
    for (const Stored &s : m_gazebos)
        if (textOf(s.wire, "id") == session.gazeboId)
            stored = &s;
    std::vector<std::pair<QString, QString>> speakers;
    for (const auto &account : m_auth.accounts())
        for (const auto &workspace : account.workspaces)
            if (stored && workspace.id == stored->workspaceId && speakers.size() < 2)
                speakers.emplace_back(account.userId, account.displayName.isEmpty()
                                                          ? account.email
                                                          : account.displayName);
    // Fills up to two so that indexing by `line.speaker` stays in range. With one member the
    // second speaker is "guest-1"; with none they are "guest-0" and "guest-1".
    while (speakers.size() < 2)
        speakers.emplace_back(u"guest-"_s + QString::number(speakers.size()), u"Гость"_s);

    Json speech = Json::array();
    Json segments = Json::array();
    int n = 0;
    for (const Line &line : lines) {
        const auto &[userId, name] = speakers[std::size_t(line.speaker)];
        // Segment ids count from 1 within the session, "<session>-1" to "<session>-4", and so
        // repeat on every request. The times go out as decimal strings, not numbers.
        Json segment{{"id", toStd(session.id) + "-" + std::to_string(++n)},
                     {"recordingId", toStd(session.id) + "-audio"},
                     {"memberUserId", toStd(userId)},
                     {"speakerDisplayName", toStd(name)},
                     {"sessionStartMs", std::to_string(line.start)},
                     {"sessionEndMs", std::to_string(line.end)}};
        // Pushed before the text is added: `speechSegments` holds the bare spans, `segments` the
        // same entries with their words.
        speech.push_back(segment);
        segment["text"] = line.text;
        segments.push_back(segment);
    }
    const std::string playback = "/v1/gazebos/" + toStd(session.gazeboId) + "/recording-sessions/" +
                                 toStd(session.id) + "/replay/playback";
    return Json{{"sessionId", toStd(session.id)},
                {"status", "ready"},
                {"replay",
                 {{"status", "ready"},
                  {"durationMs", std::to_string(std::chrono::milliseconds(audioLength).count())},
                  {"playbackPath", playback}}},
                {"speechSegments", speech},
                {"segments", segments}};
}

// The content is the same for every session and matches the scripted dialogue; only the session id
// differs.
Json FakeGazebosBackend::summaryOf(const RecordingSession &session) const {
    const auto items = [](std::initializer_list<const char *> texts) {
        Json out = Json::array();
        for (const char *text : texts)
            out.push_back(Json{{"text", text}});
        return out;
    };
    return Json{
        {"sessionId", toStd(session.id)},
        {"version", 1},
        {"status", "ready"},
        {"content",
         {{"recap", items({"Обсудили план на неделю и сроки релиза."})},
          {"decisions", items({"Релиз переносится на пятницу.", "Тесты заканчиваем к среде."})},
          {"agreements", items({"Анонс готовит второй участник, черновик — завтра."})},
          {"openQuestions", items({"Нужен ли отдельный анонс для клиентов?"})}}}};
}

// The realtime client applies summary notices of schema version 1 only.
void FakeGazebosBackend::announceSummary(const QString &gazeboId, const QString &sessionId) {
    // Looked up again by id because this runs from a timer, after the request that started it; if
    // the gazebo is gone by then, nothing is sent.
    const Stored *stored = find(gazeboId);
    if (!stored)
        return;
    m_hub.publishToWorkspace(stored->workspaceId,
                             Json{{"type", "recording.summary.updated"},
                                  {"id", toStd(newUuidV7())},
                                  {"version", 1},
                                  {"occurredAt", iso(m_clock())},
                                  {"scope", {{"type", "gazebo"}, {"id", toStd(gazeboId)}}},
                                  {"data",
                                   {{"gazeboId", toStd(gazeboId)},
                                    {"sessionId", toStd(sessionId)},
                                    {"status", "ready"}}}});
}

// The handlers capture `this`, so this object must live as long as the backend can still call
// them.
void FakeGazebosBackend::installRecordingRoutes() {
    FakeBackend &b = m_backend;
    // Pages of 50 from the newest; every later page begins with the last
    // session of the page before, as a server whose list moved would.
    b.route("GET", u"/v1/gazebos/{id}/recording-sessions"_s, [this](const RecordedRequest &r) {
        // When `callerOf` finds no caller, it leaves the answer to send in `failure`.
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Stored *stored = visible(r, *caller);
        if (!stored)
            return FakeResponse::error(404, u"gazebo_not_found"_s, u"Комната не найдена"_s);
        const QString id = textOf(stored->wire, "id");
        QList<RecordingSession> sessions;
        // Prepending reverses the stored order, and the stable sort keeps that for equal start
        // times: of two sessions started at the same instant, the one added later comes first.
        for (const RecordingSession &s : m_sessions)
            if (s.gazeboId == id)
                sessions.prepend(s);
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const RecordingSession &a, const RecordingSession &b) {
                             return a.startedAt > b.startedAt;
                         });
        bool ok = true;
        // The cursor is a plain offset into the sorted list. Without one, `ok` stays true and the
        // list starts at 0; an empty or non-numeric cursor is refused with a 400.
        const qsizetype offset = r.query.hasQueryItem(u"cursor"_s)
                                     ? r.query.queryItemValue(u"cursor"_s).toLongLong(&ok)
                                     : 0;
        if (!ok || offset < 0)
            return FakeResponse::error(400, u"invalid_cursor"_s);
        const qsizetype limit = 50;
        // Steps back by one to repeat a session. With 120 sessions the pages cover indexes 0 to
        // 49, 49 to 98 and 98 to 119, with the cursors "50" and "99" between them. An offset past
        // the end gives an empty page.
        const qsizetype from = offset > 0 ? offset - 1 : 0;
        Json page = Json::array();
        for (qsizetype i = from; i < sessions.size() && i < from + limit; ++i) {
            const RecordingSession &s = sessions[i];
            // Availability follows the end of the session alone, so an ended one is listed as
            // "ready" even while its transcript and summary are still pending.
            page.push_back(Json{{"id", toStd(s.id)},
                                {"status", s.endedAt ? "ended" : "active"},
                                {"availability", s.endedAt ? "ready" : "pending"},
                                {"startedAt", iso(s.startedAt)},
                                {"endedAt", s.endedAt ? Json(iso(*s.endedAt)) : Json(nullptr)}});
        }
        const qsizetype next = from + limit;
        const bool more = next < sessions.size();
        return FakeResponse::json(
            200, Json{{"sessions", page},
                      {"hasMore", more},
                      {"nextCursor", more ? Json(std::to_string(next)) : Json(nullptr)}});
    });
    // A session is processed after it ends: pending until `processingTime`
    // after the first question, unless processed already.
    b.route("GET", u"/v1/gazebos/{id}/recording-sessions/{session}/transcript"_s,
            [this](const RecordedRequest &r) {
                FakeResponse failure;
                const auto caller = callerOf(r, failure);
                if (!caller)
                    return failure;
                RecordingSession *session = sessionOf(r, *caller);
                if (!session)
                    return FakeResponse::error(404, u"recording_not_found"_s);
                const Instant now = m_clock();
                // Asking while the session runs starts no wait; the first question after its end
                // does. With 60 seconds of processing, a question at 12:00:00 makes the transcript
                // ready from 12:01:00.
                if (session->endedAt && !session->transcriptAskedAt)
                    session->transcriptAskedAt = now;
                const bool ready = session->processed ||
                                   (session->transcriptAskedAt &&
                                    now >= *session->transcriptAskedAt + m_settings.processingTime);
                if (ready)
                    return FakeResponse::json(200, Json{{"transcript", transcriptOf(*session)}});
                return FakeResponse::json(
                    200,
                    Json{{"transcript",
                          {{"sessionId", toStd(session->id)},
                           {"status", "pending"},
                           {"replay", {{"status", session->endedAt ? "processing" : "pending"}}},
                           {"speechSegments", Json::array()},
                           {"segments", Json::array()}}}});
            });
    b.route(
        "GET", u"/v1/gazebos/{id}/recording-sessions/{session}/summary"_s,
        [this](const RecordedRequest &r) {
            FakeResponse failure;
            const auto caller = callerOf(r, failure);
            if (!caller)
                return failure;
            RecordingSession *session = sessionOf(r, *caller);
            if (!session)
                return FakeResponse::error(404, u"recording_not_found"_s);
            // A running session has no summary yet, not even a pending one, and the question
            // leaves no stamp.
            if (!session->endedAt)
                return FakeResponse::json(200, Json{{"summary", nullptr}});
            const Instant now = m_clock();
            // The stamp also keeps the timer to one per session, however often the client polls.
            if (!session->processed && !session->summaryAskedAt) {
                session->summaryAskedAt = now;
                // The ids are captured by value because `session` may no longer be valid when the
                // timer fires. `m_timers` as context drops the call if this fake is destroyed
                // first. The timer runs on the event loop's time while readiness below is judged
                // by `m_clock`, so moving an injected clock makes the summary ready without
                // sending the notice.
                QTimer::singleShot(m_settings.processingTime, m_timers.get(),
                                   [this, gazeboId = session->gazeboId, id = session->id] {
                                       announceSummary(gazeboId, id);
                                   });
            }
            // The stamp is read only for an unprocessed session, and the block above has made sure
            // that it is set.
            const bool ready =
                session->processed || now >= *session->summaryAskedAt + m_settings.processingTime;
            if (ready)
                return FakeResponse::json(200, Json{{"summary", summaryOf(*session)}});
            return FakeResponse::json(
                200,
                Json{{"summary",
                      {{"sessionId", toStd(session->id)}, {"version", 1}, {"status", "pending"}}}});
        });
    b.route("GET", u"/v1/gazebos/{id}/recording-sessions/{session}/replay/playback"_s,
            [this](const RecordedRequest &r) {
                FakeResponse failure;
                const auto caller = callerOf(r, failure);
                if (!caller)
                    return failure;
                RecordingSession *session = sessionOf(r, *caller);
                // A session that is unknown, still running or without a configured address source
                // gets the same answer. Playback does not wait for the transcript or summary.
                if (!session || !session->endedAt || !m_settings.playbackAddress)
                    return FakeResponse::error(404, u"recording_not_found"_s,
                                               u"Запись недоступна"_s);
                const auto [url, expiresAt] = m_settings.playbackAddress(session->id);
                return FakeResponse::json(
                    200, Json{{"playback", {{"url", toStd(url)}, {"expiresAt", iso(expiresAt)}}}});
            });
    // Answers without looking at the caller, so it works before anyone signs in.
    b.route("GET", u"/live"_s, [](const RecordedRequest &) {
        return FakeResponse::json(200, Json{{"status", "ok"}});
    });
}

void FakeGazebosBackend::addRecordedSessions(const QString &gazeboId, int count, Instant newest,
                                             bool pendingNewest) {
    // Counts down so that the oldest is appended first. With a count of 3 the sessions start 2 h
    // 10 min, 1 h 10 min and 10 min before `newest`, and each lasts seven minutes. A count of zero
    // or less adds nothing.
    for (int i = count - 1; i >= 0; --i) {
        const Instant start = newest - std::chrono::hours(i) - 10min;
        RecordingSession session{newUuidV7(), gazeboId, start, start + 7min};
        // Only the last one, `i == 0`, can be left pending; its wait then starts when a client
        // first asks.
        session.processed = !(pendingNewest && i == 0);
        m_sessions.append(session);
    }
}

int FakeGazebosBackend::sessionCount(const QString &gazeboId) const {
    // Counts running sessions as well as ended ones.
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                             [&](const RecordingSession &s) { return s.gazeboId == gazeboId; }));
}

} // namespace velmorix::test
