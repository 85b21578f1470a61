#pragma once

#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class MessagesApi;

enum class MessageContextPhase { loading, ready, unavailable, failed };

// The messages around one anchor message, for the context screen: its own
// window and cursors, independent of the chat's timeline, no live events.
// Every `load` starts a new generation; pages of an older one are dropped.
class MessageContextStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    MessageContextStore(MessagesApi *api, QString chatId, TokenGetter sessionToken,
                        QString anchorMessageId, QObject *parent = nullptr);

    [[nodiscard]] const QString &chatId() const { return m_chatId; }
    [[nodiscard]] const QString &anchorMessageId() const { return m_anchorMessageId; }
    // In timeline order.
    [[nodiscard]] const std::vector<Message> &messages() const;
    [[nodiscard]] MessageContextPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] bool hasOlder() const { return m_olderCursor.has_value(); }
    [[nodiscard]] bool hasNewer() const { return m_newerCursor.has_value(); }
    [[nodiscard]] bool loadingOlder() const { return m_loadingOlder; }
    [[nodiscard]] bool loadingNewer() const { return m_loadingNewer; }

    QCoro::Task<void> load();
    QCoro::Task<void> loadOlder();
    QCoro::Task<void> loadNewer();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> page(bool older);
    void notify();

    MessagesApi *m_api;
    QString m_chatId;
    TokenGetter m_sessionToken;
    QString m_anchorMessageId;
    MessageContextPhase m_phase = MessageContextPhase::loading;
    std::optional<QString> m_error;
    QHash<QString, Message> m_byId;
    mutable std::optional<std::vector<Message>> m_sorted;
    std::optional<QString> m_olderCursor;
    std::optional<QString> m_newerCursor;
    bool m_loadingOlder = false;
    bool m_loadingNewer = false;
    std::uint64_t m_generation = 0;
    bool m_disposed = false;
};

} // namespace velmorix
