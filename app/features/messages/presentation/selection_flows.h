#pragma once

#include "core/ui/toast_messenger.h"
#include "features/messages/domain/message.h"
#include "message_selection.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class TimelineStore;

// What the selection flows read of the conversation and how they reach
// outside it. Every member is read when a flow runs.
struct SelectionHost {
    std::function<TimelineStore *()> timeline;
    std::function<bool()> direct;
    std::function<bool()> canModerate;
    std::function<void(const QString &, AppToastTone)> toast;
    std::function<void(const QString &)> copyText;
    // The host forwards these messages (the forward dialog).
    std::function<void(const QStringList &)> forwardMany;
};

// Copying, forwarding and deleting the selected messages of one open chat,
// and the refusal of a selection that grows past its limit.
class SelectionFlows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the conversation view state")
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed)
    Q_PROPERTY(bool canForward READ canForward NOTIFY changed)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
public:
    static inline const QString refusedText = QStringLiteral("Не больше 100 сообщений за раз");
    static inline const QString deleteText =
        QStringLiteral("Их больше не увидит никто в этом чате, и вернуть будет нельзя.");

    SelectionFlows(MessageSelection *selection, SelectionHost host, QObject *parent = nullptr);

    // The text of one message as copying takes it.
    [[nodiscard]] static QString copyTextOf(const Message &message);
    // The selected messages' texts, each with its author's name outside
    // direct chats, an empty line between; none when no text remains.
    [[nodiscard]] static std::optional<QString> selectionText(const std::vector<Message> &messages,
                                                              bool direct);

    [[nodiscard]] std::vector<Message> selectedMessages() const;
    [[nodiscard]] std::optional<QString> text() const;
    [[nodiscard]] bool canCopy() const { return text().has_value(); }
    [[nodiscard]] bool canForward() const { return !selectedMessages().empty(); }
    // Some message is selected and each is no notice of the system and
    // either one's own or one the user may moderate.
    [[nodiscard]] bool canDelete() const;
    [[nodiscard]] QString title() const;

    Q_INVOKABLE void start(const QString &messageId);
    // A refused toggle shows the limit's toast.
    Q_INVOKABLE bool toggle(const QString &messageId);
    Q_INVOKABLE void copy();
    Q_INVOKABLE void forward();
    // Asks first: `deleteConfirmationRequested`, answered by `answerDelete`.
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void answerDelete(bool yes);
    // The view goes: a confirmed deletion still runs to its end, only its
    // final toast is dropped.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();
    void deleteConfirmationRequested(const QString &title, const QString &text);

private:
    QPointer<MessageSelection> m_selection;
    SelectionHost m_host;
    std::vector<Message> m_asking;
    bool m_disposed = false;
};

} // namespace velmorix
