/*
 * Drives a read-only screen showing the messages around one anchor. The store holds messages and
 * loading phase; each change of the store, the directory or an input leads to a rebuild, which
 * turns the messages into display rows and splits them at the anchor into an older and a newer
 * list model. Scrolling near either end asks the store for another page, whose arrival comes back
 * through the same rebuild. Loading starts once there is both a store and a completed component,
 * in either order, and disposal ends all further work.
 */
#include "message_context_screen_state.h"

#include "bubble_frame.h"
#include "core/async.h"
#include "features/messages/domain/system_notice.h"
#include "message_bubble_parts.h"
#include "message_content_map.h"
#include "message_content_renderers.h"
#include "message_time.h"
#include "messages_services_scope.h"

namespace velmorix {

int ContextMessagesModel::rowCount(const QModelIndex &parent) const {
    // The list is flat, so a valid parent, meaning an actual row, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ContextMessagesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case MessageIdRole:
        return row.messageId;
    case TextRole:
        return row.text;
    case BodyRole:
        return row.body;
    case OwnRole:
        return row.own;
    case SenderNameRole:
        return row.senderName;
    case TimeRole:
        return row.time;
    case EditedRole:
        return row.edited;
    case ForwardLineRole:
        return row.forwardLine;
    case HighlightedRole:
        return row.highlighted;
    case FrameRole:
        return row.frame;
    case ContentRole:
        return row.content;
    case QuoteRole:
        return row.quote;
    case ReactionsRole:
        return row.reactions;
    }
    return {};
}

// These names are what QML delegates bind to, so renaming one here also means changing the
// delegates that use it.
QHash<int, QByteArray> ContextMessagesModel::roleNames() const {
    return {{MessageIdRole, "messageId"},
            {TextRole, "text"},
            {BodyRole, "body"},
            {OwnRole, "own"},
            {SenderNameRole, "senderName"},
            {TimeRole, "time"},
            {EditedRole, "edited"},
            {ForwardLineRole, "forwardLine"},
            {HighlightedRole, "highlighted"},
            {FrameRole, "frame"},
            {ContentRole, "content"},
            {QuoteRole, "quote"},
            {ReactionsRole, "reactions"}};
}

// Compares rows by message id to recognise a page added at one end and announce it as an
// insertion, which lets a view keep its place. Anything else resets the model.
void ContextMessagesModel::setRows(std::vector<Row> rows) {
    // A page adds rows at one end; the rows in view stay where they are.
    const auto same = [](const Row &a, const Row &b) { return a.messageId == b.messageId; };
    const std::size_t held = m_rows.size();
    if (held > 0 && rows.size() > held) {
        const std::size_t added = rows.size() - held;
        // Tests whether the held rows are the tail of the new list. With 20 held and 50 new,
        // `added` is 30: the held rows are compared with new rows 30 to 49, and rows 0 to 29 are
        // announced as inserted. The last index is inclusive, hence the minus one.
        if (std::equal(m_rows.begin(), m_rows.end(), rows.begin() + std::ptrdiff_t(added), same)) {
            beginInsertRows({}, 0, int(added) - 1);
            m_rows = std::move(rows);
            endInsertRows();
            return;
        }
        // Here the held rows are the head of the new list: with 20 held and 50 new, rows 20 to 49
        // are announced.
        if (std::equal(m_rows.begin(), m_rows.end(), rows.begin(), same)) {
            beginInsertRows({}, int(held), int(rows.size()) - 1);
            m_rows = std::move(rows);
            endInsertRows();
            return;
        }
    }
    // Reached when the model was empty, when the list did not grow, or when it grew in some other
    // way, such as at both ends at once.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Both models exist from construction on, because QML reads them as constant properties before any
// store arrives.
MessageContextScreenState::MessageContextScreenState(QObject *parent)
    : QObject(parent)
    , m_older(std::make_unique<ContextMessagesModel>())
    , m_newer(std::make_unique<ContextMessagesModel>()) {
}

MessageContextScreenState::~MessageContextScreenState() {
    dispose();
}

void MessageContextScreenState::componentComplete() {
    // Has to be set before `adopt` is called below, since `adopt` starts loading only on a
    // completed component.
    m_complete = true;
    if (!m_store && !m_chatId.isEmpty() && !m_messageId.isEmpty()) {
        if (MessagesServicesScope *scope = MessagesServicesScope::maybeOf(this);
            scope && scope->api())
            adopt(std::make_unique<MessageContextStore>(scope->api(), m_chatId,
                                                        scope->sessionToken(), m_messageId));
    }
    // Covers a store handed over before completion. One adopted just above has already set
    // `m_started`, so it is not loaded twice.
    if (m_store && !m_started) {
        m_started = true;
        load();
    }
    rebuild();
}

void MessageContextScreenState::adopt(std::unique_ptr<MessageContextStore> store) {
    // A store that arrives after disposal is still owned by this call, so it is disposed here and
    // then destroyed with the parameter.
    if (m_disposed) {
        if (store)
            store->dispose();
        return;
    }
    // A store being replaced is disposed before the assignment destroys it.
    if (m_store)
        m_store->dispose();
    m_store = std::move(store);
    if (m_store)
        connect(m_store.get(), &MessageContextStore::changed, this,
                &MessageContextScreenState::rebuild);
    if (m_complete && m_store) {
        m_started = true;
        load();
    }
    rebuild();
}

void MessageContextScreenState::setSelfId(const QString &id) {
    if (m_selfId == id)
        return;
    m_selfId = id;
    rebuild();
    Q_EMIT inputsChanged();
}

void MessageContextScreenState::setDirectory(UserDirectoryStore *directory) {
    // The callback connects the newly followed directory to `rebuild`, so names that arrive later
    // reach the rows. When `rebind` returns false, nothing is rebuilt or announced.
    if (!m_directory.rebind(directory, [this](UserDirectoryStore *next) {
            return connect(next, &UserDirectoryStore::changed, this,
                           &MessageContextScreenState::rebuild);
        }))
        return;
    rebuild();
    Q_EMIT inputsChanged();
}

void MessageContextScreenState::setShowsSenders(bool shows) {
    if (m_showsSenders == shows)
        return;
    m_showsSenders = shows;
    rebuild();
    Q_EMIT inputsChanged();
}

QString MessageContextScreenState::phase() const {
    // Without a store the screen reports loading, so it has a defined phase before one is adopted.
    if (!m_store)
        return QStringLiteral("loading");
    switch (m_store->phase()) {
    case MessageContextPhase::loading:
        return QStringLiteral("loading");
    case MessageContextPhase::ready:
        return QStringLiteral("ready");
    case MessageContextPhase::unavailable:
        return QStringLiteral("unavailable");
    case MessageContextPhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString MessageContextScreenState::errorText() const {
    // A missing store, a missing error and an empty error all give the general text.
    if (m_store && m_store->error() && !m_store->error()->isEmpty())
        return *m_store->error();
    return QStringLiteral("Не удалось загрузить сообщения");
}

void MessageContextScreenState::load() {
    if (m_store && !m_disposed)
        fireAndForget(m_store->load(), QStringLiteral("message context"));
}

// Both ends are checked independently, so a short list can request both pages in one call: 150
// from the top and 120 to the end are both within the paging distance of 200. Outside the ready
// phase nothing is requested.
void MessageContextScreenState::onScroll(double fromTop, double toEnd) {
    if (!m_store || m_disposed || m_store->phase() != MessageContextPhase::ready)
        return;
    if (fromTop <= pagingDistance)
        fireAndForget(m_store->loadOlder(), QStringLiteral("older context"));
    if (toEnd <= pagingDistance)
        fireAndForget(m_store->loadNewer(), QStringLiteral("newer context"));
}

ContextMessagesModel::Row MessageContextScreenState::rowOf(const Message &message,
                                                           bool anchor) const {
    ContextMessagesModel::Row row;
    row.messageId = message.id;
    // An unknown own id makes no message own, even one whose sender id is empty too.
    row.own = !m_selfId.isEmpty() && message.senderId == m_selfId;
    if (m_showsSenders && !row.own && m_directory) {
        if (auto user = m_directory->user(message.senderId))
            row.senderName = user->title();
    }
    // Only the message and its side are given, so the window width stays 0 and attachment media
    // carries no size. `row.own` must be set before this.
    const MessageContentPresentation presentation =
        MessageContentRendererRegistry::standard().render({message, row.own});
    row.text = presentation.text;
    row.content = contentMap(presentation);
    row.body = row.content.value(QStringLiteral("body")).toString();
    row.quote = replyQuoteMap(message);
    row.time = formatMessageTime(message.createdAt);
    // A deleted message shows neither the edited mark nor, below, its forward line.
    row.edited = message.editedAt.has_value() && !message.isDeleted();
    if (message.forward && !message.isDeleted()) {
        const auto &original = message.forward->originalSenderName;
        row.forwardLine = original && !original->isEmpty()
                              ? QStringLiteral("Переслано от ") + *original
                              : QStringLiteral("Переслано");
    }
    row.highlighted = anchor;
    // The screen's fixed choices order the counters; nothing reacts here.
    static const QStringList choices{QStringLiteral("👍"), QStringLiteral("\u2764\uFE0F"),
                                     QStringLiteral("😂"), QStringLiteral("🎉"), QStringLiteral("🔥")};
    if (message.reactions && !message.reactions->isEmpty())
        row.reactions = toVariant(reactionChips(*message.reactions, choices, false));
    // The frame is worked out last because it depends on the sender name and forward line already
    // in the row, as well as on the presentation.
    BubbleFrameInputs frame;
    frame.chrome = presentation.chrome;
    frame.placement = presentation.metadataPlacement;
    frame.seamless = presentation.seamless;
    frame.own = row.own;
    frame.hasHeaderLines = !row.senderName.isEmpty() || !row.forwardLine.isEmpty();
    frame.highlighted = anchor;
    row.frame = frameValues(bubbleFrameFor(frame));
    return row;
}

// Recomputes both lists from the store. In any phase but ready they come out empty, which also
// clears rows shown earlier.
void MessageContextScreenState::rebuild() {
    if (m_disposed)
        return;
    std::vector<ContextMessagesModel::Row> older;
    std::vector<ContextMessagesModel::Row> newer;
    if (m_store && m_store->phase() == MessageContextPhase::ready) {
        const std::vector<Message> &messages = m_store->messages();
        // If the anchor id is not among the messages this stays 0, and every row goes to the newer
        // list.
        std::size_t anchor = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].id == m_store->anchorMessageId()) {
                anchor = i;
                break;
            }
        }
        // The split uses the message index, not the row count, so omitted notices do not shift it.
        // With the anchor at index 3 of 8, messages 0 to 2 go to the older list and 3 to 7 to the
        // newer one.
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const bool isAnchor = messages[i].id == m_store->anchorMessageId();
            // A system message reads as the timeline's own notice; one the
            // timeline does not describe is left out here too.
            std::optional<QString> notice;
            if (messages[i].isSystem()) {
                notice = systemNoticeFor(messages[i]);
                // The anchor is kept even without a notice, with the content `rowOf` gave it,
                // because the screen is built around it.
                if (!notice && !isAnchor)
                    continue;
            }
            ContextMessagesModel::Row row = rowOf(messages[i], isAnchor);
            if (notice) {
                // The notice replaces the rendered text, and `body` is changed both in the row and
                // in its content map so that the two stay equal.
                row.text = *notice;
                row.body = *notice;
                row.content.insert(QStringLiteral("body"), *notice);
            }
            (i < anchor ? older : newer).push_back(std::move(row));
        }
    }
    // Besides the ids this compares text, sender name and side, so a name resolved later or a
    // changed own id still updates the model. Lists of different length are unequal.
    const auto sameIds = [](const std::vector<ContextMessagesModel::Row> &a,
                            const std::vector<ContextMessagesModel::Row> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
            return x.messageId == y.messageId && x.text == y.text && x.senderName == y.senderName &&
                   x.own == y.own;
        });
    };
    if (!sameIds(older, m_older->rows()))
        m_older->setRows(std::move(older));
    if (!sameIds(newer, m_newer->rows()))
        m_newer->setRows(std::move(newer));
    // Emitted even when both models were left alone, since the phase, error or paging flags may
    // have changed.
    Q_EMIT changed();
}

void MessageContextScreenState::dispose() {
    if (m_disposed)
        return;
    // Set first, so that anything calling back during the steps below finds the screen disposed
    // and returns. The store is disconnected before it is disposed, but stays allocated until this
    // object is destroyed, so the property getters can still read it.
    m_disposed = true;
    m_directory.unfollow();
    if (m_store) {
        disconnect(m_store.get(), nullptr, this, nullptr);
        m_store->dispose();
    }
}

} // namespace velmorix
