#pragma once

#include "features/users/presentation/user_row_view.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace velmorix {

class RootPageRoute;

// The information screen of a direct chat, as values: who is on the other
// side (or the chat row when the directory does not know them), the header
// size, the profile notice and the details card; and the actions it runs
// with their outcome shown as failure toasts.
class DirectChatInfoScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(QString chatTitle READ chatTitle WRITE setChatTitle NOTIFY changed)
    Q_PROPERTY(QString chatAvatarUrl READ chatAvatarUrl WRITE setChatAvatarUrl NOTIFY changed)
    // A UserRowView; anything else (none) means the person is not known.
    Q_PROPERTY(QVariant counterpart READ counterpartValue WRITE setCounterpartValue NOTIFY changed)
    Q_PROPERTY(bool profileLoading READ profileLoading WRITE setProfileLoading NOTIFY changed)
    Q_PROPERTY(bool profileGone READ profileGone WRITE setProfileGone NOTIFY changed)
    Q_PROPERTY(QString profileError READ profileError WRITE setProfileError NOTIFY changed)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QString avatarId READ avatarId NOTIFY changed)
    Q_PROPERTY(QString avatarPath READ avatarPath NOTIFY changed)
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(int presence READ presence NOTIFY changed)
    Q_PROPERTY(QString presenceLine READ presenceLine NOTIFY changed)
    Q_PROPERTY(QString jobTitle READ jobTitle NOTIFY changed)
    Q_PROPERTY(QString about READ about NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool compact READ compact NOTIFY changed)
    // "loading", "gone", "error" or "".
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool showsDetails READ showsDetails NOTIFY changed)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)
public:
    static constexpr double compactBelow = 520;

    explicit DirectChatInfoScreenState(QObject *parent = nullptr);

    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    void setChatId(const QString &id) { set(m_chatId, id); }
    [[nodiscard]] const QString &chatTitle() const { return m_chatTitle; }
    void setChatTitle(const QString &title) { set(m_chatTitle, title); }
    [[nodiscard]] const QString &chatAvatarUrl() const { return m_chatAvatarUrl; }
    void setChatAvatarUrl(const QString &url) { set(m_chatAvatarUrl, url); }
    [[nodiscard]] UserRowView counterpart() const { return m_counterpart; }
    void setCounterpart(const UserRowView &user);
    [[nodiscard]] QVariant counterpartValue() const { return QVariant::fromValue(m_counterpart); }
    void setCounterpartValue(const QVariant &value) {
        setCounterpart(value.canConvert<UserRowView>() ? value.value<UserRowView>()
                                                       : UserRowView());
    }
    [[nodiscard]] bool profileLoading() const { return m_loading; }
    void setProfileLoading(bool loading);
    [[nodiscard]] bool profileGone() const { return m_gone; }
    void setProfileGone(bool gone);
    [[nodiscard]] const QString &profileError() const { return m_error; }
    void setProfileError(const QString &error) { set(m_error, error); }
    [[nodiscard]] double windowHeight() const { return m_windowHeight; }
    void setWindowHeight(double height);

    [[nodiscard]] bool known() const { return m_counterpart.known(); }
    [[nodiscard]] QString name() const;
    [[nodiscard]] QString initials() const;
    [[nodiscard]] QString avatarId() const;
    [[nodiscard]] QString avatarPath() const;
    [[nodiscard]] int presence() const { return known() ? m_counterpart.presence() : -1; }
    [[nodiscard]] QString presenceLine() const;
    [[nodiscard]] QString jobTitle() const;
    [[nodiscard]] QString about() const;
    [[nodiscard]] QString email() const;
    [[nodiscard]] bool compact() const { return m_windowHeight < compactBelow; }
    [[nodiscard]] QString notice() const;
    [[nodiscard]] bool showsDetails() const;
    [[nodiscard]] bool showsEmpty() const;

    // Opens the contact's photo over the window.
    Q_INVOKABLE void openPhoto();
    // Runs an action given by the host: a text it answers (or resolves to)
    // is a failure toast; a throw is "Не удалось выполнить действие".
    Q_INVOKABLE void run(QJSValue action);
    // How a promise an action answered settled.
    Q_INVOKABLE void reportResult(const QJSValue &result);
    Q_INVOKABLE void reportFailure();

Q_SIGNALS:
    void changed();
    void failureShown(const QString &message);

private:
    void set(QString &field, const QString &value);
    void report(const QJSValue &result);

    QString m_chatId;
    QString m_chatTitle;
    QString m_chatAvatarUrl;
    UserRowView m_counterpart;
    bool m_loading = false;
    bool m_gone = false;
    QString m_error;
    double m_windowHeight = 800;
};

} // namespace velmorix
