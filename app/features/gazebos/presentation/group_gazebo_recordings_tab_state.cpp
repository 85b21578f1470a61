/*
 * Shows the recording sessions of the gazebo that belongs to one group chat, page by page, and
 * switches recording for that group. A new store or chat id goes through restart(), which loads
 * the store if needed and then the first page. Later store changes reach loadForCurrentGazebo(),
 * which starts over only when the chat's gazebo is a different one. m_sessions keeps rows, cursor
 * and error, and its begin() decides whether a page may start; body() and footer() derive the view
 * from it.
 */
#include "group_gazebo_recordings_tab_state.h"

#include "core/async.h"
#include "features/gazebos/data/gazebos_api_exception.h"
#include "gazebo_recording_history_state.h"

using namespace Qt::StringLiterals;

namespace velmorix {

GroupGazeboRecordingsTabState::GroupGazeboRecordingsTabState(QObject *parent)
    : QObject(parent) {
}

GroupGazeboRecordingsTabState::~GroupGazeboRecordingsTabState() = default;

void GroupGazeboRecordingsTabState::setStore(GazeboStore *store) {
    if (!m_store.rebind(store, [this](GazeboStore *next) {
            return connect(next, &GazeboStore::changed, this,
                           &GroupGazeboRecordingsTabState::storeChanged);
        }))
        return;
    restart();
}

void GroupGazeboRecordingsTabState::setChatId(const QString &chatId) {
    if (m_chatId == chatId)
        return;
    m_chatId = chatId;
    restart();
}

void GroupGazeboRecordingsTabState::setCanManage(bool canManage) {
    if (m_canManage == canManage)
        return;
    m_canManage = canManage;
    Q_EMIT changed();
}

// Another store or group: forget the gazebo and its sessions, start over.
void GroupGazeboRecordingsTabState::restart() {
    // Forgetting the id makes loadForCurrentGazebo() load again even if the same gazebo is found.
    m_gazeboId.reset();
    m_sessions.clear();
    m_sessions.clearError();
    Q_EMIT changed();
    if (m_store && !m_chatId.isEmpty())
        fireAndForget(prepare(this), u"group recordings"_s);
}

QCoro::Task<void>
GroupGazeboRecordingsTabState::prepare(QPointer<GroupGazeboRecordingsTabState> self) {
    if (!self->m_store->hasLoaded()) {
        auto loading = self->m_store->load();
        co_await std::move(loading);
        // The tab may be gone or its store unbound after the wait. Before it no check is needed,
        // as restart() has just tested the store and the task starts at once.
        if (!self || !self->m_store)
            co_return;
    }
    self->loadForCurrentGazebo();
}

std::optional<Gazebo> GroupGazeboRecordingsTabState::gazebo() const {
    if (!m_store)
        return std::nullopt;
    for (const Gazebo &gazebo : m_store->gazebos())
        if (gazebo.chatId() == m_chatId)
            return gazebo;
    return std::nullopt;
}

void GroupGazeboRecordingsTabState::storeChanged() {
    Q_EMIT changed();
    loadForCurrentGazebo();
}

void GroupGazeboRecordingsTabState::loadForCurrentGazebo() {
    const auto current = gazebo();
    // An unset m_gazeboId equals no id, so the first gazebo found passes. Repeated store changes
    // for the same gazebo stop here.
    if (!current || current->id() == m_gazeboId)
        return;
    // Stored before load(), so that a page still running for the former gazebo sees the change
    // when it ends.
    m_gazeboId = current->id();
    m_sessions.clear();
    load(true);
}

QString GroupGazeboRecordingsTabState::body() const {
    // Without a gazebo, "loading" lasts while the store may still deliver one; after that, or with
    // no store, it is "unavailable".
    if (!gazebo())
        return m_store && (!m_store->hasLoaded() || m_store->loading()) ? u"loading"_s
                                                                        : u"unavailable"_s;
    // Loading and failure fill the body only without rows; otherwise the list stays and footer()
    // reports them.
    const bool empty = m_sessions.rows().empty();
    if (m_sessions.loadingFirst() && empty)
        return u"loading"_s;
    if (m_sessions.error() && empty)
        return u"failure"_s;
    return empty ? u"empty"_s : u"list"_s;
}

QString GroupGazeboRecordingsTabState::footer() const {
    if (m_sessions.loadingMore())
        return u"spinner"_s;
    return m_sessions.error() && !m_sessions.rows().empty() ? u"failure"_s : u"none"_s;
}

QString GroupGazeboRecordingsTabState::errorText() const {
    const std::exception_ptr error = m_sessions.error();
    if (!error)
        return {};
    try {
        // Rethrown to tell the type apart: an API exception brings its own message.
        std::rethrow_exception(error);
    } catch (const GazebosApiException &e) {
        return e.message();
    } catch (...) {
        // Any other failure gets the general text below.
    }
    return u"Не удалось загрузить записи"_s;
}

bool GroupGazeboRecordingsTabState::recordingEnabled() const {
    const auto current = gazebo();
    // Read from the store's gazebo, so the switch shows the stored value and not the one last
    // requested.
    return current && current->recordingEnabled();
}

QVariantList GroupGazeboRecordingsTabState::sessionRows() const {
    QVariantList out;
    for (const auto &session : m_sessions.rows())
        out.append(
            QVariantMap{{u"id"_s, session.id},
                        {u"date"_s, recordingDateLabel(session.startedAt)},
                        {u"availability"_s, recordingAvailabilityLabel(session.availability)}});
    return out;
}

void GroupGazeboRecordingsTabState::load(bool reset) {
    const auto current = gazebo();
    if (!current || !m_store || !m_sessions.begin(reset))
        return;
    Q_EMIT changed();
    fireAndForget(runLoad(this, current->id(), reset), u"group recordings page"_s);
}

QCoro::Task<void>
GroupGazeboRecordingsTabState::runLoad(QPointer<GroupGazeboRecordingsTabState> self,
                                       QString gazeboId, bool reset) {
    std::optional<GazeboRecordingSessionPage> page;
    std::exception_ptr failure;
    try {
        // A reset asks without a cursor and so gets the first page; otherwise the stored cursor
        // continues the list.
        auto request = self->m_store->recordingSessions(
            gazeboId, reset ? std::nullopt : self->m_sessions.cursor());
        page = co_await std::move(request);
    } catch (...) {
        // Catching everything lets the code go on to settle(), whatever the request threw.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const auto current = self->gazebo();
    // A page for a gazebo the group no longer has is dropped.
    if (current && current->id() == gazeboId) {
        if (page)
            self->m_sessions.take(reset, std::move(page->sessions),
                                  page->hasMore ? page->nextCursor : std::nullopt);
        else
            self->m_sessions.fail(failure);
    }
    // Runs for a dropped page too, and before the load(true) below, which has to pass begin().
    self->m_sessions.settle();
    Q_EMIT self->changed();
    // The gazebo changed while this page loaded: its reset load was refused
    // by the guard, so it starts now.
    if (self->m_gazeboId && *self->m_gazeboId != gazeboId)
        self->load(true);
}

void GroupGazeboRecordingsTabState::scrolled(double remaining) {
    // Scrolling past the end can give a negative distance: -30 counts as 0. Scroll events come in
    // quick succession, and begin() in load() decides which of them starts a page.
    if (std::max(0.0, remaining) < loadMoreDistance)
        load(false);
}

void GroupGazeboRecordingsTabState::setRecording(bool value) {
    if (m_saving || !m_store)
        return;
    m_saving = true;
    Q_EMIT changed();
    Json body = Json::object();
    body["commandId"] =
        m_mutation.prepare(u"recordingEnabled:"_s + (value ? u"true"_s : u"false"_s)).toStdString();
    body["recordingEnabled"] = value;
    // The chat id is copied into the task, so the request keeps its group if the tab moves to
    // another one.
    fireAndForget(runSwitch(this, m_store, m_chatId, std::move(body)), u"group recording"_s);
}

QCoro::Task<void>
GroupGazeboRecordingsTabState::runSwitch(QPointer<GroupGazeboRecordingsTabState> self,
                                         QPointer<GazeboStore> store, QString chatId, Json body) {
    auto request = store->updateManagedGroup(chatId, std::move(body));
    const std::optional<QString> failure = co_await std::move(request);
    if (!self)
        co_return;
    // Cleared before the signals, so a handler can call setRecording() again.
    self->m_saving = false;
    Q_EMIT self->changed();
    if (failure)
        Q_EMIT self->failed(*failure);
}

} // namespace velmorix
