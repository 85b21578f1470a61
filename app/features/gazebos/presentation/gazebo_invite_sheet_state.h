#pragma once

#include "core/ui/store_binding.h"
#include "features/users/data/user_directory_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <vector>

Q_MOC_INCLUDE("features/users/data/user_directory_store.h")

namespace velmorix {

// The candidates of the gazebo invite sheet: the directory's people who are
// not in the call, connected people first. The sheet loads further pages by
// itself while the list is short or scrolled near its end, and stops for good
// when the directory hands out a cursor it already loaded.
class GazeboInviteSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY
                   directoryChanged)
    Q_PROPERTY(QStringList excludedIds READ excludedIds WRITE setExcludedIds NOTIFY changed)
    // [{id, title, initials, presence, stale, subtitle}]
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(bool showStaleNote READ showStaleNote NOTIFY changed)
    Q_PROPERTY(bool pageError READ pageError NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    // "Загрузка…" or "Некого пригласить"; shown without candidates.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
public:
    // Less than this much scrolling left below the view asks for a page.
    static constexpr double nearEnd = 200;

    explicit GazeboInviteSheetState(QObject *parent = nullptr);
    ~GazeboInviteSheetState() override;

    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] QStringList excludedIds() const { return m_excluded; }
    void setExcludedIds(const QStringList &ids);

    [[nodiscard]] QVariantList candidates() const;
    [[nodiscard]] bool showStaleNote() const;
    [[nodiscard]] bool pageError() const;
    [[nodiscard]] bool retryEnabled() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] bool stalled() const { return m_stalled; }
    [[nodiscard]] bool filling() const { return m_filling; }

    // People not excluded, connected first, then by lower-case title, then id.
    [[nodiscard]] static std::vector<WorkspaceUser>
    invitationOrder(const std::vector<WorkspaceUser> &users, const QSet<QString> &excluded);

    Q_INVOKABLE void setQuery(const QString &text);
    // The list's remaining scroll below the visible part; negative when it
    // is not laid out.
    Q_INVOKABLE void scrolled(double remaining);
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void directoryChanged();
    void changed();

private:
    [[nodiscard]] std::vector<WorkspaceUser> current() const;
    [[nodiscard]] bool wantsMore() const;
    [[nodiscard]] bool finished() const;
    void directoryUpdated();
    void scheduleFill();
    static QCoro::Task<void> fill(QPointer<GazeboInviteSheetState> self);
    static QCoro::Task<void> runRetry(QPointer<GazeboInviteSheetState> self);

    StoreBinding<UserDirectoryStore> m_directory;
    QStringList m_excluded;
    bool m_filling = false;
    QSet<QString> m_requested;
    bool m_stalled = false;
    std::int64_t m_listingGeneration = -1;
    double m_remaining = -1;
    bool m_fillScheduled = false;
};

} // namespace velmorix
