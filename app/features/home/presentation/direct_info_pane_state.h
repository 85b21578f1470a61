#pragma once

#include "core/ui/toast_messenger.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/home/presentation/info_pane_inputs.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// The information pane of a direct chat: it finds the person on the other
// side and keeps them current by profile version, so that an older copy
// never replaces a newer one, owns the chat's media and files catalogue and
// runs mute, archive and delete.
class DirectInfoPaneState : public QObject, public InfoPaneInputs {
    Q_OBJECT
    Q_PROPERTY(velmorix::HomeScreenState *home READ home WRITE setHome NOTIFY inputsChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY inputsChanged)
    Q_PROPERTY(QString chatTitle READ chatTitle NOTIFY changed)
    Q_PROPERTY(QString chatAvatarUrl READ chatAvatarUrl NOTIFY changed)
    Q_PROPERTY(QObject *attachments READ attachments NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool contactGone READ contactGone NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
public:
    static inline const QString notFoundText =
        QStringLiteral("Не удалось загрузить данные контакта");
    static inline const QString refreshFailedText = QStringLiteral("Не удалось обновить профиль");

    explicit DirectInfoPaneState(QObject *parent = nullptr);
    ~DirectInfoPaneState() override;

    [[nodiscard]] HomeScreenState *home() const { return m_home; }
    void setHome(HomeScreenState *home);
    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    void setChatId(const QString &chatId);

    // The first show. Idempotent.
    Q_INVOKABLE void start();
    // Disposes the catalogue; later answers are dropped. Idempotent.
    Q_INVOKABLE void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    [[nodiscard]] QString chatTitle() const;
    [[nodiscard]] QString chatAvatarUrl() const;
    [[nodiscard]] QObject *attachments() const { return m_attachments.get(); }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool contactGone() const { return m_contactGone; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    // The row's mute at this moment: a mute that ended counts as none.
    [[nodiscard]] bool muted() const;
    // None when the contact is gone; else the directory's colleague, or the
    // pane's contact when the directory has nobody.
    [[nodiscard]] std::optional<WorkspaceUser> counterpart() const;
    [[nodiscard]] const std::optional<WorkspaceUser> &contact() const { return m_contact; }
    [[nodiscard]] std::int64_t shownVersion() const { return m_shownVersion; }
    [[nodiscard]] bool refreshing() const { return m_refreshingVersion.has_value(); }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void toggleMute();
    // Archive and delete answer the store's text or none; on success the
    // chat left the list from here (`hidden`).
    QCoro::Task<std::optional<QString>> archive();
    QCoro::Task<std::optional<QString>> remove();
    // For the screen: starts the action and answers a ticket that
    // `actionAnswered` names with its text (empty on success).
    Q_INVOKABLE int startArchive();
    Q_INVOKABLE int startDelete();

Q_SIGNALS:
    void inputsChanged();
    void changed();
    void hidden(const QString &chatId, bool archived);
    void actionAnswered(int ticket, const QString &text);
    void toastRequested(const QString &text, int tone);

private:
    void bindHome();
    [[nodiscard]] std::optional<ChatListItem> row() const;
    void onScopesChanged();
    static QCoro::Task<void> loadContact(QPointer<DirectInfoPaneState> self, bool retry);
    static QCoro::Task<void> refreshContact(QPointer<DirectInfoPaneState> self, WorkspaceUser user);
    void startRefresh(const WorkspaceUser &user);
    static QCoro::Task<void> answer(QPointer<DirectInfoPaneState> self, int ticket, bool archive);

    bool m_disposed = false;
    QMetaObject::Connection m_directoryChanged;
    QMetaObject::Connection m_storeChanged;

    std::unique_ptr<ChatAttachmentStore> m_attachments;
    std::optional<WorkspaceUser> m_contact;
    bool m_contactGone = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    bool m_loadStarted = false;
    std::int64_t m_shownVersion = -1;
    std::optional<std::int64_t> m_refreshingVersion;
    // The directory's version for which one more re-read already ran after
    // an older answer; only a newer version starts another.
    std::optional<std::int64_t> m_settledVersion;
    int m_tickets = 0;
};

} // namespace velmorix
