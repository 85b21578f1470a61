/*
 * Turns a paged user directory into a sorted candidate list and keeps asking it for pages while
 * the list is empty, not laid out or near its end. Directory changes and scroll reports both lead
 * to fill, a coroutine that loads page after page until wantsMore says no. m_filling lets one load
 * run at a time, shared by fill and runRetry. m_requested holds the cursors already loaded in the
 * current listing, and a repeated one sets m_stalled, which stops fill until the listing
 * generation changes.
 */
#include "gazebo_invite_sheet_state.h"

#include "core/async.h"
#include "core/presence_status.h"
#include "features/users/presentation/user_row_view.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

GazeboInviteSheetState::GazeboInviteSheetState(QObject *parent)
    : QObject(parent) {
}

GazeboInviteSheetState::~GazeboInviteSheetState() = default;

void GazeboInviteSheetState::setDirectory(UserDirectoryStore *directory) {
    if (!m_directory.rebind(directory, [this](UserDirectoryStore *next) {
            return connect(next, &UserDirectoryStore::changed, this,
                           &GazeboInviteSheetState::directoryUpdated);
        }))
        return;
    Q_EMIT directoryChanged();
    directoryUpdated();
}

void GazeboInviteSheetState::setExcludedIds(const QStringList &ids) {
    if (m_excluded == ids)
        return;
    m_excluded = ids;
    Q_EMIT changed();
}

void GazeboInviteSheetState::directoryUpdated() {
    Q_EMIT changed();
    scheduleFill();
}

// After the rebuild, like a frame callback: the view has laid out the rows.
void GazeboInviteSheetState::scheduleFill() {
    // Several directory changes in one turn of the event loop share a single fill.
    if (m_fillScheduled)
        return;
    m_fillScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_fillScheduled = false;
        fireAndForget(fill(this), u"invite sheet fill"_s);
    });
}

std::vector<WorkspaceUser>
GazeboInviteSheetState::invitationOrder(const std::vector<WorkspaceUser> &users,
                                        const QSet<QString> &excluded) {
    std::vector<WorkspaceUser> out;
    std::copy_if(users.begin(), users.end(), std::back_inserter(out),
                 [&](const WorkspaceUser &user) { return !excluded.contains(user.id()); });
    const auto rank = [](const WorkspaceUser &user) {
        return isConnected(user.presence()) ? 0 : 1;
    };
    // Offline "Alpha", connected "beta" and connected "Gamma" come out as beta, Gamma, Alpha. The
    // id settles equal titles, so their order does not depend on the directory's.
    std::stable_sort(out.begin(), out.end(), [&](const WorkspaceUser &a, const WorkspaceUser &b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        const int byTitle = a.title().toLower().compare(b.title().toLower());
        if (byTitle != 0)
            return byTitle < 0;
        return a.id() < b.id();
    });
    return out;
}

std::vector<WorkspaceUser> GazeboInviteSheetState::current() const {
    if (!m_directory)
        return {};
    const QSet<QString> excluded(m_excluded.begin(), m_excluded.end());
    return invitationOrder(m_directory->users(), excluded);
}

QVariantList GazeboInviteSheetState::candidates() const {
    QVariantList out;
    const QDateTime now = QDateTime::currentDateTime();
    for (const WorkspaceUser &user : current()) {
        // Reached only when current returned people, which needs a directory, so m_directory is
        // not null here.
        const bool stale = m_directory->presenceStaleFor(user.id());
        const UserRowView view(user);
        out.append(QVariantMap{{u"id"_s, user.id()},
                               {u"title"_s, user.title()},
                               {u"initials"_s, view.initials()},
                               {u"presence"_s, view.presence()},
                               {u"stale"_s, stale},
                               {u"subtitle"_s, UserRowView::presenceSubtitle(user, now, stale)}});
    }
    return out;
}

bool GazeboInviteSheetState::showStaleNote() const {
    const auto people = current();
    return std::any_of(people.begin(), people.end(), [this](const WorkspaceUser &user) {
        return m_directory->presenceStaleFor(user.id());
    });
}

bool GazeboInviteSheetState::pageError() const {
    return m_directory && m_directory->loadMoreError().has_value();
}

bool GazeboInviteSheetState::retryEnabled() const {
    return pageError() && !m_directory->isLoadingMore();
}

bool GazeboInviteSheetState::finished() const {
    if (!m_directory)
        return true;
    // An error or a stall counts as finished even with more pages left, since fill will not go on
    // by itself.
    if (pageError() || m_stalled)
        return true;
    return !m_directory->hasMore() && !m_directory->isLoadingMore() && !m_filling;
}

QString GazeboInviteSheetState::emptyText() const {
    const bool loading = m_directory && (m_directory->phase() == UserDirectoryPhase::loading ||
                                         m_directory->isSearching());
    return loading || !finished() ? u"Загрузка…"_s : u"Некого пригласить"_s;
}

bool GazeboInviteSheetState::wantsMore() const {
    if (!m_directory || !m_directory->hasMore() || m_directory->isLoadingMore() || pageError() ||
        m_stalled)
        return false;
    // With no candidates the scroll distance means nothing, so a page is asked for regardless;
    // this happens when the loaded pages hold only excluded people.
    if (current().empty() || m_remaining < 0)
        return true;
    // 150 left asks for a page; 200 or more does not.
    return m_remaining < nearEnd;
}

void GazeboInviteSheetState::setQuery(const QString &text) {
    if (m_directory)
        m_directory->setQuery(text);
}

void GazeboInviteSheetState::scrolled(double remaining) {
    // Stored even when a run is in progress and the new fill returns at once: the running loop
    // reads it before its next page.
    m_remaining = remaining;
    fireAndForget(fill(this), u"invite sheet fill"_s);
}

QCoro::Task<void> GazeboInviteSheetState::fill(QPointer<GazeboInviteSheetState> self) {
    if (!self || self->m_filling)
        co_return;
    self->m_filling = true;
    try {
        while (self && self->m_directory) {
            UserDirectoryStore *directory = self->m_directory;
            // Cursors are remembered per listing, so a new generation forgets them and lifts a
            // stall.
            if (directory->listingGeneration() != self->m_listingGeneration) {
                self->m_requested.clear();
                self->m_stalled = false;
                self->m_listingGeneration = directory->listingGeneration();
            }
            if (!self->wantsMore())
                break;
            // Copied before the load, because the directory may move its cursor while the page is
            // awaited.
            const std::optional<QString> cursor = directory->nextCursor();
            if (!cursor)
                break;
            // If the cursors go A, B, A, the second A stops the loop here; without this check it
            // could load the same pages endlessly.
            if (self->m_requested.contains(*cursor)) {
                self->m_stalled = true;
                Q_EMIT self->changed();
                break;
            }
            auto page = directory->loadMore();
            co_await std::move(page);
            // The sheet or the directory may be gone after the wait. On a page error the cursor is
            // not recorded, so a retry with it is not taken for a repeat.
            if (!self || !self->m_directory || self->m_directory->loadMoreError())
                break;
            self->m_requested.insert(*cursor);
        }
    } catch (...) {
        // The directory reports its own page errors; a failure here only
        // ends this run, and the error row offers the retry.
        detail::logDetachedFailure(u"invite sheet fill"_s, std::current_exception());
    }
    if (self) {
        self->m_filling = false;
        Q_EMIT self->changed();
    }
}

void GazeboInviteSheetState::retry() {
    // Unlike in wantsMore, a page error does not refuse the load here; that is the case retry is
    // for.
    if (m_filling || !m_directory || m_directory->isLoadingMore() || !m_directory->hasMore())
        return;
    fireAndForget(runRetry(this), u"invite sheet retry"_s);
}

QCoro::Task<void> GazeboInviteSheetState::runRetry(QPointer<GazeboInviteSheetState> self) {
    // Keeps fill out while this page loads; the flag is set before the first await, so no other
    // run can slip in between.
    self->m_filling = true;
    const std::optional<QString> cursor = self->m_directory->nextCursor();
    try {
        auto page = self->m_directory->loadMore();
        co_await std::move(page);
        if (self && self->m_directory && !self->m_directory->loadMoreError() && cursor)
            self->m_requested.insert(*cursor);
    } catch (...) {
        detail::logDetachedFailure(u"invite sheet retry"_s, std::current_exception());
    }
    if (self) {
        self->m_filling = false;
        Q_EMIT self->changed();
    }
}

} // namespace velmorix
