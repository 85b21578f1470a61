#pragma once

#include "features/messages/data/messages_api_values.h"

#include <QCoroTask>
#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class MessagesApi;

// What to search for: the text as typed and the chat, none for the whole
// workspace.
struct MessageSearchQuery {
    QString text;
    std::optional<QString> chatId;

    // At least two UTF-16 code units once trimmed.
    [[nodiscard]] bool isSearchable() const { return text.trimmed().size() >= 2; }
    [[nodiscard]] MessageSearchQuery withText(QString newText) const {
        return MessageSearchQuery{std::move(newText), chatId};
    }
    friend bool operator==(const MessageSearchQuery &, const MessageSearchQuery &) = default;
};

[[nodiscard]] inline size_t qHash(const MessageSearchQuery &query, size_t seed = 0) {
    return qHashMulti(seed, query.text, query.chatId.value_or(QString()), query.chatId.has_value());
}

enum class MessageSearchPhase { idle, searching, ready, failed };

// Message search as the user types: waits for a pause, asks for the first
// page, pages on request. Every new query and every retry starts a new
// generation; answers of older ones are dropped.
class MessageSearchStore final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDebounce{300};
    using TokenGetter = std::function<std::optional<QString>()>;

    MessageSearchStore(MessagesApi *api, TokenGetter sessionToken, MessageSearchQuery initial = {},
                       std::chrono::milliseconds debounce = defaultDebounce,
                       QObject *parent = nullptr);

    [[nodiscard]] const MessageSearchQuery &query() const { return m_query; }
    [[nodiscard]] MessageSearchPhase phase() const { return m_phase; }
    [[nodiscard]] const std::vector<MessageSearchResult> &results() const { return m_results; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] bool hasMore() const { return m_nextCursor.has_value(); }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }

    void ask(const QString &text);
    QCoro::Task<void> loadMore();
    QCoro::Task<void> retry();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(std::uint64_t generation);
    void notify();

    MessagesApi *m_api;
    TokenGetter m_sessionToken;
    MessageSearchQuery m_query;
    MessageSearchPhase m_phase = MessageSearchPhase::idle;
    std::vector<MessageSearchResult> m_results;
    std::optional<QString> m_error;
    std::optional<QString> m_nextCursor;
    bool m_loadingMore = false;
    std::uint64_t m_generation = 0;
    QTimer m_timer;
    bool m_disposed = false;
};

} // namespace velmorix
