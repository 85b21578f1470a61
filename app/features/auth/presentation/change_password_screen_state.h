/*
 * Exposes a password-change form to QML as bindable properties plus a submit call. Writable
 * properties carry the typed text in, and read-only ones derive refusals and readiness from it on
 * each read. Everything except auth shares the changed signal, so one emission refreshes the whole
 * form. A page sets auth first, then calls submit and waits for succeeded or an error.
 */
#pragma once

#include "features/auth/data/auth_repository.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <optional>

namespace velmorix {

// State of the change-password form: live refusals per input and one change
// request at a time.
class ChangePasswordScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY changed)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY changed)
    Q_PROPERTY(QString repeatPassword READ repeatPassword WRITE setRepeatPassword NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString currentRefusal READ currentRefusal NOTIFY changed)
    Q_PROPERTY(QString nextRefusal READ nextRefusal NOTIFY changed)
    Q_PROPERTY(QString repeatRefusal READ repeatRefusal NOTIFY changed)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
public:
    // Both limits are inclusive and compared with QString::size(), which counts UTF-16 code units:
    // an emoji outside the basic plane counts as two.
    static constexpr int minimumLength = 10;
    static constexpr int maximumLength = 1024;

    explicit ChangePasswordScreenState(QObject *parent = nullptr);

    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);

    [[nodiscard]] const QString &currentPassword() const { return m_current; }
    [[nodiscard]] const QString &newPassword() const { return m_next; }
    [[nodiscard]] const QString &repeatPassword() const { return m_repeat; }
    // Editing the current password clears the wrong-password refusal.
    void setCurrentPassword(const QString &text);
    void setNewPassword(const QString &text);
    void setRepeatPassword(const QString &text);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString errorMessage() const { return m_error.value_or(QString()); }
    // Empty when there is nothing to refuse.
    [[nodiscard]] QString currentRefusal() const;
    [[nodiscard]] QString nextRefusal() const;
    [[nodiscard]] QString repeatRefusal() const;
    // False while a request runs, which is what keeps submit to one request at a time.
    [[nodiscard]] bool ready() const;

    // Does nothing unless ready() holds, so it may be bound to the Enter key as well as to a
    // button.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void authChanged();
    void changed();
    // The password was changed and the toast shown: the page may close.
    void succeeded();

private:
    QCoro::Task<void> change();

    // Not owned; turns null by itself if the repository is destroyed, and change() tests for that.
    QPointer<AuthRepository> m_auth;
    QString m_current;
    QString m_next;
    QString m_repeat;
    bool m_busy = false;
    bool m_wrongCurrent = false;
    // General failure of the last request; typing does not clear it, the next submit does.
    std::optional<QString> m_error;
};

} // namespace velmorix
