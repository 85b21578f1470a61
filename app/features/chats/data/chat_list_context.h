#pragma once

#include "core/instant.h"
#include "features/chats/data/chat_list_rows.h"
#include "features/chats/domain/chat_list_item.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class ChatsApi;

// What every part of the chat list shares: the chats interface, the
// session, the clock and command ids, the store's change notice, the
// generation that a clear moves on and the disposal; and the rows
// themselves, with the rows held open outside the list and the overlay that
// keeps what changed while a page was being fetched. The store owns it and
// outlives its parts; each part reads it.
class ChatListContext final {
public:
    using Overlay = QHash<QString, std::optional<ChatListItem>>;

    struct Inputs {
        ChatsApi *api = nullptr;
        std::function<std::optional<QString>()> token;
        // Tells the session holder that the session was refused.
        std::function<void()> revalidate;
        Clock clock;
        // A fresh id per pin, mute and draft command.
        std::function<QString()> commandId;
        // The store's change notice: the chats it concerns, none for any.
        std::function<void(std::optional<QStringList>)> notify;
    };

    explicit ChatListContext(Inputs inputs);
    ChatListContext(const ChatListContext &) = delete;
    ChatListContext &operator=(const ChatListContext &) = delete;

    [[nodiscard]] ChatsApi *api() const { return m_api; }
    [[nodiscard]] std::optional<QString> token() const;
    // After dispose nobody is told any more.
    void revalidate() const;
    [[nodiscard]] Instant now() const { return m_clock(); }
    [[nodiscard]] QString commandId() const { return m_commandId(); }
    void notify(std::optional<QStringList> chats = std::nullopt) const;

    [[nodiscard]] int generation() const { return m_generation; }
    void nextGeneration() { ++m_generation; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    void markDisposed() { m_disposed = true; }
    // A result begun in `generation` is dropped: the list was cleared or
    // disposed since.
    [[nodiscard]] bool outdated(int generation) const {
        return m_disposed || m_generation != generation;
    }

    ChatListRows rows;
    // Thread rows held open outside the list.
    QHash<QString, ChatListItem> held;
    // A row of the list, else one held open.
    [[nodiscard]] std::optional<ChatListItem> byId(const QString &chatId) const;

    // Counts a page fetch that changes made meanwhile must not be undone by;
    // the overlay empties when the last one ends. Safe when its owner (a
    // part of the store, or the store) is gone.
    class OverlayScope final {
    public:
        OverlayScope(ChatListContext &context, const QObject *owner);
        ~OverlayScope();
        OverlayScope(const OverlayScope &) = delete;
        OverlayScope &operator=(const OverlayScope &) = delete;

    private:
        ChatListContext &m_context;
        QPointer<const QObject> m_owner;
    };
    // Notes a row changed (or gone, none) while a page fetch runs.
    void overlayRecord(const QString &chatId, std::optional<ChatListItem> row);
    // A fetched page with what changed meanwhile put over it.
    [[nodiscard]] std::vector<ChatListItem> withOverlay(std::vector<ChatListItem> rows) const;
    [[nodiscard]] const Overlay &overlay() const { return m_overlay; }
    void clearOverlay() { m_overlay.clear(); }

private:
    ChatsApi *m_api;
    std::function<std::optional<QString>()> m_token;
    std::function<void()> m_revalidate;
    Clock m_clock;
    std::function<QString()> m_commandId;
    std::function<void(std::optional<QStringList>)> m_notify;
    int m_generation = 0;
    bool m_disposed = false;
    int m_overlayDepth = 0;
    Overlay m_overlay;
};

// Where the user's own changes meet the rows: shown at once, checked against
// newer rows when the answer comes, taken back when refused. The store
// keeps these rules; commands and drafts use them.
class ChatOwnRows {
public:
    virtual ~ChatOwnRows() = default;
    virtual void putOwnRow(const ChatListItem &row) = 0;
    // The server's answer, unless a newer row arrived meanwhile.
    virtual void putAnswerIfNotStale(const ChatListItem &answer) = 0;
    // The row before a refused change, unless a newer row arrived meanwhile.
    virtual void rollBackTo(const ChatListItem &prior) = 0;
};

} // namespace velmorix
