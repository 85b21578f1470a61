#pragma once

#include "features/chats/domain/chat_list_item.h"
#include "features/chats/domain/thread_labels.h"
#include "features/messages/domain/message.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

// Widths of the home screen: compact below 600; the sidebar leaves the rail
// (58) and the pane's minimum (320) and stays within [220, 440].
namespace HomeLayout {
inline constexpr double compactBelow = 600;
inline constexpr double railWidth = 58;
inline constexpr double paneMinimum = 320;
inline constexpr double sidebarMinimum = 220;
inline constexpr double sidebarCeiling = 440;
inline constexpr double sidebarDefault = 320;

[[nodiscard]] bool isCompact(double availableWidth);
[[nodiscard]] double sidebarMaximum(double availableWidth);
// A stored or dragged width as shown.
[[nodiscard]] double sidebarWidth(double wanted, double availableWidth);
// The mini call card floats over the screen while a call runs, unless the
// call page is up or the wide calls section shows the call itself.
[[nodiscard]] bool miniCallShown(bool callPageOpen, bool callRunning, bool compact,
                                 const QString &section);
// The card keeps below the conversation header (58) over an open chat and
// above the bottom bar (68) while the bar shows.
[[nodiscard]] double miniCallTopInset(const QString &section, bool chatOpen, bool conversationPane);
[[nodiscard]] double miniCallBottomInset(bool bottomBarShown);
} // namespace HomeLayout

enum class ChatListOutgoingStatus { pending, failed, sent, delivered, read };

// "Отправляется", "Не отправлено", …
[[nodiscard]] QString tooltipOf(ChatListOutgoingStatus status);

// "9", "99", "99+" from 100 on.
[[nodiscard]] QString badgeText(std::int64_t count);

// None before the archive first loaded, else the count with "+" while more
// pages exist.
[[nodiscard]] std::optional<QString> archivedLabel(bool everLoaded, int loadedCount, bool hasMore);

// The newest message of a chat's open timeline, as far as the row's mark
// needs it: the open chat learns of reads and sends before the list does.
struct TimelineTail {
    QString messageId;
    bool mine = false;
    MessageDelivery delivery = MessageDelivery::stored;
    MessageReceipt receipt = MessageReceipt::none;
};

// The mark beside a row's last message: the open timeline's newest message
// when it is the user's own, else the row's receipt, else "sent" for the
// user's own last message.
[[nodiscard]] std::optional<ChatListOutgoingStatus>
rowOutgoingStatus(const ChatListItem &item, const std::optional<QString> &currentUserId,
                  const std::optional<TimelineTail> &tail = std::nullopt);

// The one-line preview of a row: the draft first, then sender and preview.
struct PreviewLine {
    bool draft = false;
    QString sender; // shown with ": " before the text; empty for none
    QString text;
};
// The part of a preview or draft text a row can show: at most 512 UTF-16
// units (never half a surrogate pair), and of several lines the first with
// the start of the second.
[[nodiscard]] QString previewShown(const QString &text);
[[nodiscard]] PreviewLine previewLine(const ChatListItem &item,
                                      const std::optional<QString> &senderName,
                                      const std::optional<QString> &parentTitle, bool saysGroup);

// A chat whose title contains `searchText` (trimmed and lower-cased already);
// a direct chat without messages is left to the contacts.
[[nodiscard]] bool chatIsVisible(const ChatListItem &item, const QString &searchText);
[[nodiscard]] bool threadIsVisible(const ChatListItem &item, const QString &searchText);

// The chats with the threads merged in by the list order. With `holdBack`,
// threads older than the last loaded chat wait for the pages before them.
[[nodiscard]] std::vector<ChatListItem>
withThreads(std::vector<ChatListItem> chats, std::vector<ChatListItem> threads, bool holdBack);

// Thread rows by their parent id ("" without one), groups in order of first
// appearance.
[[nodiscard]] std::vector<std::pair<QString, std::vector<ChatListItem>>>
threadsByGroup(const std::vector<ChatListItem> &rows);

} // namespace velmorix
