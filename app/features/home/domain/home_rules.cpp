/*
 * Turns plain values into what the home screen shows: column widths, the mini call card's place,
 * badge and mark texts, and the rows of the chat list. Nothing is stored between calls, so a
 * result depends on the arguments alone. The wanted sidebar width is bounded by the maximum
 * computed for the same window width. Draft and message texts go through one clipping step before
 * they reach a preview line. Chats and threads share the title search, while merging and grouping
 * work on whole rows.
 */
#include "features/home/domain/home_rules.h"

#include "features/chats/domain/chat_preview.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace HomeLayout {

bool isCompact(double availableWidth) {
    // A width that is not a number counts as wide.
    return availableWidth < compactBelow;
}

double sidebarMaximum(double availableWidth) {
    // At 700 wide the sidebar may take 700 - 58 - 320 = 322. At 1000 the sum gives 622 and the
    // ceiling holds it at 440; at 500 it gives 122 and the minimum lifts it to 220. The result is
    // thus not below the sidebar's minimum, which `sidebarWidth` needs: std::clamp requires its
    // lower bound not to exceed the upper one.
    return std::clamp(availableWidth - railWidth - paneMinimum, sidebarMinimum, sidebarCeiling);
}

double sidebarWidth(double wanted, double availableWidth) {
    // A wanted width of 400 shows as 322 in a window of 700 and as 400 in one of 1000.
    return std::clamp(wanted, sidebarMinimum, sidebarMaximum(availableWidth));
}

bool miniCallShown(bool callPageOpen, bool callRunning, bool compact, const QString &section) {
    // In the compact layout the card stays up in the calls section too.
    return !callPageOpen && callRunning && !(!compact && section == u"calls");
}

double miniCallTopInset(const QString &section, bool chatOpen, bool conversationPane) {
    return (section == u"chats" || section == u"threads") && chatOpen && conversationPane ? 58 : 0;
}

double miniCallBottomInset(bool bottomBarShown) {
    return bottomBarShown ? 68 : 0;
}

} // namespace HomeLayout

QString tooltipOf(ChatListOutgoingStatus status) {
    switch (status) {
    case ChatListOutgoingStatus::pending:
        return u"Отправляется"_s;
    case ChatListOutgoingStatus::failed:
        return u"Не отправлено"_s;
    case ChatListOutgoingStatus::sent:
        return u"Отправлено"_s;
    case ChatListOutgoingStatus::delivered:
        return u"Доставлено"_s;
    case ChatListOutgoingStatus::read:
        return u"Прочитано"_s;
    }
    return {};
}

QString badgeText(std::int64_t count) {
    // Only the upper end is capped: zero gives "0" and a negative count keeps its sign.
    return count < 100 ? QString::number(count) : u"99+"_s;
}

std::optional<QString> archivedLabel(bool everLoaded, int loadedCount, bool hasMore) {
    if (!everLoaded)
        return std::nullopt;
    // An archive loaded and found empty gives "0", unlike one not yet loaded, which gives none.
    return QString::number(loadedCount) + (hasMore ? u"+"_s : QString());
}

std::optional<ChatListOutgoingStatus>
rowOutgoingStatus(const ChatListItem &item, const std::optional<QString> &currentUserId,
                  const std::optional<TimelineTail> &tail) {
    const auto &last = item.lastMessage();
    // Failed and pending apply whichever message the row shows, since an unsent message may not
    // have reached the row. Without a known user the tail is passed over.
    if (tail && tail->mine && currentUserId && !currentUserId->isEmpty()) {
        switch (tail->delivery) {
        case MessageDelivery::failed:
            return ChatListOutgoingStatus::failed;
        case MessageDelivery::pending:
            return ChatListOutgoingStatus::pending;
        case MessageDelivery::stored:
            // A stored message the row does not show yet (the row is about
            // to catch up) says nothing of the row's last message.
            if (!last || last->id != tail->messageId)
                return std::nullopt;
            // The row and the timeline agree on the message here, so the timeline's receipt wins
            // over the row's. A stored message without a receipt still counts as sent.
            switch (tail->receipt) {
            case MessageReceipt::read:
                return ChatListOutgoingStatus::read;
            case MessageReceipt::delivered:
                return ChatListOutgoingStatus::delivered;
            case MessageReceipt::sent:
            case MessageReceipt::none:
                return ChatListOutgoingStatus::sent;
            }
        }
    }
    if (!last)
        return std::nullopt;
    if (last->receipt) {
        switch (*last->receipt) {
        case ChatListReceipt::sent:
            return ChatListOutgoingStatus::sent;
        case ChatListReceipt::delivered:
            return ChatListOutgoingStatus::delivered;
        case ChatListReceipt::read:
            return ChatListOutgoingStatus::read;
        }
    }
    // The check for an empty id keeps an unknown user from matching a message whose sender id is
    // empty too.
    if (currentUserId && !currentUserId->isEmpty() && last->senderId == *currentUserId)
        return ChatListOutgoingStatus::sent;
    return std::nullopt;
}

QString previewShown(const QString &text) {
    // One line clipped to the row: a whole long message would be laid out
    // on every rebuild of the row only to be cut away. A second line is
    // begun, so that an elided row still ends with its ellipsis.
    constexpr qsizetype limit = 512;
    qsizetype end = std::min(text.size(), limit);
    // The cut keeps the line feed and one unit after it: "ab\ncd" has its feed at 2, so end is 4
    // and "ab\nc" remains. The minimum covers a feed that is the last unit or sits at the limit.
    if (const qsizetype feed = QStringView(text).first(end).indexOf(u'\n'); feed >= 0)
        end = std::min(end, feed + 2);
    // An empty text leaves here, so `end - 1` below is a valid index.
    if (end == text.size())
        return text;
    // A pair lying across units 511 and 512 would be split by the cut, so the end moves back to
    // 511.
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.first(end);
}

PreviewLine previewLine(const ChatListItem &item, const std::optional<QString> &senderName,
                        const std::optional<QString> &parentTitle, bool saysGroup) {
    const QString draft = item.draft() ? item.draft()->text.trimmed() : QString();
    // A draft of nothing but spaces counts as no draft.
    if (!draft.isEmpty())
        return {true, {}, previewShown(draft)};
    if (item.kind() != ChatKind::thread) {
        const QString sender = senderName.value_or(QString()).trimmed();
        const std::optional<QString> preview = previewOf(item);
        // The sender is named only before a real preview, not before the placeholder.
        if (sender.isEmpty() || !preview)
            return {false, {}, previewShown(preview.value_or(u"Нет сообщений"_s))};
        return {false, sender, previewShown(*preview)};
    }
    const QString replies = threadRepliesLabel(item.threadReplyCount());
    const bool groupUnknown = parentTitle.value_or(QString()).trimmed().isEmpty();
    return {false, {}, saysGroup && groupUnknown ? u"Ветка в группе · "_s + replies : replies};
}

bool chatIsVisible(const ChatListItem &item, const QString &searchText) {
    if (item.kind() == ChatKind::direct && !item.lastMessage())
        return false;
    return threadIsVisible(item, searchText);
}

bool threadIsVisible(const ChatListItem &item, const QString &searchText) {
    return searchText.isEmpty() || item.title().toLower().contains(searchText);
}

std::vector<ChatListItem> withThreads(std::vector<ChatListItem> chats,
                                      std::vector<ChatListItem> threads, bool holdBack) {
    if (threads.empty())
        return chats;
    // Only the threads are sorted; the chats must arrive in `before` order already. Chats 9 and 5
    // with threads 3 and 7, newest first, give 9, 7, 5 and then 3, or no 3 with `holdBack`.
    std::stable_sort(threads.begin(), threads.end(), &ChatListItem::before);
    std::vector<ChatListItem> rows;
    rows.reserve(chats.size() + threads.size());
    auto next = threads.begin();
    for (ChatListItem &chat : chats) {
        // On a tie the chat goes first, as the thread is not strictly before it.
        while (next != threads.end() && ChatListItem::before(*next, chat))
            rows.push_back(std::move(*next++));
        rows.push_back(std::move(chat));
    }
    if (!holdBack)
        std::move(next, threads.end(), std::back_inserter(rows));
    return rows;
}

std::vector<std::pair<QString, std::vector<ChatListItem>>>
threadsByGroup(const std::vector<ChatListItem> &rows) {
    std::vector<std::pair<QString, std::vector<ChatListItem>>> groups;
    for (const ChatListItem &row : rows) {
        if (row.kind() != ChatKind::thread)
            continue;
        const QString parent = row.parentChatId().value_or(QString());
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto &g) { return g.first == parent; });
        if (group == groups.end()) {
            groups.emplace_back(parent, std::vector<ChatListItem>{});
            // Adding a group may move the vector's storage, so the iterator is taken anew.
            group = std::prev(groups.end());
        }
        group->second.push_back(row);
    }
    return groups;
}

} // namespace velmorix
