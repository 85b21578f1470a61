/*
 * Loads a gazebo's recordings page by page and one selected recording at a time, and derives from
 * them the texts and view names the page binds to. The setters and start() lead into tryStart(),
 * which opens either the list or one session directly. Both kinds of load run as coroutines that
 * hold the object through a QPointer and check it again after the wait. Loads of a single
 * recording also carry a generation number, so only the newest answer is applied, and that answer
 * decides whether another poll is scheduled.
 */
#include "gazebo_recording_history_state.h"

#include "core/async.h"
#include "core/cancellable_timer.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

QString recordingDateLabel(Instant startedAt) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(toEpochMillis(startedAt)).toLocalTime();
    // Pads to two digits with a leading zero, so 7 becomes 07.
    const auto two = [](int value) { return u"%1"_s.arg(value, 2, 10, QChar(u'0')); };
    return two(local.date().day()) + u'.' + two(local.date().month()) + u'.' +
           QString::number(local.date().year()) + u"  "_s + two(local.time().hour()) + u':' +
           two(local.time().minute());
}

QString recordingAvailabilityLabel(GazeboRecordingAvailability availability) {
    switch (availability) {
    case GazeboRecordingAvailability::pending:
        return u"Обрабатывается"_s;
    case GazeboRecordingAvailability::ready:
        return u"Готова"_s;
    case GazeboRecordingAvailability::partial:
        return u"Готова частично"_s;
    case GazeboRecordingAvailability::failed:
        return u"Недоступна"_s;
    case GazeboRecordingAvailability::expired:
        return u"Срок хранения истёк"_s;
    case GazeboRecordingAvailability::inaccessible:
        return u"Нет доступа"_s;
    // Listed instead of a default branch, so compilers that warn about unhandled enumerators can
    // point out a newly added one.
    case GazeboRecordingAvailability::unknown:
        break;
    }
    return u"Неизвестный статус"_s;
}

QString recordingLoadErrorText(const std::exception_ptr &failure) {
    try {
        // An exception_ptr can't be inspected, so it is rethrown and sorted by type. It must not
        // be null; the callers in this class test that first.
        std::rethrow_exception(failure);
    } catch (const GazebosSessionInvalidException &) {
        return u"Сессия истекла. Войдите снова."_s;
    } catch (const GazebosApiException &e) {
        if (e.code() == u"recording_not_found"_s)
            return u"Запись недоступна или была удалена."_s;
        if (e.code() == u"recordings_unavailable"_s)
            return u"Сервис записей временно недоступен."_s;
        // Codes without a text of their own show the message the error carries.
        return e.message();
    } catch (...) {
        // Any other failure gets the general text below.
    }
    return u"Не удалось загрузить данные"_s;
}

// Decides whether polling goes on. One unfinished half is enough: a finished transcript whose
// replay is still processing keeps the poll alive.
bool isRecordingProcessing(const GazeboRecordingExperience &experience) {
    return experience.status == RecordingTranscriptStatus::pending ||
           experience.status == RecordingTranscriptStatus::partial ||
           experience.replay.status == RecordingReplayStatus::pending ||
           experience.replay.status == RecordingReplayStatus::processing;
}

GazeboRecordingHistoryScreenState::GazeboRecordingHistoryScreenState(QObject *parent)
    : QObject(parent)
    , m_startTimer(qtTimers(this)) {
}

GazeboRecordingHistoryScreenState::~GazeboRecordingHistoryScreenState() {
    cancelPoll();
}

// The store, the gazebo id and start() may come in any order, so each of them tries to start and
// the last one to arrive succeeds.
void GazeboRecordingHistoryScreenState::setStore(GazeboStore *store) {
    m_store = store;
    Q_EMIT changed();
    tryStart();
}

void GazeboRecordingHistoryScreenState::setGazeboId(const QString &id) {
    m_gazeboId = id;
    Q_EMIT changed();
    tryStart();
}

// Takes effect only if set before the start; a later value doesn't change the open session.
void GazeboRecordingHistoryScreenState::setInitialSessionId(const QString &id) {
    m_initialSessionId = id;
    Q_EMIT changed();
}

// Only the id of the summary is used, in tryStart(). No property exposes it, so nothing is
// signalled.
void GazeboRecordingHistoryScreenState::setInitialSession(GazeboRecordingSessionSummary session) {
    m_initialSession = std::move(session);
}

void GazeboRecordingHistoryScreenState::setOpenSummary(bool open) {
    m_openSummary = open;
    // Until the start showSummary follows openSummary; afterwards the user's choice is left alone.
    if (!m_started)
        m_showSummary = open;
    Q_EMIT changed();
}

void GazeboRecordingHistoryScreenState::setShowSummary(bool show) {
    if (m_showSummary == show)
        return;
    m_showSummary = show;
    Q_EMIT changed();
}

QString GazeboRecordingHistoryScreenState::title() const {
    return m_selected ? u"Запись"_s : u"Записи беседки"_s;
}

QVariantList GazeboRecordingHistoryScreenState::sessionRows() const {
    QVariantList out;
    for (const auto &session : m_sessions.rows())
        out.append(
            QVariantMap{{u"id"_s, session.id},
                        {u"date"_s, recordingDateLabel(session.startedAt)},
                        {u"availability"_s, recordingAvailabilityLabel(session.availability)}});
    return out;
}

QString GazeboRecordingHistoryScreenState::historyBody() const {
    // Loading and failure fill the body only while there are no rows. Once rows exist the list
    // stays visible and historyFooter() reports a failed load instead.
    const bool empty = m_sessions.rows().empty();
    if (m_sessions.loadingFirst() && empty)
        return u"loading"_s;
    if (m_sessions.error() && empty)
        return u"failure"_s;
    return empty ? u"empty"_s : u"list"_s;
}

QString GazeboRecordingHistoryScreenState::historyFooter() const {
    if (m_sessions.rows().empty())
        return u"none"_s;
    if (m_sessions.error())
        return u"failure"_s;
    return m_sessions.loadingMore() ? u"spinner"_s : u"none"_s;
}

QString GazeboRecordingHistoryScreenState::historyErrorText() const {
    const std::exception_ptr error = m_sessions.error();
    return error ? recordingLoadErrorText(error) : QString();
}

QString GazeboRecordingHistoryScreenState::experienceErrorText() const {
    return m_experienceError ? recordingLoadErrorText(m_experienceError) : QString();
}

QString GazeboRecordingHistoryScreenState::playerBody() const {
    // A held experience wins over loading and failure, so a failed poll leaves the player on
    // screen and its error appears in statusLines().
    if (m_loadingExperience && !m_experience)
        return u"loading"_s;
    if (m_experienceError && !m_experience)
        return u"failure"_s;
    return m_experience ? u"player"_s : u"none"_s;
}

QStringList GazeboRecordingHistoryScreenState::statusLines() const {
    // Several lines can apply at once: an empty transcript with a pending replay gives both the
    // processing and the no-speech line.
    QStringList lines;
    if (!m_experience)
        return lines;
    const GazeboRecordingExperience &e = *m_experience;
    if (isRecordingProcessing(e))
        lines << u"Запись обрабатывается…"_s;
    if (m_experienceError)
        lines << experienceErrorText();
    if (e.status == RecordingTranscriptStatus::empty)
        lines << u"В этой записи нет речи для расшифровки"_s;
    if (e.status == RecordingTranscriptStatus::failed)
        lines << u"Не удалось подготовить расшифровку"_s;
    if (e.replay.status == RecordingReplayStatus::expired)
        lines << u"Срок хранения записи истёк"_s;
    if (e.replay.status == RecordingReplayStatus::failed)
        lines << u"Не удалось подготовить аудиозапись"_s;
    return lines;
}

void GazeboRecordingHistoryScreenState::start() {
    m_startRequested = true;
    tryStart();
}

void GazeboRecordingHistoryScreenState::tryStart() {
    // m_started is never cleared, so the page starts once and a later store or gazebo id doesn't
    // reload it.
    if (!m_startRequested || m_started || m_disposed || !m_store || m_gazeboId.isEmpty())
        return;
    m_started = true;
    m_showSummary = m_openSummary;
    // A given session wins over a given id.
    const QString id = m_initialSession ? m_initialSession->id : m_initialSessionId;
    if (id.isEmpty()) {
        loadHistory(true);
        return;
    }
    // Makes canPop() true although a session is open, as no list was loaded to return to.
    m_openedDirectly = true;
    // Has to be set before loadExperience(), which refuses an id other than the selected one.
    m_selected = id;
    Q_EMIT changed();
    loadExperience(id, false);
}

void GazeboRecordingHistoryScreenState::loadHistory(bool reset) {
    // begin() is tested last, so it isn't called on a disposed page or without a store. When it
    // returns false no request goes out.
    if (m_disposed || !m_store || !m_sessions.begin(reset))
        return;
    Q_EMIT changed();
    fireAndForget(runHistory(this, reset), u"recording history"_s);
}

// Static with a QPointer, because the object can be destroyed during the wait and this must still
// be detectable.
QCoro::Task<void>
GazeboRecordingHistoryScreenState::runHistory(QPointer<GazeboRecordingHistoryScreenState> self,
                                              bool reset) {
    std::optional<GazeboRecordingSessionPage> page;
    // Either page or failure is filled. The result is applied outside the try, so an exception
    // from applying it isn't taken for a failed request.
    std::exception_ptr failure;
    try {
        // A reset sends no cursor and so asks for the first page; otherwise the stored cursor
        // continues the list.
        auto request = self->m_store->recordingSessions(
            self->m_gazeboId, reset ? std::nullopt : self->m_sessions.cursor());
        page = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_disposed)
        co_return;
    // Without hasMore the cursor is dropped even if the page carries one, which stops scrolled()
    // from asking for more.
    if (page)
        self->m_sessions.take(reset, std::move(page->sessions),
                              page->hasMore ? page->nextCursor : std::nullopt);
    else
        self->m_sessions.fail(failure);
    // Runs after success and failure alike, before changed(), so that bindings read the settled
    // state.
    self->m_sessions.settle();
    Q_EMIT self->changed();
}

void GazeboRecordingHistoryScreenState::scrolled(double remaining) {
    // Overshoot gives a negative distance, which counts as 0. With a cursor, 319 starts a load and
    // 320 doesn't.
    if (std::max(0.0, remaining) < loadMoreDistance && m_sessions.cursor())
        loadHistory(false);
}

void GazeboRecordingHistoryScreenState::select(const QString &sessionId) {
    if (m_disposed)
        return;
    cancelPoll();
    m_pollAttempt = 0;
    // Raised here too, so answers for the former session are stale even when loadExperience()
    // returns early for lack of a store.
    ++m_experienceGeneration;
    m_selected = sessionId;
    // Cleared so that playerBody() doesn't keep showing the former session's player.
    m_experience.reset();
    m_experienceError = nullptr;
    Q_EMIT changed();
    loadExperience(sessionId, false);
}

void GazeboRecordingHistoryScreenState::backToHistory() {
    cancelPoll();
    ++m_experienceGeneration;
    m_selected.reset();
    m_experience.reset();
    m_experienceError = nullptr;
    // A load still under way will be dropped by its generation check and so can't clear this flag
    // itself.
    m_loadingExperience = false;
    Q_EMIT changed();
}

// Unlike select(), this keeps the held experience and the poll delay reached so far.
void GazeboRecordingHistoryScreenState::retryExperience() {
    if (m_selected)
        loadExperience(*m_selected, false);
}

void GazeboRecordingHistoryScreenState::loadExperience(const QString &sessionId, bool polling) {
    if (m_disposed || !m_store || m_selected != sessionId)
        return;
    // Polls count too: if load 4 answers after load 5 has begun, its answer is dropped.
    const int generation = ++m_experienceGeneration;
    if (!polling) {
        m_loadingExperience = true;
        Q_EMIT changed();
    }
    fireAndForget(runExperience(this, sessionId, polling, generation), u"recording experience"_s);
}

// sessionId is taken by value, since the caller's reference may point into m_selected, which can
// change during the wait.
QCoro::Task<void>
GazeboRecordingHistoryScreenState::runExperience(QPointer<GazeboRecordingHistoryScreenState> self,
                                                 QString sessionId, bool polling, int generation) {
    std::optional<GazeboRecordingExperience> experience;
    std::exception_ptr failure;
    try {
        auto request = self->m_store->recordingExperience(self->m_gazeboId, sessionId);
        experience = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // A late answer for another load, session or the list is dropped.
    if (!self || self->m_disposed || generation != self->m_experienceGeneration ||
        self->m_selected != sessionId)
        co_return;
    if (experience) {
        // Worked out before the move below, after which the local value can't be relied on.
        const bool processing = isRecordingProcessing(*experience);
        self->m_experience = std::move(experience);
        // GazeboRecordingPlayerModel compares this number to tell a new experience from other
        // changed() signals.
        ++self->m_experienceRevision;
        self->m_experienceError = nullptr;
        if (processing)
            self->schedulePoll(sessionId);
        else
            self->cancelPoll();
    } else {
        self->m_experienceError = failure;
        // A failed poll tries again while the held experience is unfinished; a failed first load
        // or retry schedules nothing.
        if (polling && self->m_experience && isRecordingProcessing(*self->m_experience))
            self->schedulePoll(sessionId);
    }
    self->m_loadingExperience = false;
    Q_EMIT self->changed();
}

void GazeboRecordingHistoryScreenState::cancelPoll() {
    // The member is emptied before the call, so a cancel that leads back here finds nothing to do.
    if (auto cancel = std::exchange(m_cancelPoll, nullptr))
        cancel();
}

void GazeboRecordingHistoryScreenState::schedulePoll(const QString &sessionId) {
    using namespace std::chrono;
    cancelPoll();
    // Attempts 0, 1 and 2 give 2, 4 and 8 seconds; attempt 3 gives 16, cut to 15, and so do later
    // ones. Limiting k keeps the shift small however long polling lasts.
    const int k = std::clamp(m_pollAttempt, 0, 3);
    const auto delay = std::clamp(seconds(2 << k), seconds(2), seconds(15));
    ++m_pollAttempt;
    m_cancelPoll =
        m_startTimer(duration_cast<milliseconds>(delay), [self = QPointer(this), sessionId] {
            if (!self)
                return;
            // The timer has fired, so its cancel function is dropped before the load, which may
            // set up the next timer.
            self->m_cancelPoll = nullptr;
            self->loadExperience(sessionId, true);
        });
}

// Final: m_disposed is never cleared, and loads and selections return at once from then on.
void GazeboRecordingHistoryScreenState::dispose() {
    m_disposed = true;
    cancelPoll();
}

} // namespace velmorix
