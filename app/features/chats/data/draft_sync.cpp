/*
 * Keeps a chat's composer and its stored draft in step. Edits are compared with a baseline, the
 * text and reply last saved or adopted, and saved after a pause; changes in the store are adopted
 * when no local work stands against them. A send snapshots the stored draft, and its success
 * clears that draft if it is still the same. Callers report sending first, then sent or
 * sendFailed, and retried after a failure. Disposal captures the composer's state and keeps the
 * object alive until sends in flight and pending spends have settled.
 */
#include "draft_sync.h"

#include "core/cancellable_timer.h"
#include "features/chats/data/chat_list_store.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

DraftSync::DraftSync(DraftComposerText *composer, QString chatId, ChatListStore *store,
                     DraftReplyTarget *reply, DraftScheduler schedule, QObject *parent)
    : QObject(parent)
    , m_composer(composer)
    , m_chatId(std::move(chatId))
    , m_store(store)
    , m_reply(reply)
    , m_schedule(schedule ? std::move(schedule) : qtTimers()) {
    // Must precede the connections: filling the composer would otherwise reach onChanged as if the
    // user had typed.
    restore();
    if (composer)
        m_connections.push_back(
            connect(composer, &DraftComposerText::textChanged, this, &DraftSync::onChanged));
    if (store)
        m_connections.push_back(
            connect(store, &ChatListStore::changed, this, &DraftSync::onServerSaid));
    if (reply)
        m_connections.push_back(
            connect(reply, &DraftReplyTarget::changed, this, &DraftSync::onChanged));
}

DraftSync::~DraftSync() {
    cancelSave();
}

void DraftSync::restore() {
    if (!m_store)
        return;
    const auto row = m_store->byId(m_chatId);
    if (!row || !row->draft())
        return;
    const ChatDraft &draft = *row->draft();
    m_baselineText = draft.text;
    m_baselineReply = draft.replyToMessageId;
    // Text already in the composer is not overwritten. The baseline is still the stored draft, so
    // such text counts as an unsaved edit.
    if (m_composer && m_composer->text().isEmpty() && !draft.text.isEmpty())
        m_composer->setTextAtEnd(draft.text);
    if (draft.replyToMessageId && m_reply)
        m_reply->restoreReplyTo(*draft.replyToMessageId);
}

// After disposal the captured text answers, so late send results can be judged without the
// composer.
QString DraftSync::composerText() const {
    if (m_disposed || !m_composer)
        return m_textAtDispose;
    return m_composer->text();
}

std::optional<QString> DraftSync::replyNow() const {
    if (m_disposed || !m_reply)
        return m_disposed ? m_replyAtDispose : std::nullopt;
    return m_reply->replyToMessageId();
}

bool DraftSync::dirty() const {
    const QString text = composerText();
    const std::optional<QString> reply = replyNow();
    // A send empties the composer, which is no edit. With baseline "hello" and an empty composer,
    // the comparison below would report a change and save an empty draft over the stored one. A
    // reply equal to the one the send carried is ignored likewise.
    if (m_clearedBySend && text.isEmpty() && (!reply || reply == m_carriedReply))
        return false;
    return text != m_baselineText || reply != m_baselineReply;
}

// The text is trimmed because snapshots are compared with the trimmed text of a send. Without a
// row the mark keeps its default values.
DraftSnapshot DraftSync::markNow() const {
    DraftSnapshot mark;
    const auto row = m_store ? m_store->byId(m_chatId) : std::nullopt;
    if (!row)
        return mark;
    mark.revision = row->draftRevision();
    if (const auto &draft = row->draft()) {
        mark.reply = draft->replyToMessageId;
        mark.text = draft->text.trimmed();
    }
    return mark;
}

void DraftSync::onChanged() {
    if (m_closed || m_adopting)
        return;
    const std::optional<QString> reply = replyNow();
    // New text or a different reply target ends the state left by a send, and normal comparison
    // resumes.
    if (m_clearedBySend && (!composerText().isEmpty() || (reply && reply != m_carriedReply)))
        m_clearedBySend = false;
    if (!dirty() || sendingNow())
        return;
    armSave();
}

// Each call drops the pending timer, so the pause restarts with every change.
void DraftSync::armSave() {
    cancelSave();
    QPointer<DraftSync> self(this);
    m_cancelTimer = m_schedule(debounce, [self] {
        if (!self || self->m_closed)
            return;
        // The timer has fired, so its handle must go: onServerSaid ignores the store for as long
        // as one is set.
        self->m_cancelTimer = nullptr;
        self->save();
    });
}

void DraftSync::cancelSave() {
    if (auto cancel = std::exchange(m_cancelTimer, nullptr))
        cancel();
}

void DraftSync::save() {
    if (m_closed || sendingNow())
        return;
    // The baseline moves before the write starts, so the store's own change signal finds nothing
    // to adopt.
    m_baselineText = composerText();
    m_baselineReply = replyNow();
    if (m_store)
        fireAndForget(m_store->saveDraft(m_chatId, m_baselineReply, m_baselineText),
                      u"draft save"_s);
}

// A pending save, a send under way or a composer just emptied by a send makes this ignore the
// store. Otherwise, with baseline and composer at "a", a server text "b" replaces both.
void DraftSync::onServerSaid() {
    if (m_closed || sendingNow() || m_cancelTimer || m_clearedBySend || !m_store)
        return;
    const auto row = m_store->byId(m_chatId);
    const std::optional<ChatDraft> draft = row ? row->draft() : std::nullopt;
    const QString serverText = draft ? draft->text : QString();
    const std::int64_t serverRevision = row ? row->draftRevision() : 0;
    // An echo of a draft this synchroniser cleared.
    if (serverRevision <= m_spentRevision && !serverText.isEmpty())
        return;
    const QString text = composerText();
    if (serverText == m_baselineText || serverText == text) {
        m_baselineText = serverText;
        return;
    }
    // Unsaved local edits win.
    if (!text.isEmpty() && text != m_baselineText)
        return;
    m_baselineText = serverText;
    m_baselineReply = draft ? draft->replyToMessageId : std::nullopt;
    // The other device's reply target comes along (left out, the next save
    // would drop it everywhere); adopting is no edit, so nothing is saved.
    m_adopting = true;
    if (m_composer)
        m_composer->setTextAtEnd(serverText);
    if (m_baselineReply && m_reply)
        m_reply->restoreReplyTo(*m_baselineReply);
    m_adopting = false;
}

void DraftSync::sending(const QString &clientId, const QString &text,
                        const std::optional<QString> &replyToMessageId) {
    if (m_closed)
        return;
    cancelSave();
    if (!m_inFlight.contains(clientId))
        m_inFlight.append(clientId);
    m_clearedBySend = true;
    m_carriedReply = replyToMessageId;
    // A repeated id replaces its earlier snapshot, so one id has at most one entry.
    std::erase_if(m_snapshots, [&](const auto &entry) { return entry.first == clientId; });
    m_snapshots.emplace_back(
        clientId, SnapshotResult::start(snapshotFor(clientId, text.trimmed(), replyToMessageId)));
    // The oldest snapshots are dropped beyond the limit; a send that lost its own no longer clears
    // a draft.
    while (m_snapshots.size() > keptSnapshots)
        m_snapshots.erase(m_snapshots.begin());
    // A claim matters while its send is in flight or failed and may be retried; the others are
    // removed.
    for (auto it = m_claims.begin(); it != m_claims.end();) {
        if (!m_inFlight.contains(*it) && !m_failed.contains(*it))
            it = m_claims.erase(it);
        else
            ++it;
    }
}

QCoro::Task<std::optional<DraftSnapshot>> DraftSync::snapshotFor(QString clientId, QString text,
                                                                 std::optional<QString> reply) {
    QPointer<DraftSync> self(this);
    if (QPointer<ChatListStore> store = m_store) {
        // A save still being written would change the revision. A mark taken at 4 while the save
        // leads to 5 would never match in runSpend, and the sent draft would stay.
        auto settled = store->draftWritesSettled(m_chatId);
        co_await std::move(settled);
    }
    if (!self || m_closed)
        co_return std::nullopt;
    const DraftSnapshot mark = markNow();
    if (mark.revision == 0 && mark.text.isEmpty() && !mark.reply)
        co_return std::nullopt;
    const bool atBaseline = mark.text == m_baselineText.trimmed() && mark.reply == m_baselineReply;
    // A draft other than the baseline must be what this send carried, or it
    // belongs to someone's newer edit.
    if (!atBaseline && (mark.text != text || mark.reply != reply))
        co_return std::nullopt;
    // Two quick sends can see the same revision, say 7. The first claims it, and the second gets
    // no snapshot while the first is in flight or failed, so they cannot both spend one draft.
    const auto claim = m_claims.constFind(mark.revision);
    if (claim != m_claims.constEnd() && *claim != clientId &&
        (m_inFlight.contains(*claim) || m_failed.contains(*claim)))
        co_return std::nullopt;
    m_claims.insert(mark.revision, clientId);
    co_return mark;
}

// Removes what it returns, so a snapshot is spent at most once.
std::optional<DraftSync::SnapshotResult> DraftSync::takeSnapshot(const QString &clientId) {
    const auto found = std::find_if(m_snapshots.begin(), m_snapshots.end(),
                                    [&](const auto &entry) { return entry.first == clientId; });
    if (found == m_snapshots.end())
        return std::nullopt;
    SnapshotResult snapshot = found->second;
    m_snapshots.erase(found);
    return snapshot;
}

void DraftSync::sent(const QString &clientId) {
    if (m_closed)
        return;
    m_inFlight.removeAll(clientId);
    m_failed.remove(clientId);
    std::optional<SnapshotResult> snapshot = takeSnapshot(clientId);
    if (composerText().isEmpty() && !replyNow()) {
        parkSpend(std::move(snapshot));
        return;
    }
    // A new text was started meanwhile: it is saved instead.
    if (!m_disposed)
        armSave();
    closeWhenSettled();
}

// The snapshot stays stored for retried. A failed send does not hold up closing after disposal.
void DraftSync::sendFailed(const QString &clientId) {
    if (m_closed)
        return;
    m_inFlight.removeAll(clientId);
    m_failed.insert(clientId);
    if (!m_disposed && dirty())
        armSave();
    closeWhenSettled();
}

// The draft is spent at the retry itself. A later sent finds no snapshot and clears nothing
// further.
void DraftSync::retried(const QString &clientId) {
    if (m_closed)
        return;
    m_failed.remove(clientId);
    parkSpend(takeSnapshot(clientId));
}

void DraftSync::parkSpend(std::optional<SnapshotResult> snapshot) {
    // Counted before the coroutine starts, so the object cannot close while the spend is waiting.
    ++m_parkedSpends;
    fireAndForget(runSpend(std::move(snapshot)), u"draft spend"_s);
}

QCoro::Task<void> DraftSync::runSpend(std::optional<SnapshotResult> snapshot) {
    QPointer<DraftSync> self(this);
    std::optional<DraftSnapshot> result;
    if (snapshot) {
        try {
            result = co_await *snapshot;
        } catch (...) {
            // Without the snapshot the draft is not known to be spent and stays.
        }
    }
    if (!self)
        co_return;
    // The whole mark must match: a snapshot at revision 5 is not spent if the draft has reached 6,
    // even with the same text.
    if (!m_closed && result && (!result->text.isEmpty() || result->reply) && *result == markNow()) {
        // Nobody changed the draft since the send took it: it is spent.
        m_clearedBySend = false;
        cancelSave();
        m_baselineText.clear();
        m_baselineReply.reset();
        // Spends may finish out of order, so the highest revision is kept; onServerSaid ignores
        // non-empty drafts up to it.
        m_spentRevision = std::max(m_spentRevision, result->revision);
        if (m_store)
            fireAndForget(m_store->clearDraft(m_chatId), u"draft clear"_s);
    }
    --m_parkedSpends;
    closeWhenSettled();
}

void DraftSync::closeWhenSettled() {
    if (!m_disposed || m_closed || !m_inFlight.isEmpty() || m_parkedSpends > 0)
        return;
    m_closed = true;
    cancelSave();
    // Deletion is deferred because this runs inside the object's own methods and coroutine.
    if (m_freeWhenClosed)
        deleteLater();
}

void DraftSync::dispose(std::unique_ptr<DraftSync> sync) {
    if (!sync)
        return;
    DraftSync *held = sync.release();
    held->m_freeWhenClosed = true;
    held->disposeNow();
    // If the object was closed beforehand, disposeNow returns at once and this call frees it.
    // Repeated deleteLater calls are harmless.
    if (held->m_closed)
        held->deleteLater();
}

void DraftSync::disposeNow() {
    if (m_closed || m_disposed)
        return;
    // State is read before the flag is set, because composerText and replyNow then switch to the
    // captured values.
    const bool wasDirty = dirty();
    m_textAtDispose = composerText();
    m_replyAtDispose = replyNow();
    m_disposed = true;
    cancelSave();
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    // Unsaved work is written at once, since the pending timer has just been cancelled.
    if (wasDirty && m_store)
        fireAndForget(m_store->saveDraft(m_chatId, m_replyAtDispose, m_textAtDispose),
                      u"draft save"_s);
    closeWhenSettled();
}

} // namespace velmorix
