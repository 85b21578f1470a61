/*
 * Fills and filters the list of people who can be mentioned in one chat. A store from roster()
 * grows page by page through a cursor, one from direct() gets its single entry from a lookup, and
 * ensureLoaded() takes whichever path the store was built for. Both paths set m_loading so that a
 * second request cannot start meanwhile, and both check after their await that the store still
 * exists and is not disposed. wantMoreFor() closes the loop with the panel: it counts the matches
 * of the current query and starts another page when there are too few.
 */
#include "mention_candidates_store.h"

#include "core/async.h"
#include "features/users/presentation/user_row_view.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The first `count` user-perceived characters of `text`.
QString firstGraphemes(const QString &text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // A text with fewer characters than asked for runs out of boundaries here and is returned
        // whole.
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace

QString MentionCandidate::initials() const {
    // "ann_lee" splits into "ann" and "lee" and gives "AL", "bob" gives "BO", and a name made of
    // separators alone leaves no part.
    static const QRegularExpression separators(u"[\\s@._-]+"_s);
    const QStringList parts = displayName.trimmed().split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return u"@"_s;
    if (parts.size() == 1)
        return firstGraphemes(parts.first(), 2).toUpper();
    return (firstGraphemes(parts.at(0), 1) + firstGraphemes(parts.at(1), 1)).toUpper();
}

MentionCandidatesStore::MentionCandidatesStore(LoadPage loadPage, Colleague colleague,
                                               QObject *parent)
    : QObject(parent)
    , m_loadPage(std::move(loadPage))
    , m_colleague(std::move(colleague)) {
}

MentionCandidatesStore::~MentionCandidatesStore() = default;

std::unique_ptr<MentionCandidatesStore> MentionCandidatesStore::roster(LoadPage loadPage,
                                                                       QObject *parent) {
    return std::unique_ptr<MentionCandidatesStore>(
        new MentionCandidatesStore(std::move(loadPage), nullptr, parent));
}

std::unique_ptr<MentionCandidatesStore> MentionCandidatesStore::direct(Colleague colleague,
                                                                       QObject *parent) {
    return std::unique_ptr<MentionCandidatesStore>(
        new MentionCandidatesStore(nullptr, std::move(colleague), parent));
}

QCoro::Task<void> MentionCandidatesStore::ensureLoaded() {
    if (!m_candidates.isEmpty() || m_exhausted || m_disposed)
        co_return;
    if (m_loadPage) {
        co_await loadMore();
        co_return;
    }
    if (m_colleague && !m_loading)
        co_await lookUpColleague();
}

QCoro::Task<void> MentionCandidatesStore::lookUpColleague() {
    QPointer<MentionCandidatesStore> self = this;
    m_loading = true;
    std::optional<WorkspaceUser> person;
    try {
        auto lookup = m_colleague();
        person = co_await std::move(lookup);
    } catch (...) {
        // The loading flag drops before the error goes on to the caller, otherwise ensureLoaded()
        // would refuse to look the colleague up again.
        if (self && !self->m_disposed) {
            self->m_loading = false;
            Q_EMIT self->changed();
        }
        throw;
    }
    // The store may have been destroyed during the await, so self is tested before a member is
    // read.
    if (!self || m_disposed)
        co_return;
    // An unknown person leaves the list empty and not exhausted, so a later ensureLoaded() repeats
    // the lookup.
    if (person) {
        m_candidates = {MentionCandidate{person->id(), person->title(), person->avatarUrl()}};
        m_exhausted = true;
    }
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<void> MentionCandidatesStore::loadMore() {
    if (!m_loadPage || m_loading || m_exhausted || m_disposed)
        co_return;
    QPointer<MentionCandidatesStore> self = this;
    // Set before changed() goes out: a listener that calls back into wantMoreFor() or loadMore()
    // then finds a load running and starts no second one.
    m_loading = true;
    Q_EMIT changed();
    std::optional<ChatMemberPage> page;
    try {
        auto request = m_loadPage(m_nextCursor);
        page = co_await std::move(request);
    } catch (...) {
        // The cursor and list stay: a later call asks again.
    }
    if (!self || self->m_disposed)
        co_return;
    // The page is still empty here only if the request threw.
    m_lastPageFailed = !page;
    if (page) {
        for (const ChatMember &member : page->items) {
            // An id counts as seen even when its name is empty, so a member repeated on a later
            // page is not added, whichever page had the name.
            const bool fresh = !m_seen.contains(member.userId);
            m_seen.insert(member.userId);
            if (fresh && !member.displayName.isEmpty())
                m_candidates.append(
                    MentionCandidate{member.userId, member.displayName, member.avatarUrl});
        }
        m_nextCursor = page->nextCursor;
        // Without this flag a missing cursor would make the next loadMore() ask for the first page
        // again.
        m_exhausted = !page->nextCursor.has_value();
    }
    m_loading = false;
    Q_EMIT changed();
}

QList<MentionCandidate> MentionCandidatesStore::matches(const QString &query) const {
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty())
        return m_candidates;
    QList<MentionCandidate> found;
    for (const MentionCandidate &candidate : m_candidates) {
        if (candidate.displayName.toLower().contains(needle))
            found.append(candidate);
    }
    return found;
}

void MentionCandidatesStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

QVariantList MentionCandidatesStore::rowsFor(const QString &query,
                                             UserDirectoryStore *directory) const {
    QVariantList rows;
    for (const MentionCandidate &candidate : matches(query)) {
        // The directory is optional; without it, or for a person it does not know, the presence
        // comes from a default view.
        const std::optional<WorkspaceUser> person =
            directory ? directory->user(candidate.id) : std::nullopt;
        const UserRowView view = person ? UserRowView(*person) : UserRowView();
        rows.append(QVariantMap{
            {u"id"_s, candidate.id},
            {u"displayName"_s, candidate.displayName},
            {u"initials"_s, person ? view.initials() : candidate.initials()},
            {u"presence"_s, view.presence()},
            {u"avatarUrl"_s, person ? person->avatarUrl().value_or(QString())
                                    : candidate.avatarUrl.value_or(QString())},
        });
    }
    return rows;
}

void MentionCandidatesStore::wantMoreFor(const QString &query) {
    if (m_disposed || !m_loadPage || m_exhausted || m_loading)
        return;
    // A failed page also emits changed(), so a panel that calls this after each rebuild would
    // otherwise repeat the failing request endlessly.
    if (m_lastPageFailed && m_askedFor == query)
        return;
    if (matches(query).size() >= wantedMatches)
        return;
    // Noted before the load starts, because loadMore() emits changed() before this call returns
    // and the check above must already know the query.
    m_askedFor = query;
    fireAndForget(loadMore(), u"mention candidates page"_s);
}

} // namespace velmorix
