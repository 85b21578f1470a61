#pragma once

#include "features/chats/domain/group_records.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/domain/workspace_user.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// One person who may be mentioned in a chat.
struct MentionCandidate {
    QString id;
    QString displayName;
    std::optional<QString> avatarUrl;

    // Two letters for an avatar without a picture: the first two
    // user-perceived characters of a one-word name, the first characters of
    // the first two words otherwise, "@" without a word.
    [[nodiscard]] QString initials() const;
    friend bool operator==(const MentionCandidate &, const MentionCandidate &) = default;
};

// The people that can be mentioned in one chat: a group's members, loaded
// page by page, or the other person of a direct chat.
class MentionCandidatesStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation view")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool exhausted READ exhausted NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    // The page after `cursor` (none: the first page).
    using LoadPage = std::function<QCoro::Task<ChatMemberPage>(std::optional<QString> cursor)>;
    // The other person of a direct chat, or none when unknown.
    using Colleague = std::function<QCoro::Task<std::optional<WorkspaceUser>>()>;

    // The panel pages on while it shows fewer matches than this.
    static constexpr int wantedMatches = 5;

    [[nodiscard]] static std::unique_ptr<MentionCandidatesStore> roster(LoadPage loadPage,
                                                                        QObject *parent = nullptr);
    [[nodiscard]] static std::unique_ptr<MentionCandidatesStore> direct(Colleague colleague,
                                                                        QObject *parent = nullptr);
    ~MentionCandidatesStore() override;

    [[nodiscard]] const QList<MentionCandidate> &candidates() const { return m_candidates; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool exhausted() const { return m_exhausted; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    [[nodiscard]] int count() const { return int(m_candidates.size()); }

    // Loads the first page or the colleague unless there are candidates
    // already; a failed colleague lookup is passed on.
    QCoro::Task<void> ensureLoaded();
    // The next roster page; a failed page is swallowed and may be asked again.
    QCoro::Task<void> loadMore();
    // Candidates whose name contains the trimmed query in any case, in list
    // order; all of them for an empty query.
    [[nodiscard]] QList<MentionCandidate> matches(const QString &query) const;
    // Marks the store disposed: later answers are dropped, nobody is told.
    void dispose();

    // The panel's rows for the matches: id, displayName, initials, presence
    // and avatarUrl, from the directory's record of the person when it knows
    // them (even without a picture there), else from the candidate.
    Q_INVOKABLE QVariantList rowsFor(const QString &query,
                                     velmorix::UserDirectoryStore *directory) const;
    // The panel's paging rule, run after it was built: the next page while
    // fewer than five candidates match and more may come. A page that failed
    // for this query text is not asked again until the text changes.
    Q_INVOKABLE void wantMoreFor(const QString &query);

Q_SIGNALS:
    void changed();

private:
    MentionCandidatesStore(LoadPage loadPage, Colleague colleague, QObject *parent);
    QCoro::Task<void> lookUpColleague();

    LoadPage m_loadPage;
    Colleague m_colleague;
    QList<MentionCandidate> m_candidates;
    QSet<QString> m_seen;
    std::optional<QString> m_nextCursor;
    bool m_exhausted = false;
    bool m_loading = false;
    bool m_disposed = false;
    bool m_lastPageFailed = false;
    // The query text the panel last asked a page for.
    std::optional<QString> m_askedFor;
};

} // namespace velmorix
