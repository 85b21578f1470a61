#pragma once

#include "features/messages/data/message_search_store.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// What the in-chat search needs of its conversation view.
struct ConversationSearchHost {
    // A search store for the query, or none while the services are missing.
    std::function<std::unique_ptr<MessageSearchStore>(MessageSearchQuery)> makeStore;
    std::function<QString()> chatId;
    // Stops a running jump and answers the new scroll generation.
    std::function<int()> stopJump;
    std::function<int()> scrollGeneration;
    std::function<bool(const QString &)> isLoaded;
    std::function<QCoro::Task<bool>(QString)> loadAround;
    std::function<void(const QString &)> openOriginal;
    std::function<void(const QString &)> openContext;
};

// The counter of the search bar: "…" while searching, nothing after a
// failure or for a query too short to search, else the number of hits with
// the 1-based position before it and "+" when the server has more.
[[nodiscard]] QString searchCounter(MessageSearchPhase phase, int hits, const QString &query,
                                    int cursor, bool hasMore);

// The in-chat search of one conversation view: opens and closes, asks its
// store as the user types and steps through the hits, newest first,
// bringing each into view.
class ConversationSearch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the conversation view state")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(bool hasStore READ hasStore NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(QString counter READ counter NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(bool canStepOlder READ canStepOlder NOTIFY changed)
    Q_PROPERTY(bool canStepNewer READ canStepNewer NOTIFY changed)
public:
    ConversationSearch(ConversationSearchHost host, QObject *parent = nullptr);
    ~ConversationSearch() override;

    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] bool hasStore() const { return m_store != nullptr; }
    [[nodiscard]] MessageSearchStore *store() const { return m_store.get(); }
    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] int index() const { return m_index; }
    [[nodiscard]] QString counter() const;
    [[nodiscard]] QString failure() const;
    [[nodiscard]] bool canStepOlder() const { return !hits().empty(); }
    [[nodiscard]] bool canStepNewer() const { return !hits().empty() && m_index >= 1; }
    // The store's results, newest first.
    [[nodiscard]] std::vector<MessageSearchResult> hits() const;

    // Opens (making the store on first use) or closes; closing clears the
    // text and the cursor and stops a running jump.
    Q_INVOKABLE void toggle();
    // The field's text changed.
    Q_INVOKABLE void ask(const QString &text);
    // +1 towards older hits, -1 towards newer ones.
    Q_INVOKABLE void step(int by);
    Q_INVOKABLE void retry();
    void goToMatch(const QString &messageId);
    void dispose();

Q_SIGNALS:
    void changed();
    // After the frame that shows the bar: the field takes the focus.
    void focusRequested();

private:
    void onStoreChanged();
    QCoro::Task<void> bringIn(QString messageId, int generation);

    ConversationSearchHost m_host;
    std::unique_ptr<MessageSearchStore> m_store;
    bool m_open = false;
    QString m_text;
    int m_index = -1;
    std::optional<MessageSearchQuery> m_seenQuery;
    bool m_disposed = false;
};

} // namespace velmorix
