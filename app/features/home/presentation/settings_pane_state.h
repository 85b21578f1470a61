#pragma once

#include "features/auth/data/auth_repository.h"
#include "features/home/domain/settings_rules.h"
#include "features/users/data/profile_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

template<typename T> class QPromise;

namespace velmorix {

// The settings overview: the profile header, the current workspace, the
// menu of sections and the account menu's two actions.
class SettingsPaneState : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::ProfileStore *profile READ profile WRITE setProfile NOTIFY inputsChanged)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString jobTitle READ jobTitle NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY changed)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY changed)
    Q_PROPERTY(QString workspaceBadge READ workspaceBadge NOTIFY changed)
    Q_PROPERTY(QString workspaceRole READ workspaceRole NOTIFY changed)
    // The sections in order: {section, title, iconCodePoint}.
    Q_PROPERTY(QVariantList menu READ menu NOTIFY changed)
public:
    explicit SettingsPaneState(QObject *parent = nullptr);
    ~SettingsPaneState() override;

    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);
    [[nodiscard]] ProfileStore *profile() const { return m_profile; }
    void setProfile(ProfileStore *profile);

    [[nodiscard]] QString name() const { return header().name; }
    [[nodiscard]] QString jobTitle() const { return header().jobTitle; }
    [[nodiscard]] QString email() const { return header().email; }
    [[nodiscard]] QString avatarUrl() const { return header().avatarUrl; }
    [[nodiscard]] QString initials() const { return header().initials; }
    [[nodiscard]] bool hasWorkspace() const { return workspace().has_value(); }
    [[nodiscard]] QString workspaceName() const;
    [[nodiscard]] QString workspaceBadge() const;
    [[nodiscard]] QString workspaceRole() const;
    [[nodiscard]] QVariantList menu() const;
    // "Участники" only with the capability to administer members.
    [[nodiscard]] bool showsMembers() const;

    // The account menu: out at once, without a question.
    Q_INVOKABLE void signOut();
    // The deletion flow; its dialogs answer `answerConfirm` and
    // `answerPassword`.
    Q_INVOKABLE void deleteAccount();
    Q_INVOKABLE void answerConfirm(bool confirmed);
    // `given` false: the prompt was cancelled.
    Q_INVOKABLE void answerPassword(const QString &password, bool given);
    // The overview left the screen. Idempotent.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void inputsChanged();
    void changed();
    void confirmAsked();
    void passwordAsked();
    void failureToast(const QString &text);

private:
    [[nodiscard]] const SessionContext *context() const;
    [[nodiscard]] SettingsHeader header() const;
    [[nodiscard]] std::optional<WorkspaceItem> workspace() const;

    QPointer<AuthRepository> m_auth;
    QPointer<ProfileStore> m_profile;
    QMetaObject::Connection m_authChanged;
    QMetaObject::Connection m_profileChanged;
    std::shared_ptr<QPromise<bool>> m_confirm;
    std::shared_ptr<QPromise<std::optional<QString>>> m_password;
    bool m_disposed = false;
    bool m_deleting = false;
};

} // namespace velmorix
