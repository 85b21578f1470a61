/*
 * Drives playback of one recorded session over a media controller that is created on demand and
 * may be replaced while in use. toggle() and seek() start coroutines that first go through
 * obtainController(), while mediaChanged() answers the controller's signal by starting a recovery
 * or a pause at the end of speech. This object can be destroyed, disposed or given another
 * controller during a co_await, so the static coroutines take a QPointer and check it before
 * touching members again. The busy flags keep a load, a recovery and an end pause from being
 * started twice.
 */
#include "gazebo_recording_player_state.h"

#include "core/async.h"

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace velmorix {

GazeboRecordingPlayerState::GazeboRecordingPlayerState(ResolveUrl resolveUrl,
                                                       RecordingMediaFactory factory, Clock clock,
                                                       QObject *parent)
    : QObject(parent)
    , m_resolveUrl(std::move(resolveUrl))
    , m_factory(std::move(factory))
    , m_clock(std::move(clock)) {
}

GazeboRecordingPlayerState::~GazeboRecordingPlayerState() {
    dispose();
}

// A newer experience of the same session keeps the controller.
void GazeboRecordingPlayerState::setExperience(GazeboRecordingExperience experience) {
    m_experience = std::move(experience);
    // Zero stands for no known end: it switches off the clamp in position(), the rewind in
    // runToggle() and the automatic pause.
    m_speechEnd = std::max<std::int64_t>(0, recordingMillis(m_experience.speechEndMs()));
    m_lanes = recordingLanes(m_experience);
    const auto &rows = m_experience.segments;
    // Maps a place in start order back to the index in segments. Starts of 5000, 1000 and 3000
    // give m_rowIndex {1, 2, 0} and m_rowStarts {1000, 3000, 5000}; the stable sort keeps rows
    // with equal starts in their given order.
    m_rowIndex.resize(rows.size());
    std::iota(m_rowIndex.begin(), m_rowIndex.end(), 0);
    std::stable_sort(m_rowIndex.begin(), m_rowIndex.end(), [&](int a, int b) {
        return recordingMillis(rows[std::size_t(a)].sessionStartMs) <
               recordingMillis(rows[std::size_t(b)].sessionStartMs);
    });
    m_rowStarts.clear();
    m_rowEnds.clear();
    for (int i : m_rowIndex) {
        m_rowStarts.push_back(recordingMillis(rows[std::size_t(i)].sessionStartMs));
        m_rowEnds.push_back(recordingMillis(rows[std::size_t(i)].sessionEndMs));
    }
    Q_EMIT changed();
}

bool GazeboRecordingPlayerState::available() const {
    return m_experience.replay.status == RecordingReplayStatus::ready &&
           m_experience.replay.playbackPath.has_value();
}

std::int64_t GazeboRecordingPlayerState::position() const {
    // Playback can overshoot before the end pause takes effect: with speech ending at 60000, a
    // controller at 60040 is reported as 60000.
    const std::int64_t at = m_controller ? m_controller->position().count() : 0;
    return m_speechEnd > 0 && at > m_speechEnd ? m_speechEnd : at;
}

int GazeboRecordingPlayerState::activeRow() const {
    // The lookup works on the sorted arrays, so its result must go through m_rowIndex before
    // callers can use it on segments.
    const int sorted = activeTranscriptRow(m_rowStarts, m_rowEnds, position());
    return sorted < 0 ? -1 : m_rowIndex[std::size_t(sorted)];
}

namespace {
// The type inside an exception_ptr can only be tested by rethrowing it. The pointer must not be
// null; callers pass current_exception() from within a catch block.
bool isNoSoundOutput(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RecordingSoundUnavailable &) {
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace

QString GazeboRecordingPlayerState::mediaErrorText() const {
    if (!m_mediaError)
        return {};
    return m_noSoundOutput
               ? QStringLiteral("Не найдено устройство для воспроизведения звука. Подключите "
                                "наушники или динамики и попробуйте снова.")
               : QStringLiteral("Не удалось загрузить запись");
}

QCoro::Task<RecordingMediaController *> GazeboRecordingPlayerState::obtainController() {
    // Comes before the other checks, so a loaded controller stays usable even if a newer
    // experience is no longer available().
    if (m_controller)
        co_return m_controller.get();
    // A call made while another load or a recovery is running gets null instead of waiting, so
    // that toggle or seek has no effect.
    if (m_preparing || !available() || m_disposed)
        co_return nullptr;
    m_preparing = true;
    m_mediaError = false;
    Q_EMIT changed();
    QPointer<GazeboRecordingPlayerState> self(this);
    std::unique_ptr<RecordingMediaController> made;
    try {
        auto resolving = m_resolveUrl();
        const QUrl url = co_await std::move(resolving);
        if (!self || self->m_disposed)
            co_return nullptr;
        // Kept local until initialise() succeeds, so a failure destroys it and m_controller never
        // holds a half-ready one.
        made = self->m_factory(url);
        auto initialising = made->initialise();
        co_await std::move(initialising);
    } catch (...) {
        if (self) {
            self->m_preparing = false;
            self->m_mediaError = true;
            self->m_noSoundOutput = isNoSoundOutput(std::current_exception());
            Q_EMIT self->changed();
        }
        co_return nullptr;
    }
    if (!self || self->m_disposed)
        co_return nullptr;
    self->m_controller = std::move(made);
    self->m_preparing = false;
    self->attach();
    Q_EMIT self->changed();
    co_return self->m_controller.get();
}

// Needed for each new controller, since recover() cuts the connection of the one it replaces.
void GazeboRecordingPlayerState::attach() {
    connect(m_controller.get(), &RecordingMediaController::changed, this,
            &GazeboRecordingPlayerState::mediaChanged);
}

void GazeboRecordingPlayerState::toggle() {
    fireAndForget(runToggle(this), u"recording toggle"_s);
}

QCoro::Task<void> GazeboRecordingPlayerState::runToggle(QPointer<GazeboRecordingPlayerState> self) {
    auto obtaining = self->obtainController();
    RecordingMediaController *controller = co_await std::move(obtaining);
    // The pointer is only compared, not used, until it proves to be the current controller; a
    // recovery may have replaced it meanwhile.
    if (!self || !controller || controller != self->m_controller.get())
        co_return;
    if (controller->playing()) {
        auto pausing = controller->pause();
        co_await std::move(pausing);
        co_return;
    }
    // At or past the end of speech: from the start again.
    if (self->m_speechEnd > 0 && controller->position().count() >= self->m_speechEnd) {
        // Without the rewind, mediaChanged() would find the position at the end and pause again at
        // once.
        auto seeking = controller->seekTo(milliseconds(0));
        co_await std::move(seeking);
        if (!self || controller != self->m_controller.get())
            co_return;
    }
    auto playing = startPlaying(self, controller);
    co_await std::move(playing);
}

// Playing without anything to play the sound on is a failure the user sees;
// the loaded recording stays for a later try.
QCoro::Task<void> GazeboRecordingPlayerState::startPlaying(QPointer<GazeboRecordingPlayerState> self,
                                                           RecordingMediaController *controller) {
    // Only the missing sound output is handled here; other exceptions pass on to the calling
    // coroutine.
    try {
        auto playing = controller->play();
        co_await std::move(playing);
        // A successful play() shows that an output exists again, so just the error that came from
        // its absence is cleared.
        if (self && self->m_noSoundOutput) {
            self->m_mediaError = false;
            self->m_noSoundOutput = false;
            Q_EMIT self->changed();
        }
    } catch (const RecordingSoundUnavailable &) {
        if (!self || self->m_disposed)
            co_return;
        self->m_mediaError = true;
        self->m_noSoundOutput = true;
        Q_EMIT self->changed();
    }
}

// Seeking loads the recording if needed and also starts it when it was paused.
void GazeboRecordingPlayerState::seek(std::int64_t ms) {
    fireAndForget(runSeek(this, ms), u"recording seek"_s);
}

QCoro::Task<void> GazeboRecordingPlayerState::runSeek(QPointer<GazeboRecordingPlayerState> self,
                                                      std::int64_t ms) {
    auto obtaining = self->obtainController();
    RecordingMediaController *controller = co_await std::move(obtaining);
    if (!self || !controller || controller != self->m_controller.get())
        co_return;
    auto seeking = controller->seekTo(milliseconds(ms));
    co_await std::move(seeking);
    if (!self || controller != self->m_controller.get() || controller->playing())
        co_return;
    auto playing = startPlaying(self, controller);
    co_await std::move(playing);
}

void GazeboRecordingPlayerState::mediaChanged() {
    if (!m_controller || m_disposed)
        return;
    // An error goes before the end check, and changed() is left to recover(), which emits it
    // whether it retries or gives up.
    if (m_controller->errorDescription() && !m_recovering) {
        fireAndForget(recover(this), u"recording recovery"_s);
        return;
    }
    // Position changes keep arriving while the pause is pending; m_pausingAtEnd stops each of them
    // from starting another one.
    if (m_controller->playing() && m_speechEnd > 0 &&
        m_controller->position().count() >= m_speechEnd && !m_pausingAtEnd)
        fireAndForget(pauseAtEnd(this), u"recording end"_s);
    Q_EMIT changed();
}

QCoro::Task<void>
GazeboRecordingPlayerState::pauseAtEnd(QPointer<GazeboRecordingPlayerState> self) {
    self->m_pausingAtEnd = true;
    auto pausing = self->m_controller->pause();
    co_await std::move(pausing);
    if (self)
        self->m_pausingAtEnd = false;
}

QCoro::Task<void> GazeboRecordingPlayerState::recover(QPointer<GazeboRecordingPlayerState> self) {
    if (self->m_recovering || !self->m_controller)
        co_return;
    // Bounded: a source that keeps failing would otherwise ask for signed
    // addresses in a tight loop.
    const Instant now = self->m_clock();
    // A sliding window: after recoveries at 0, 10 and 20 s, a failure at 50 s still counts three
    // and gives up, while one at 61 s drops the first and may go on.
    while (!self->m_recoveries.empty() && now - self->m_recoveries.front() >= recoveryWindow)
        self->m_recoveries.pop_front();
    // Giving up leaves m_controller null, so a later toggle or seek can load a fresh one through
    // obtainController().
    if (int(self->m_recoveries.size()) >= maxRecoveries) {
        self->m_controller->disconnect(self);
        self->m_controller.reset();
        self->m_mediaError = true;
        Q_EMIT self->changed();
        co_return;
    }
    self->m_recoveries.push_back(now);
    self->m_recovering = true;
    // Both values must be read before the old controller is let go, as the replacement takes them
    // over.
    const milliseconds at = self->m_controller->position();
    const bool wasPlaying = self->m_controller->playing();
    self->m_controller->disconnect(self);
    // The failed controller goes on a later turn: its signal may be running.
    self->m_controller.release()->deleteLater();
    // Makes obtainController() return null, so a toggle during recovery does not build a second
    // controller.
    self->m_preparing = true;
    self->m_mediaError = false;
    Q_EMIT self->changed();
    std::unique_ptr<RecordingMediaController> made;
    try {
        auto resolving = self->m_resolveUrl();
        const QUrl url = co_await std::move(resolving);
        if (!self || self->m_disposed)
            co_return;
        made = self->m_factory(url);
        auto initialising = made->initialise();
        co_await std::move(initialising);
        if (!self || self->m_disposed)
            co_return;
        // The replacement is attached only once it stands at the old position and plays if the old
        // one did. Until then its signals do not reach mediaChanged().
        auto seeking = made->seekTo(at);
        co_await std::move(seeking);
        if (!self || self->m_disposed)
            co_return;
        if (wasPlaying) {
            auto playing = made->play();
            co_await std::move(playing);
            if (!self || self->m_disposed)
                co_return;
        }
        self->m_controller = std::move(made);
        self->attach();
    } catch (...) {
        if (self) {
            self->m_mediaError = true;
            self->m_noSoundOutput = isNoSoundOutput(std::current_exception());
        }
    }
    if (!self)
        co_return;
    // Success and failure both end here; with m_preparing left set, later toggles and seeks would
    // get no controller.
    self->m_preparing = false;
    self->m_recovering = false;
    Q_EMIT self->changed();
}

void GazeboRecordingPlayerState::dispose() {
    if (m_disposed)
        return;
    // Set before the controller goes, so a load or recovery that resumes later sees it and
    // discards what it made. The destructor may call this a second time without effect.
    m_disposed = true;
    if (m_controller) {
        m_controller->disconnect(this);
        m_controller.reset();
    }
}

} // namespace velmorix
