/*
 * Turns the store's gazebos, their activity and the running recording into row views for the list,
 * and sends status changes and deletions back to the store. A change of the store, the recording
 * or the selection leads to rebuild(), which computes the rows anew and replaces the model's
 * content. Running flags and command ids sit apart in m_rowStates, keyed by gazebo id, so they
 * survive a rebuild. The actions run as coroutines that look their row up again after the wait.
 */
#include "gazebos_screen_state.h"

#include "core/async.h"
#include "gazebo_presentation_rules.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace velmorix {

GazebosScreenState::GazebosScreenState(QObject *parent)
    : QObject(parent)
    , m_rows(std::make_unique<GazeboRowModel>()) {
}

GazebosScreenState::~GazebosScreenState() = default;

void GazebosScreenState::setStore(GazeboStore *store) {
    // The lambda makes the connection to the new store. When rebind() returns false, the rows stay
    // as they are and no signal is sent.
    if (!m_store.rebind(store, [this](GazeboStore *next) {
            return connect(next, &GazeboStore::changed, this, &GazebosScreenState::rebuild);
        }))
        return;
    rebuild();
    Q_EMIT storeChanged();
}

void GazebosScreenState::setRecording(GazeboRecordingController *recording) {
    if (!m_recording.rebind(recording, [this](GazeboRecordingController *next) {
            return connect(next, &GazeboRecordingController::changed, this,
                           &GazebosScreenState::rebuild);
        }))
        return;
    rebuild();
    Q_EMIT recordingChanged();
}

void GazebosScreenState::setCanManage(bool canManage) {
    if (m_canManage == canManage)
        return;
    m_canManage = canManage;
    // No rebuild: the rows do not depend on this right, while menuFor() and mayDelete() read it
    // when called.
    Q_EMIT changed();
}

void GazebosScreenState::setSelectedGazeboId(const QString &id) {
    if (m_selectedGazeboId == id)
        return;
    m_selectedGazeboId = id;
    // The selected mark and the recording time are part of the rows; rebuild() also emits
    // changed().
    rebuild();
}

QString GazebosScreenState::body() const {
    // Rows come first, so a reload or a failed one does not hide a list already shown.
    if (!m_listed.empty())
        return u"list"_s;
    if (m_store && m_store->loading())
        return u"loading"_s;
    if (m_store && m_store->error())
        return u"error"_s;
    return u"empty"_s;
}

QString GazebosScreenState::errorText() const {
    return m_store && m_store->error() ? *m_store->error() : QString();
}

void GazebosScreenState::rebuild() {
    // Without a store the list is empty, so the loop below, which uses m_store, does not run.
    m_listed = m_store ? listedGazebos(m_store->gazebos()) : std::vector<Gazebo>{};
    std::vector<GazeboRowView> rows;
    rows.reserve(m_listed.size());
    QHash<QString, RowState> kept;
    for (const Gazebo &gazebo : m_listed) {
        GazeboRowView row;
        row.gazeboId = gazebo.id();
        row.title = gazebo.title();
        row.disabled = gazebo.status() != GazeboStatus::active;
        const auto people = m_store->activityFor(gazebo.id());
        // A disabled gazebo is "off" even with people in it; an active one is "speaker" with at
        // least one person and "sleeping" with none.
        row.mark = row.disabled ? u"off"_s : people.empty() ? u"sleeping"_s : u"speaker"_s;
        for (const GazeboActivityHint &hint : people) {
            const QString name = hint.displayName.value_or(QString());
            row.participants.append(QVariantMap{{u"userId"_s, hint.userId},
                                                {u"name"_s, name},
                                                {u"initials"_s, presenceInitials(name)}});
        }
        // An empty selection means none and must not match a row.
        row.selected = !m_selectedGazeboId.isEmpty() && gazebo.id() == m_selectedGazeboId;
        // Only the selected row hears the recording of the running call.
        if (row.selected && m_recording && m_recording->recording() && m_recording->startedAt())
            row.recordingStartedAt =
                QDateTime::fromMSecsSinceEpoch(toEpochMillis(*m_recording->startedAt()), Qt::UTC);
        rows.push_back(std::move(row));
        // Moves the state over instead of creating one, so rows without an action so far stay out
        // of the hash. A gazebo that leaves the list and returns starts with fresh command ids.
        if (auto it = m_rowStates.find(gazebo.id()); it != m_rowStates.end())
            kept.insert(gazebo.id(), std::move(*it));
    }
    // A row's flags and command ids live as long as the list shows it.
    m_rowStates = std::move(kept);
    // The list and the row states are already updated here, so code reacting to the new rows reads
    // matching data.
    m_rows->replace(std::move(rows));
    Q_EMIT changed();
}

// Returns a copy, which stays valid when a rebuild replaces m_listed.
std::optional<Gazebo> GazebosScreenState::listed(const QString &gazeboId) const {
    for (const Gazebo &gazebo : m_listed)
        if (gazebo.id() == gazeboId)
            return gazebo;
    return std::nullopt;
}

// The reference points into the hash: an insertion or a rebuild can invalidate it, so do not keep
// it across a store call or a wait. A new id generator reaches only states created after it was
// set.
GazebosScreenState::RowState &GazebosScreenState::rowState(const QString &gazeboId) {
    auto it = m_rowStates.find(gazeboId);
    if (it == m_rowStates.end())
        it = m_rowStates.insert(gazeboId,
                                RowState{GazeboMutation(m_generate), GazeboMutation(m_generate)});
    return *it;
}

void GazebosScreenState::activate(const QString &gazeboId) {
    const auto gazebo = listed(gazeboId);
    // Taps on disabled gazebos, or on ids no longer listed, are ignored.
    if (gazebo && gazebo->status() == GazeboStatus::active)
        Q_EMIT selected(gazeboId);
}

void GazebosScreenState::retry() {
    if (m_store)
        fireAndForget(m_store->load(), u"gazebos reload"_s);
}

QVariantList GazebosScreenState::menuFor(const QString &gazeboId) const {
    const auto gazebo = listed(gazeboId);
    if (!m_canManage || !gazebo)
        return {};
    const bool active = gazebo->status() == GazeboStatus::active;
    return {QVariantMap{{u"action"_s, u"edit"_s}, {u"label"_s, u"Редактировать"_s}},
            QVariantMap{{u"action"_s, u"status"_s},
                        {u"label"_s, active ? u"Отключить"_s : u"Включить"_s}},
            QVariantMap{
                {u"action"_s, u"delete"_s}, {u"label"_s, u"Удалить"_s}, {u"destructive"_s, true}}};
}

QString GazebosScreenState::titleOf(const QString &gazeboId) const {
    const auto gazebo = listed(gazeboId);
    return gazebo ? gazebo->title() : QString();
}

void GazebosScreenState::changeStatus(const QString &gazeboId) {
    const auto gazebo = listed(gazeboId);
    // Checked before rowState(), which would otherwise create an entry for an unlisted id.
    if (!gazebo || !m_store)
        return;
    RowState &row = rowState(gazeboId);
    if (row.changingStatus)
        return;
    // The key follows the current status: a retry after a failure repeats
    // the command id, the next change after a success gets a new one.
    Json body = Json::object();
    body["commandId"] = row.status.prepare(u"status:"_s + toWire(gazebo->status())).toStdString();
    body["status"] = gazebo->status() == GazeboStatus::active ? "disabled" : "active";
    // Set before the coroutine is created, because a QCoro task runs at once up to its first
    // suspension and may already clear the flag.
    row.changingStatus = true;
    fireAndForget(runStatusChange(this, m_store, gazeboId, std::move(body)),
                  u"gazebo status change"_s);
}

QCoro::Task<void> GazebosScreenState::runStatusChange(QPointer<GazebosScreenState> self,
                                                      QPointer<GazeboStore> store, QString gazeboId,
                                                      Json body) {
    if (!store)
        co_return;
    auto request = store->update(gazeboId, std::move(body));
    const std::optional<QString> failure = co_await std::move(request);
    if (!self)
        co_return;
    // Looked up by id again, since a rebuild during the wait replaces the hash and may have
    // dropped the row.
    if (auto it = self->m_rowStates.find(gazeboId); it != self->m_rowStates.end())
        it->changingStatus = false;
    if (failure)
        Q_EMIT self->failed(*failure);
}

bool GazebosScreenState::mayDelete(const QString &gazeboId) const {
    // Looks without rowState(), so asking does not create an entry; a row without one has no
    // deletion running.
    const auto it = m_rowStates.constFind(gazeboId);
    return m_canManage && listed(gazeboId) && (it == m_rowStates.cend() || !it->deleting);
}

void GazebosScreenState::deleteGazebo(const QString &gazeboId) {
    if (!listed(gazeboId) || !m_store)
        return;
    RowState &row = rowState(gazeboId);
    if (row.deleting)
        return;
    row.deleting = true;
    // The key holds only the gazebo id, so repeated attempts on this row use the same key.
    const QString commandId = row.deletion.prepare(u"delete:"_s + gazeboId);
    fireAndForget(runDeletion(this, m_store, gazeboId, commandId), u"gazebo deletion"_s);
}

QCoro::Task<void> GazebosScreenState::runDeletion(QPointer<GazebosScreenState> self,
                                                  QPointer<GazeboStore> store, QString gazeboId,
                                                  QString commandId) {
    if (!store)
        co_return;
    auto request = store->deleteGazebo(gazeboId, commandId);
    const std::optional<QString> failure = co_await std::move(request);
    if (!self)
        co_return;
    // After a successful deletion the row may already be gone, and then there is no flag to clear.
    if (auto it = self->m_rowStates.find(gazeboId); it != self->m_rowStates.end())
        it->deleting = false;
    if (failure)
        Q_EMIT self->failed(*failure);
}

} // namespace velmorix
