/*
 * Drives the mention panel from the draft it follows: each draft change leads to a check for an
 * open query, which creates the candidate store when first needed, asks it to load and moves the
 * highlight back to the top. Key presses are matched against the store's current results, and a
 * pick is written back to the draft. The chat kind and member loader are read once, when the store
 * is created, so they must be set before the first open query. Disposal is final: later drafts,
 * keys and picks are ignored.
 */
#include "composer_mentions.h"

#include "core/async.h"

#include <algorithm>

namespace velmorix {

namespace {

// Used when no member loader was set, so the roster store is always given a callable.
QCoro::Task<ChatMemberPage> noMembers(std::optional<QString>) {
    co_return ChatMemberPage{};
}

} // namespace

ComposerMentions::ComposerMentions(QObject *parent)
    : QObject(parent) {
}

ComposerMentions::~ComposerMentions() {
    dispose();
}

// The query is evaluated right after a successful rebind, because the new draft may already hold
// an open one and would not signal it again.
void ComposerMentions::setDraft(MentionDraft *draft) {
    if (m_disposed || !m_draft.rebind(draft, [this](MentionDraft *next) {
            return connect(next, &MentionDraft::changed, this, &ComposerMentions::onQueryChanged);
        }))
        return;
    onQueryChanged();
}

// Emits nothing and leaves an existing store in place; the values are read when a direct colleague
// lookup runs.
void ComposerMentions::setChat(const QString &chatId, const QString &title) {
    m_chatId = chatId;
    m_chatTitle = title;
}

// Does not look at the matches, so the panel can be shown while claimsEnter is still false.
bool ComposerMentions::panelShown() const {
    return m_candidates && m_draft && m_draft->hasQuery();
}

QString ComposerMentions::query() const {
    return m_draft ? m_draft->queryText() : QString();
}

void ComposerMentions::onQueryChanged() {
    if (m_disposed)
        return;
    const bool open = m_draft && m_draft->hasQuery();
    // The store survives the query closing, so the next one reuses it.
    if (open && !m_candidates) {
        if (m_direct) {
            // The lookup holds this object weakly because the store can outlive it: disposal
            // leaves the store's deletion to the event loop.
            m_candidates = MentionCandidatesStore::direct(
                [self = QPointer<ComposerMentions>(this)] { return directColleague(self); });
        } else {
            m_candidates = MentionCandidatesStore::roster(m_loadMembers ? m_loadMembers
                                                                        : LoadPage(&noMembers));
        }
        connect(m_candidates.get(), &MentionCandidatesStore::changed, this,
                &ComposerMentions::changed);
    }
    if (open)
        fireAndForget(ensureLoaded(m_candidates.get()), QStringLiteral("mention candidates"));
    // The old index belonged to the previous query's matches.
    m_index = 0;
    Q_EMIT changed();
}

// Static, with the weak pointer taken by value, so the coroutine has its own copy and never
// touches the composer object.
QCoro::Task<void> ComposerMentions::ensureLoaded(QPointer<MentionCandidatesStore> store) {
    if (!store)
        co_return;
    // A failing lookup reaches the log through the caller's label.
    co_await store->ensureLoaded();
}

QCoro::Task<std::optional<WorkspaceUser>>
ComposerMentions::directColleague(QPointer<ComposerMentions> self) {
    if (!self)
        co_return std::nullopt;
    // A counterpart the host already knows spares the directory; an empty answer falls through to
    // it.
    if (self->m_counterpart)
        if (std::optional<WorkspaceUser> known = self->m_counterpart())
            co_return known;
    QPointer<UserDirectoryStore> directory = self->m_directory;
    if (!directory)
        co_return std::nullopt;
    // Copied before the first suspension, since self may be gone once the load finishes. The
    // directory is checked again after the wait for the same reason.
    const QString chatId = self->m_chatId;
    const QString title = self->m_chatTitle;
    if (directory->phase() == UserDirectoryPhase::idle) {
        auto loading = directory->load();
        co_await std::move(loading);
        if (!directory)
            co_return std::nullopt;
    }
    auto finding = directory->findColleagueForDirectChat(chatId, title);
    co_return co_await std::move(finding);
}

QList<MentionCandidate> ComposerMentions::currentMatches() const {
    if (!m_candidates || !m_draft || !m_draft->hasQuery())
        return {};
    return m_candidates->matches(m_draft->queryText());
}

bool ComposerMentions::claimsEnter() const {
    return !currentMatches().isEmpty();
}

bool ComposerMentions::onComposerKey(int key, bool repeat) {
    Q_UNUSED(repeat)
    if (m_disposed)
        return false;
    // Without matches no key is handled, Escape included, so the caller can use it.
    const QList<MentionCandidate> matches = currentMatches();
    if (matches.isEmpty())
        return false;
    const int count = int(matches.size());
    switch (key) {
    case Qt::Key_Down:
        m_index = (m_index + 1) % count;
        Q_EMIT changed();
        return true;
    case Qt::Key_Up:
        // Adding count first keeps the remainder from going negative: with 3 matches, index 0
        // moves to (0 + 3 - 1) % 3 = 2.
        m_index = (m_index + count - 1) % count;
        Q_EMIT changed();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab: {
        // The index is clamped because the list is fetched anew and may be shorter than when the
        // highlight moved: index 4 with 3 matches picks the last, 2. The reference points into the
        // local list, so it stays valid while the pick changes the draft.
        const MentionCandidate &chosen = matches.at(std::clamp(m_index, 0, count - 1));
        pick(chosen.id, chosen.displayName);
        return true;
    }
    case Qt::Key_Escape:
        if (m_draft)
            m_draft->dismissQuery();
        return true;
    default:
        return false;
    }
}

void ComposerMentions::pick(const QString &userId, const QString &displayName) {
    if (m_disposed || !m_draft)
        return;
    // The draft takes the name before the id, the reverse of this method's parameters.
    m_draft->pick(displayName, userId);
    Q_EMIT focusComposerRequested();
}

void ComposerMentions::dispose() {
    if (m_disposed)
        return;
    // Set before the teardown, so a repeated call, such as the destructor's after an explicit one,
    // returns at once.
    m_disposed = true;
    m_draft.unfollow();
    if (m_candidates) {
        m_candidates->dispose();
        // A load still running holds the store weakly and ends on its own.
        m_candidates.release()->deleteLater();
    }
}

} // namespace velmorix
