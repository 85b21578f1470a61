/*
 * Holds the display state of one person's card for QML. The caller sets the directory, the id and
 * the initial user, then calls start; the result arrives through the changed signal. Loading, gone
 * and stale are separate flags over one shown person, so stale details can stay visible while a
 * missing person leaves the card empty.
 */
#pragma once

#include "features/users/data/user_directory_store.h"
#include "user_row_view.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

Q_MOC_INCLUDE("features/users/data/user_directory_store.h")

namespace velmorix {

// The profile card's state: shows what the caller knew at once, re-reads
// the person once, and ends fresh, gone (only after a 404) or stale.
class UserProfileCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY
                   inputsChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::UserRowView initialUser READ initialUser WRITE setInitialUser NOTIFY
                   inputsChanged)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY changed)
    Q_PROPERTY(velmorix::UserRowView user READ user NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool gone READ gone NOTIFY changed)
    Q_PROPERTY(bool stale READ stale NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    Q_PROPERTY(QString jobTitle READ jobTitle NOTIFY changed)
    Q_PROPERTY(QString about READ about NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
public:
    explicit UserProfileCardState(QObject *parent = nullptr);

    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] const QString &userId() const { return m_userId; }
    void setUserId(const QString &id);
    [[nodiscard]] UserRowView initialUser() const { return m_initial; }
    void setInitialUser(const UserRowView &user);

    // Can be true while loading, when the initial user is already known.
    [[nodiscard]] bool hasUser() const { return m_shown.known(); }
    [[nodiscard]] UserRowView user() const { return m_shown; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool gone() const { return m_gone; }
    // The refresh failed: details (if any) are only the last known ones.
    [[nodiscard]] bool stale() const { return m_failed; }
    [[nodiscard]] QString unavailableText() const;
    [[nodiscard]] QString jobTitle() const;
    [[nodiscard]] QString about() const;
    [[nodiscard]] QString email() const;

    // The one refresh of the card; later calls do nothing.
    Q_INVOKABLE void start();

Q_SIGNALS:
    // Covers what the caller sets; results of the refresh come through changed.
    void inputsChanged();
    void changed();

private:
    // Both parameters are taken by value because the coroutine outlives the call: its frame keeps
    // the id even if setUserId runs during the wait.
    QCoro::Task<void> read(QPointer<UserDirectoryStore> directory, QString id);

    QPointer<UserDirectoryStore> m_directory;
    QString m_userId;
    UserRowView m_initial;
    // Starts as the initial user and is then replaced by the answer, or emptied when the person is
    // gone.
    UserRowView m_shown;
    // True from construction, so the card reads as loading even before start.
    bool m_loading = true;
    bool m_gone = false;
    bool m_failed = false;
    QString m_error;
    // Never reset: a card refreshes once, and another refresh needs a new object.
    bool m_started = false;
};

} // namespace velmorix
