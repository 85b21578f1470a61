#pragma once

#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class ChatListItem;
class MessagesApi;
class TimelineStore;

enum class ForwardPhase { editing, sending, sent, failed };

// "ForwardPhase.<name>"
[[nodiscard]] QString describe(ForwardPhase phase);

// A message dragged out of a conversation: its id, its chat and the label the
// drag shows (the attachment's file name).
struct DraggedMessage {
    Q_GADGET
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString chatId MEMBER chatId)
    Q_PROPERTY(QString fileName MEMBER fileName)
public:
    QString messageId;
    QString chatId;
    QString fileName;
    friend bool operator==(const DraggedMessage &, const DraggedMessage &) = default;
};

// The state of the forward dialog: where to, in which mode, and the one
// direct request. A retry of the same choice reuses its command id, so that
// a lost answer cannot forward twice.
class ForwardStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    // The open timeline of a chat, or none.
    using OpenTimeline = std::function<TimelineStore *(const QString &chatId)>;

    ForwardStore(MessagesApi *api, Message message, std::function<void()> onSessionInvalid,
                 TokenGetter sessionToken, QString sourceChatId, OpenTimeline openTimelineFor = {},
                 QObject *parent = nullptr);

    [[nodiscard]] const Message &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &destination() const { return m_destination; }
    [[nodiscard]] ForwardMode mode() const { return m_mode; }
    [[nodiscard]] ForwardPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }

    // Attribution is offered only within the message's own chat.
    [[nodiscard]] bool canAttribute() const;
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] std::vector<ForwardMode> availableModes() const;

    void chooseDestination(const QString &chatId);
    void chooseMode(ForwardMode mode);
    // True when the forward was handed to an open timeline that took it, or
    // accepted by the server.
    QCoro::Task<bool> send();

    void dispose();

Q_SIGNALS:
    void changed();

private:
    void fail(const QString &text);
    void notify();

    MessagesApi *m_api;
    Message m_message;
    std::function<void()> m_onSessionInvalid;
    TokenGetter m_sessionToken;
    QString m_sourceChatId;
    OpenTimeline m_openTimelineFor;
    std::optional<QString> m_destination;
    ForwardMode m_mode = ForwardMode::anonymous;
    ForwardPhase m_phase = ForwardPhase::editing;
    std::optional<QString> m_error;
    std::optional<QString> m_commandId;
    bool m_disposed = false;
};

// A message dropped on a chat row: forwarded anonymously in one direct
// request.
class DroppedForward final {
public:
    DroppedForward(MessagesApi *api, ForwardStore::TokenGetter sessionToken,
                   ForwardStore::OpenTimeline openTimelineFor,
                   std::function<void()> onSessionInvalid);

    // The toast to show, or none when nothing happened.
    QCoro::Task<std::optional<QString>> to(ChatListItem row, DraggedMessage dragged);

private:
    MessagesApi *m_api;
    ForwardStore::TokenGetter m_sessionToken;
    ForwardStore::OpenTimeline m_openTimelineFor;
    std::function<void()> m_onSessionInvalid;
};

} // namespace velmorix

Q_DECLARE_METATYPE(velmorix::DraggedMessage)
