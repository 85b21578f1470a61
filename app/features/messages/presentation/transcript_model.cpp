/*
 * Turns the messages of a timeline store into list rows for a Qt view, with the newest row at
 * index 0. A store change runs rebuild(), which may hold back part of a burst, notes which
 * messages have just arrived, makes rows from the rest and hands them to applyRows(). That method
 * compares old and new rows by key, reuses the values of rows that did not change and sends the
 * smallest signals it can. Other inputs, such as selection, highlight or text scale, go through
 * refresh(), which also bars reuse of the values by the quick check. m_rows and m_views run in
 * parallel by index, except inside applyRows(), where m_rows is already new while m_views is still
 * being moved over. Three single-shot timers drive the pacing, the end of arrivals and the change
 * of day, and dispose() stops them for good.
 */
#include "transcript_model.h"

#include "bubble_frame.h"
#include "core/ui/identity_color.h"
#include "features/messages/data/timeline_store.h"
#include "features/users/presentation/user_row_view.h"
#include "long_text.h"
#include "message_content_map.h"
#include "message_content_renderers.h"
#include "message_row_renderers.h"
#include "message_selection.h"
#include "message_time.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJSEngine>
#include <QThreadPool>
#include <QVariantMap>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

namespace velmorix {

namespace {

// The switch has no default, here and in the two below, so the compiler can point at an enumerator
// left out. A value outside the enum gives an empty string.
QString kindName(TranscriptRow::Kind kind) {
    switch (kind) {
    case TranscriptRow::Kind::day:
        return QStringLiteral("day");
    case TranscriptRow::Kind::notice:
        return QStringLiteral("notice");
    case TranscriptRow::Kind::message:
        return QStringLiteral("message");
    case TranscriptRow::Kind::album:
        return QStringLiteral("album");
    }
    return {};
}

QString deliveryName(MessageDelivery delivery) {
    switch (delivery) {
    case MessageDelivery::stored:
        return QStringLiteral("stored");
    case MessageDelivery::pending:
        return QStringLiteral("pending");
    case MessageDelivery::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString receiptName(MessageReceipt receipt) {
    switch (receipt) {
    case MessageReceipt::none:
        return QStringLiteral("none");
    case MessageReceipt::sent:
        return QStringLiteral("sent");
    case MessageReceipt::delivered:
        return QStringLiteral("delivered");
    case MessageReceipt::read:
        return QStringLiteral("read");
    }
    return {};
}

QString chromeName(MessageBubbleChrome chrome) {
    return shortName(chrome);
}

QString placementName(MessageMetadataPlacement placement) {
    return shortName(placement);
}

// What the thread chip reads; the last reply as epoch milliseconds, 0 for none.
QVariantMap threadMap(const MessageThread &thread) {
    // Whole milliseconds only: duration_cast cuts off any finer part of the clock's tick.
    const qint64 lastReplyAt = thread.lastReplyAt
                                   ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                         thread.lastReplyAt->time_since_epoch())
                                         .count()
                                   : 0;
    return {
        {QStringLiteral("id"), thread.id},
        {QStringLiteral("title"), thread.title},
        {QStringLiteral("replyCount"), qint64(thread.replyCount)},
        {QStringLiteral("lastReplyAt"), lastReplyAt},
        {QStringLiteral("lastAuthors"), thread.lastAuthors},
        {QStringLiteral("archived"), thread.archived},
    };
}

// Another person's message in a chat that shows senders keeps a 28 px avatar
// column; the avatar itself stands only at the foot of a run by one author.
QVariantMap avatarMap(const Message &message, const std::optional<QString> &directoryName,
                      bool sameAuthorBelow) {
    // The column alone is the answer for a row that keeps the space but draws nothing in it,
    // either because the author goes on below or because no name is known.
    QVariantMap avatar{{QStringLiteral("column"), true}};
    const bool fromMessage = message.sender.has_value();
    if (sameAuthorBelow || (!fromMessage && !directoryName))
        return avatar;
    avatar.insert(QStringLiteral("shown"), true);
    avatar.insert(QStringLiteral("bottomPadding"), sameAuthorBelow ? 2 : 8);
    // The sender carried by the message gives a url and a name, a directory name gives initials
    // only. The url key is set even when the sender has no picture, and AvatarPictureRole tells
    // the two cases apart by that key.
    if (fromMessage) {
        avatar.insert(QStringLiteral("url"), message.sender->avatarUrl.value_or(QString()));
        avatar.insert(QStringLiteral("name"), message.sender->displayName);
    } else {
        avatar.insert(QStringLiteral("initials"), UserRowView::initialsOfName(*directoryName));
    }
    return avatar;
}

// A fingerprint of content values made of texts, numbers, flags and lists
// and maps of them; none when a value is of another type.
std::optional<std::size_t> plainFingerprint(const QVariant &value, std::size_t seed) {
    // The type goes into the hash before the value, so true and 1 start from different seeds. Each
    // result seeds the next step, so the order of list items counts as well.
    const int type = value.metaType().id();
    seed = qHashMulti(seed, type);
    switch (type) {
    case QMetaType::UnknownType:
        return seed;
    case QMetaType::Bool:
        return qHashMulti(seed, value.toBool());
    case QMetaType::Int:
        return qHashMulti(seed, value.toInt());
    case QMetaType::LongLong:
        return qHashMulti(seed, value.toLongLong());
    case QMetaType::Double:
        return qHashMulti(seed, value.toDouble());
    case QMetaType::QString:
        return qHashMulti(seed, *static_cast<const QString *>(value.constData()));
    case QMetaType::QVariantList:
        // Walks the list in place through constData() instead of copying it out of the variant.
        // One item of another type makes the whole value unfit, however deep it lies.
        for (const QVariant &item : *static_cast<const QVariantList *>(value.constData())) {
            const auto next = plainFingerprint(item, seed);
            if (!next)
                return std::nullopt;
            seed = *next;
        }
        return seed;
    case QMetaType::QVariantMap: {
        const auto &map = *static_cast<const QVariantMap *>(value.constData());
        // QVariantMap iterates in key order, so equal maps are walked alike whatever order they
        // were filled in. The key is mixed in ahead of its value, so the same value under another
        // key changes the result.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            const auto next = plainFingerprint(it.value(), qHashMulti(seed, it.key()));
            if (!next)
                return std::nullopt;
            seed = *next;
        }
        return seed;
    }
    default:
        return std::nullopt;
    }
}

// The view reads a row's content map once per delegate it makes for the
// row, and a map costs a kilobyte or more: a row whose map is plain keeps a
// fingerprint of it, and the map is made again when asked for. Maps with
// other values (an attachment, a long text) are kept.
struct HeldContent {
    QVariantMap map;
    std::optional<std::size_t> fingerprint;
};

HeldContent heldContent(QVariantMap map) {
    // The seed is fixed at 0 so that fingerprints from different builds of a row can be compared.
    // Wrapping the map in a QVariant shares its data rather than copying it.
    const auto fingerprint = plainFingerprint(QVariant(map), 0);
    if (!fingerprint)
        return {std::move(map), std::nullopt};
    // An empty map ends up here too: it has a fingerprint, that of its type alone.
    return {{}, fingerprint};
}

} // namespace

// Every value a row shows, computed once per change of the store; rows whose
// values did not change are not reported to the view.
struct TranscriptModel::RowValues {
    QString kind;
    // Ties an old row to its new version in applyRows(), and lets contentOf() find the row again
    // after it has moved.
    QString key;
    QString messageId;
    QString dayLabel;
    QString notice;
    QString text;
    // Copied out of the content map, because that map may be dropped while the delegate still
    // needs this value.
    QString body;
    bool own = false;
    QString senderName;
    QString authorLabel;
    bool guest = false;
    QColor authorColor;
    // Above means older, at the next higher index, and below means newer, as the rows run from the
    // newest.
    bool sameAuthorAbove = false;
    bool sameAuthorBelow = false;
    QString time;
    bool edited = false;
    QString delivery;
    QString receipt;
    QString failureText;
    bool canRetry = false;
    bool attachment = false;
    bool deleted = false;
    bool interactive = false;
    bool highlighted = false;
    bool selected = false;
    bool selectable = false;
    bool reacted = false;
    QString forwardLine;
    bool reply = false;
    QString chrome;
    QString placement;
    int albumSize = 0;
    // -1 for day and notice rows, which have no frame. A real key uses bits 0 to 25 and is
    // therefore not negative.
    int frameKey = -1;
    QVariantMap frame;
    // Held only when it cannot be told apart by `contentFingerprint`; made
    // again on request otherwise (contentOf).
    QVariantMap content;
    std::optional<std::size_t> contentFingerprint;
    QVariantMap quote;
    QVariantMap thread;
    QVariantMap avatar;

    // applyRows() uses this to see whether a rebuilt row shows anything new. A field added to this
    // struct takes part by itself, while those of RowView stay outside the comparison.
    friend bool operator==(const RowValues &, const RowValues &) = default;
};

// Views are shared as pointers to const once built, so a row that is kept costs a pointer, and one
// that changes gets a new view instead of an edit in place.
struct TranscriptModel::RowView : RowValues {
    // A new one for new values, so the delegate can tell a changed row.
    std::uint64_t revision = 0;
    // The long text the row folds, kept for the row's next build.
    std::shared_ptr<const LongText> longText;
};

TranscriptModel::TranscriptModel(TranscriptEnvironment environment, QObject *parent)
    : QAbstractListModel(parent)
    , m_env(std::move(environment)) {
    // Each timer fires once and is armed again by the code that needs it: scheduleMidnight() after
    // a rebuild, rememberArrivals() and finishArrivals() for the arrivals, heldBackArrivals() for
    // the pace. Midnight goes through refresh(), as the passing of a day is no change of the
    // store.
    m_midnight.setSingleShot(true);
    connect(&m_midnight, &QTimer::timeout, this, [this] { refresh(); });
    m_arrivalTimer.setSingleShot(true);
    connect(&m_arrivalTimer, &QTimer::timeout, this, &TranscriptModel::finishArrivals);
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, &TranscriptModel::rebuild);
}

void TranscriptModel::setPacesArrivals(bool paces) {
    if (m_pacesArrivals == paces)
        return;
    m_pacesArrivals = paces;
    // Messages may still be held back when the timer runs. Nothing else would release them before
    // the next change, so turning the pacing off shows them at once.
    if (!paces && m_paceTimer.isActive()) {
        m_paceTimer.stop();
        rebuild();
    }
}

TranscriptModel::~TranscriptModel() = default;

void releaseLeftChatMemory(QObject *context) {
#if defined(__GLIBC__)
    // A chat left after a flood has freed its rows and their delegates, but
    // the few blocks the script heap still holds until its next collection
    // lie among them, so malloc can hand back next to nothing. Once the
    // delegates (deleted a turn later) are gone: one collection, then a trim,
    // off the GUI thread, as trimming walks every arena.
    const QPointer<QJSEngine> engine = context ? qjsEngine(context) : nullptr;
    // The QPointer turns null if the engine dies within the second, and then only the trim runs.
    // The application is the timer's context, so the call does not depend on the model or the view
    // that asked for it. With no context given there is no collection either, just the trim.
    if (auto *app = QCoreApplication::instance())
        QTimer::singleShot(std::chrono::seconds(1), app, [engine] {
            if (engine)
                engine->collectGarbage();
            QThreadPool::globalInstance()->start([] { malloc_trim(0); });
        });
#else
    Q_UNUSED(context);
#endif
}

void TranscriptModel::setTimeline(TimelineStore *timeline) {
    if (!m_timeline.rebind(timeline, [this](TimelineStore *next) {
            return connect(next, &TimelineStore::changed, this, &TranscriptModel::storeChanged);
        }))
        return;
    // The arrival state belongs to the old store. Unprimed, the first ready list of the new one is
    // taken as already known, so opening a chat does not announce its history as arrivals. This
    // has to happen before refresh(), which reads these fields.
    m_primed = false;
    m_pastNewerGap = false;
    m_known.clear();
    m_newestId.reset();
    refresh();
}

void TranscriptModel::setShowsSenders(bool shows) {
    if (m_showsSenders == shows)
        return;
    m_showsSenders = shows;
    refresh();
}

// Two std::function objects cannot be compared, so unlike the setters beside it this one refreshes
// on each call.
void TranscriptModel::setUserTitle(std::function<std::optional<QString>(const QString &)> title) {
    m_userTitle = std::move(title);
    refresh();
}

void TranscriptModel::setHighlightedId(const QString &id) {
    if (m_highlightedId == id)
        return;
    m_highlightedId = id;
    refresh();
}

void TranscriptModel::setSelection(MessageSelection *selection) {
    // A change of the selection refreshes the whole model, but just the rows whose selected flag
    // flips get a new revision and are reported.
    m_selection.rebind(selection, [this](MessageSelection *next) {
        return connect(next, &MessageSelection::changed, this, &TranscriptModel::refresh);
    });
    refresh();
}

int TranscriptModel::rowCount(const QModelIndex &parent) const {
    // Counts m_views, not m_rows: during applyRows() the view has to see the count that fits the
    // begin and end calls made so far. A list has no children, hence 0 under a valid parent.
    return parent.isValid() ? 0 : int(m_views.size());
}

QHash<int, QByteArray> TranscriptModel::roleNames() const {
    // These are the names delegates bind to. The last ones, from quoted on, have no field of their
    // own: data() picks them out of the quote, thread and avatar maps, so that a delegate can read
    // one value without taking the map.
    return {{KindRole, "kind"},
            {KeyRole, "rowKey"},
            {MessageIdRole, "messageId"},
            {DayLabelRole, "dayLabel"},
            {NoticeRole, "notice"},
            {TextRole, "text"},
            {BodyRole, "body"},
            {OwnRole, "own"},
            {SenderNameRole, "senderName"},
            {AuthorLabelRole, "authorLabel"},
            {GuestRole, "guest"},
            {AuthorColorRole, "authorColor"},
            {SameAuthorAboveRole, "sameAuthorAbove"},
            {SameAuthorBelowRole, "sameAuthorBelow"},
            {TimeRole, "time"},
            {EditedRole, "edited"},
            {DeliveryRole, "delivery"},
            {ReceiptRole, "receipt"},
            {FailureTextRole, "failureText"},
            {CanRetryRole, "canRetry"},
            {AttachmentRole, "attachment"},
            {DeletedRole, "deleted"},
            {InteractiveRole, "interactive"},
            {HighlightedRole, "highlighted"},
            {SelectedRole, "selected"},
            {ForwardLineRole, "forwardLine"},
            {ReplyRole, "reply"},
            {ChromeRole, "chrome"},
            {PlacementRole, "placement"},
            {AlbumSizeRole, "albumSize"},
            {ArrivingRole, "arriving"},
            {FrameRole, "frame"},
            {ContentRole, "content"},
            {QuoteRole, "quote"},
            {ThreadRole, "thread"},
            {AvatarRole, "avatar"},
            {SelectableRole, "selectable"},
            {ReactedRole, "reacted"},
            {RevisionRole, "rowRevision"},
            {FrameKeyRole, "frameKey"},
            {QuotedRole, "quoted"},
            {ThreadIdRole, "threadId"},
            {AvatarColumnRole, "avatarColumn"},
            {AvatarShownRole, "avatarShown"},
            {AvatarPaddingRole, "avatarPadding"},
            {AvatarPictureRole, "avatarPicture"},
            {AvatarUrlRole, "avatarUrl"},
            {AvatarNameRole, "avatarName"},
            {AvatarInitialsRole, "avatarInitials"}};
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const {
    // An index past the end gives an invalid variant instead of reading outside m_views.
    if (!index.isValid() || index.row() >= int(m_views.size()))
        return {};
    const RowView &v = *m_views[std::size_t(index.row())];
    switch (role) {
    case KindRole:
        return v.kind;
    case KeyRole:
        return v.key;
    case MessageIdRole:
        return v.messageId;
    case DayLabelRole:
        return v.dayLabel;
    case NoticeRole:
        return v.notice;
    case TextRole:
        return v.text;
    case BodyRole:
        return v.body;
    case OwnRole:
        return v.own;
    case SenderNameRole:
        return v.senderName;
    case AuthorLabelRole:
        return v.authorLabel;
    case GuestRole:
        return v.guest;
    case AuthorColorRole:
        return v.authorColor;
    case SameAuthorAboveRole:
        return v.sameAuthorAbove;
    case SameAuthorBelowRole:
        return v.sameAuthorBelow;
    case TimeRole:
        return v.time;
    case EditedRole:
        return v.edited;
    case DeliveryRole:
        return v.delivery;
    case ReceiptRole:
        return v.receipt;
    case FailureTextRole:
        return v.failureText;
    case CanRetryRole:
        return v.canRetry;
    case AttachmentRole:
        return v.attachment;
    case DeletedRole:
        return v.deleted;
    case InteractiveRole:
        return v.interactive;
    case HighlightedRole:
        return v.highlighted;
    case SelectedRole:
        return v.selected;
    case ForwardLineRole:
        return v.forwardLine;
    case ReplyRole:
        return v.reply;
    case ChromeRole:
        return v.chrome;
    case PlacementRole:
        return v.placement;
    case AlbumSizeRole:
        return v.albumSize;
    case ArrivingRole:
        // Read live from m_arriving and not part of RowValues, so its end goes unseen by the
        // comparison in applyRows(). finishArrivals() reports that itself.
        return m_arriving.contains(v.messageId);
    case FrameRole:
        return v.frame;
    case ContentRole:
        return contentOf(std::size_t(index.row()), v);
    case QuoteRole:
        return v.quote;
    case ThreadRole:
        return v.thread;
    case AvatarRole:
        return v.avatar;
    case SelectableRole:
        return v.selectable;
    case ReactedRole:
        return v.reacted;
    case RevisionRole:
        // Keeps the low 31 bits so the number fits a non-negative int: 5 stays 5, and 2147483648
        // wraps to 0. A delegate should test it for being different, not for being larger.
        return int(v.revision & 0x7fffffff);
    case FrameKeyRole:
        return v.frameKey;
    case QuotedRole:
        return !v.quote.isEmpty();
    case ThreadIdRole:
        return v.thread.value(QStringLiteral("id")).toString();
    case AvatarColumnRole:
        return v.avatar.value(QStringLiteral("column")).toBool();
    case AvatarShownRole:
        return v.avatar.value(QStringLiteral("shown")).toBool();
    case AvatarPaddingRole:
        // Rows without an avatar, or with the bare column, have no such key and get 8.
        return v.avatar.value(QStringLiteral("bottomPadding"), 8).toInt();
    case AvatarPictureRole:
        return v.avatar.contains(QStringLiteral("url"));
    case AvatarUrlRole:
        return v.avatar.value(QStringLiteral("url")).toString();
    case AvatarNameRole:
        return v.avatar.value(QStringLiteral("name")).toString();
    case AvatarInitialsRole:
        return v.avatar.value(QStringLiteral("initials")).toString();
    default:
        return {};
    }
}

QString TranscriptModel::phaseName() const {
    if (!m_timeline)
        return QStringLiteral("idle");
    switch (m_timeline->phase()) {
    case TimelinePhase::idle:
        return QStringLiteral("idle");
    case TimelinePhase::loading:
        return QStringLiteral("loading");
    case TimelinePhase::ready:
        return QStringLiteral("ready");
    case TimelinePhase::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString TranscriptModel::errorText() const {
    // The fallback text comes back also when nothing has failed, so a caller has to look at
    // phaseName() before showing it.
    if (m_timeline && m_timeline->error() && !m_timeline->error()->isEmpty())
        return *m_timeline->error();
    return QStringLiteral("Не удалось загрузить сообщения");
}

bool TranscriptModel::hasOlder() const {
    return m_timeline && m_timeline->hasOlder();
}

bool TranscriptModel::loadingOlder() const {
    return m_timeline && m_timeline->loadingOlder();
}

// Looks at all messages of a row, so a picture inside an album leads to the album's row. Gives -1
// when the id is in no row, which includes messages still held back by the pacing.
int TranscriptModel::rowOf(const QString &messageId) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const TranscriptRow &row = m_rows[i];
        if (row.kind == TranscriptRow::Kind::day)
            continue;
        for (const Message &message : row.messages) {
            if (message.id == messageId)
                return int(i);
        }
    }
    return -1;
}

QVariantMap TranscriptModel::frameOf(int key) const {
    // The -1 of a row without a frame becomes 4294967295 here, a key viewOf() does not make, so
    // the result is an empty map.
    return m_frames.value(quint32(key));
}

const TranscriptModel::RowView *TranscriptModel::viewOfMessage(const QString &messageId) const {
    // Unlike rowOf(), this compares only the id a view carries, that of the row's first message;
    // the other messages of an album are not found. The pointer is borrowed from m_views and may
    // dangle after the next rebuild.
    for (const auto &view : m_views) {
        if (view->messageId == messageId)
            return view.get();
    }
    return nullptr;
}

QVariantMap TranscriptModel::quoteOf(const QString &messageId) const {
    const RowView *view = viewOfMessage(messageId);
    return view ? view->quote : QVariantMap();
}

QVariantMap TranscriptModel::threadOf(const QString &messageId) const {
    const RowView *view = viewOfMessage(messageId);
    return view ? view->thread : QVariantMap();
}

// Builds all values of one row from m_rows, which must already be the new list, as the neighbours
// at index + 1 and index - 1 are read too. `before` is the row's former view or null, and serves
// only to hand on its long text.
TranscriptModel::RowView TranscriptModel::viewOf(std::size_t index, const RowView *before) const {
    const TranscriptRow &row = m_rows[index];
    RowView v;
    v.kind = kindName(row.kind);
    v.key = row.key();
    if (row.kind == TranscriptRow::Kind::day) {
        v.dayLabel = row.dayLabel;
        return v;
    }
    const Message &message = row.first();
    v.messageId = message.id;
    if (row.kind == TranscriptRow::Kind::notice) {
        v.notice = row.notice;
        // Day rows return before this point, notice rows just after it, so fields set further down
        // keep their defaults for both kinds.
        auto [content, fingerprint] = heldContent(noticeContent(message));
        v.content = std::move(content);
        v.contentFingerprint = fingerprint;
        return v;
    }
    const TimelineStore *store = m_timeline.get();
    v.own = store && store->isMine(message);
    // The index is made signed before the subtraction: at row 0 the place below is then -1 and not
    // a huge unsigned number.
    v.sameAuthorAbove = sameAuthorAt(m_rows, row, qsizetype(index) + 1);
    v.sameAuthorBelow = sameAuthorAt(m_rows, row, qsizetype(index) - 1);

    // The name sent with the message wins. The directory is asked only for other people's messages
    // in a chat that shows senders; stillShows() repeats this condition and must change along with
    // it.
    std::optional<QString> name;
    if (message.sender && !message.sender->displayName.isEmpty())
        name = message.sender->displayName;
    else if (m_showsSenders && !v.own && m_userTitle)
        name = m_userTitle(message.senderId);
    // The name stands once, over the oldest message of a run. authorLabel below holds it for each
    // row of the run, with a word for "me" on own messages that carry no name.
    if (m_showsSenders && !v.own && !v.sameAuthorAbove)
        v.senderName = name.value_or(QString());
    v.authorLabel = name ? *name : (v.own ? QStringLiteral("Я") : QString());
    v.guest = store && store->isGuestAuthor(message);
    v.authorColor =
        QColor::fromRgba(identityColor(message.sender ? message.sender->id : message.senderId));
    if (m_showsSenders && !v.own) {
        // Most rows carry the bare column; rows of one sender share theirs.
        QVariantMap avatar = avatarMap(message, name, v.sameAuthorBelow);
        // The cache key is made of all keys and values of the map, in map order, with a control
        // character between them so that neighbouring texts do not run together. The bare column
        // gives "column", the separator, "true".
        QStringList parts;
        for (auto it = avatar.constBegin(); it != avatar.constEnd(); ++it)
            parts << it.key() << it.value().toString();
        const QString avatarKey = parts.join(QChar(0x1f));
        auto known = m_avatars.constFind(avatarKey);
        if (known == m_avatars.constEnd())
            known = m_avatars.insert(avatarKey, std::move(avatar));
        // Copies of a QVariantMap share their data until one is changed, so rows with equal
        // avatars hold a single map between them.
        v.avatar = *known;
    }

    const MessageContentPresentation presentation =
        presentationOf(row, v.own, before ? before->longText : nullptr);
    QVariantMap content = contentMap(presentation);
    // Has to be read before heldContent() takes the map: a plain map is dropped there and only its
    // fingerprint comes back.
    v.body = content.value(QStringLiteral("body")).toString();
    HeldContent held = heldContent(std::move(content));
    v.content = std::move(held.map);
    v.contentFingerprint = held.fingerprint;
    // Outlives the content map on purpose: contentOf() passes it back in when it makes the map
    // again, and so does the next build of this row.
    v.longText = presentation.longText;
    v.quote = replyQuoteMap(message);
    v.text = presentation.text;
    v.chrome = chromeName(presentation.chrome);
    v.placement = placementName(presentation.metadataPlacement);

    v.time = formatMessageTime(message.createdAt, m_env.zone);
    v.deleted = message.isDeleted();
    // A deleted message loses its edited mark, and below also its forward line, its reply flag and
    // its interactivity.
    v.edited = message.editedAt.has_value() && !v.deleted;
    v.delivery = deliveryName(message.delivery);
    // The peer's markers move under rows already shown: the row reads the
    // store's receipt on every refresh.
    v.receipt = store ? receiptName(store->receiptOf(message)) : QStringLiteral("none");
    // Both values are the store's state of the send and can change while the message stays the
    // same, which is why stillShows() never keeps a row that is not stored.
    if (store && message.delivery == MessageDelivery::failed) {
        v.failureText = store->failureReason(message).value_or(QString());
        v.canRetry = store->canRetry(message);
    }
    v.attachment = message.content.isAttachment();
    v.interactive = message.delivery == MessageDelivery::stored && !v.deleted;
    v.highlighted = !m_highlightedId.isEmpty() && message.id == m_highlightedId;
    // A selection that is not active marks no row, even if it still holds ids.
    v.selected = m_selection && m_selection->active() && m_selection->isSelected(message.id);
    v.selectable = MessageSelection::selectable(message);
    v.reacted = message.reactions && !message.reactions->isEmpty();
    if (message.forward && !v.deleted) {
        const auto &original = message.forward->originalSenderName;
        // With a known sender the line reads "Forwarded from" and the name; a missing or empty
        // name leaves the bare "Forwarded".
        v.forwardLine = original && !original->isEmpty()
                            ? QStringLiteral("Переслано от ") + *original
                            : QStringLiteral("Переслано");
    }
    v.reply = message.replyTo.has_value() && !v.deleted;
    if (message.thread)
        v.thread = threadMap(*message.thread);
    v.albumSize = int(row.messages.size());

    BubbleFrameInputs frame;
    frame.chrome = presentation.chrome;
    frame.placement = presentation.metadataPlacement;
    frame.seamless = presentation.seamless;
    frame.own = v.own;
    frame.sameAuthorAbove = v.sameAuthorAbove;
    frame.sameAuthorBelow = v.sameAuthorBelow;
    frame.repliesToAnother = v.reply;
    // Reads values set above, so senderName, forwardLine and reply must be final by this point.
    frame.hasHeaderLines = !v.senderName.isEmpty() || !v.forwardLine.isEmpty() || v.reply;
    frame.failed = message.delivery == MessageDelivery::failed;
    frame.selected = v.selected;
    frame.highlighted = v.highlighted;
    // Rows share the few frames there are instead of a map each.
    const quint32 frameKey =
        quint32(frame.chrome) | quint32(frame.placement) << 8 | quint32(frame.seamless) << 16 |
        quint32(frame.own) << 17 | quint32(frame.sameAuthorAbove) << 18 |
        quint32(frame.sameAuthorBelow) << 19 | quint32(frame.repliesToAnother) << 20 |
        quint32(frame.hasHeaderLines) << 21 | quint32(frame.failed) << 22 |
        quint32(frame.selected) << 23 | quint32(frame.highlighted) << 24 |
        quint32(frame.plated) << 25;
    // The key packs the inputs side by side: chrome in bits 0 to 7, placement in 8 to 15, then one
    // bit for each flag. Chrome 1 with placement 2 on an own message gives 1 + 512 + 131072 =
    // 131585. An input that bubbleFrameFor() reads but the key lacks would give a row the frame of
    // another, and an enum value of 256 or more would spill into its neighbour.
    auto known = m_frames.constFind(frameKey);
    if (known == m_frames.constEnd())
        known = m_frames.insert(frameKey, frameValues(bubbleFrameFor(frame)));
    v.frame = *known;
    v.frameKey = int(frameKey);
    return v;
}

QVariantMap TranscriptModel::noticeContent(const Message &message) {
    // Only the event named here has content; other notices get an empty map and show just their
    // text. The object test comes first so that the event is looked up in an object and nothing
    // else.
    const Json &event = message.content.data();
    if (!event.is_object() || event.value("event", Json()) != "recording_summary_ready")
        return {};
    const auto target = recordingSummaryTarget(message);
    // The keys are the same with and without a target. Without one, available is false and both
    // ids are empty strings.
    return {{QStringLiteral("body"), QStringLiteral("summary")},
            {QStringLiteral("available"), target.has_value()},
            {QStringLiteral("gazeboId"), target ? target->first : QString()},
            {QStringLiteral("sessionId"), target ? target->second : QString()}};
}

// viewOf() and contentOf() both come through here, so content made again later follows the same
// path as the content the row was built with. `own` is passed in rather than asked of the store,
// and `longText` may be null when there is nothing to reuse.
MessageContentPresentation
TranscriptModel::presentationOf(const TranscriptRow &row, bool own,
                                std::shared_ptr<const LongText> longText) const {
    // The transcript puts one row renderer in front of the standard ones:
    // the album for album rows, folding for single messages.
    MessageContentRendererPtr rowRenderer;
    // The album renderer gets all messages of the row, while the context below carries only the
    // first.
    if (row.kind == TranscriptRow::Kind::album)
        rowRenderer = std::make_shared<AlbumMessageContentRenderer>(row.messages);
    else
        rowRenderer =
            std::make_shared<CollapsedTextContentRenderer>(m_expanded, std::move(longText));
    MessageContentRenderContext context{row.first(), own};
    context.textScale = m_textScale;
    return MessageContentRendererRegistry::standard().prepending({rowRenderer}).render(context);
}

QVariantMap TranscriptModel::contentOf(std::size_t index, const RowView &view) const {
    // No fingerprint means the view holds the map itself. Day rows also leave here, with their
    // empty map.
    if (!view.contentFingerprint)
        return view.content;
    // While the rows change, the view may ask for a row whose place among
    // the new rows differs from its place in the view yet.
    if (index >= m_rows.size() || m_rows[index].key() != view.key) {
        // The key finds the row wherever it now stands. A row that has left the list yields an
        // empty map, as its messages are no longer there to render.
        const auto found =
            std::find_if(m_rows.begin(), m_rows.end(),
                         [&](const TranscriptRow &row) { return row.key() == view.key; });
        if (found == m_rows.end())
            return {};
        index = std::size_t(found - m_rows.begin());
    }
    // Made from what the row's values were made from: the row's messages,
    // and the long text the row keeps, so the fold is the one it showed.
    const TranscriptRow &row = m_rows[index];
    switch (row.kind) {
    case TranscriptRow::Kind::day:
        return {};
    case TranscriptRow::Kind::notice:
        return noticeContent(row.first());
    case TranscriptRow::Kind::message:
    case TranscriptRow::Kind::album:
        return contentMap(presentationOf(row, view.own, view.longText));
    }
    return {};
}

void TranscriptModel::toggleExpanded(const QString &messageId) {
    // QSet::remove() tells whether the id was present, so one call both tests and collapses. The
    // message itself does not change, hence refresh(): a plain rebuild would keep the old view.
    if (!m_expanded.remove(messageId))
        m_expanded.insert(messageId);
    refresh();
}

bool TranscriptModel::takeFreshArrival(const QString &messageId) {
    return m_timeline && m_timeline->takeFreshArrival(messageId);
}

void TranscriptModel::setTextScale(double scale) {
    if (m_textScale == scale)
        return;
    m_textScale = scale;
    refresh();
}

void TranscriptModel::refresh() {
    // A new generation makes applyRows() skip stillShows(), which knows nothing of selection,
    // highlight, expansion, text scale or the name lookup. A new input of that kind must come
    // through here too, or rows keep stale values. Rows are then built afresh, yet those that come
    // out equal keep their old view.
    ++m_inputsGeneration;
    rebuild();
}

void TranscriptModel::storeChanged() {
    // No new generation here: what the store can change under a row is checked by stillShows().
    rebuild();
}

// The one way to new rows, run in full on each call. The order matters: heldBackArrivals()
// measures against the newest id shown so far, rememberArrivals() then moves that id on, and
// applyRows() comes after both so that inserted rows already count as arriving.
void TranscriptModel::rebuild() {
    if (m_disposed)
        return;
    std::vector<TranscriptRow> rows;
    const TimelinePhase phase = m_timeline ? m_timeline->phase() : TimelinePhase::idle;
    // While loading or after a failure the rows are cleared. An idle store shows what it holds,
    // but with no pacing and no arrivals.
    if (m_timeline && (phase == TimelinePhase::ready || phase == TimelinePhase::idle)) {
        const std::vector<Message> &stored = m_timeline->messages();
        const std::size_t held = phase == TimelinePhase::ready ? heldBackArrivals(stored) : 0;
        std::vector<Message> shown;
        // The list is copied only when some of it is held back. Otherwise the reference below
        // binds straight to the store's own vector.
        if (held > 0)
            shown.assign(stored.begin(), stored.end() - qsizetype(held));
        const std::vector<Message> &messages = held > 0 ? shown : stored;
        // Gets the shown part only, so messages held back stay unknown and count as arrivals once
        // they are let through.
        if (phase == TimelinePhase::ready)
            rememberArrivals(messages);
        rows = transcriptRows(messages, m_env.clock(), m_env.zone);
        // The store keeps the oldest first; from here on index 0 is the newest row.
        std::reverse(rows.begin(), rows.end());
    }
    applyRows(std::move(rows));
    Q_EMIT stateChanged();
    scheduleMidnight();
}

namespace {

// Everything of a message that a row shows; `raw` is not read by the rows.
bool sameShown(const Message &a, const Message &b) {
    // Cheap fields come first and the content last, where a copy is recognised before the contents
    // are compared in full. A message field that a row starts to show has to be added here, or the
    // row will not follow its changes.
    return a.id == b.id && a.revision == b.revision && a.delivery == b.delivery &&
           a.sequence == b.sequence && a.createdAt == b.createdAt && a.senderId == b.senderId &&
           a.clientId == b.clientId && a.chatId == b.chatId && a.editedAt == b.editedAt &&
           a.deletedAt == b.deletedAt && a.sender == b.sender && a.replyTo == b.replyTo &&
           a.forward == b.forward && a.reactions == b.reactions && a.thread == b.thread &&
           (isCopyOf(a.content, b.content) || a.content == b.content);
}

} // namespace

// Tells, without building anything, whether the old view still fits the new row at `index`. It
// leans to no: a wrong no costs one viewOf(), a wrong yes leaves a stale row on screen. Valid only
// within one inputs generation.
bool TranscriptModel::stillShows(std::size_t index, const TranscriptRow &before,
                                 const RowView &view) const {
    const TranscriptRow &row = m_rows[index];
    if (row.kind != before.kind || row.dayLabel != before.dayLabel || row.notice != before.notice ||
        row.messages.size() != before.messages.size())
        return false;
    for (std::size_t i = 0; i < row.messages.size(); ++i) {
        const Message &message = row.messages[i];
        // Failures and pending sends read the store's state of the send.
        if (message.delivery != MessageDelivery::stored || !sameShown(message, before.messages[i]))
            return false;
    }
    // These two kinds take all they show from what was compared above, and do not look at their
    // neighbours or the store.
    if (row.kind == TranscriptRow::Kind::day || row.kind == TranscriptRow::Kind::notice)
        return true;
    const Message &message = row.first();
    const TimelineStore *store = m_timeline.get();
    const bool own = store && store->isMine(message);
    // A name from the directory may have come since.
    const bool namedByDirectory =
        (!message.sender || message.sender->displayName.isEmpty()) && m_showsSenders && !own;
    // All of these can change while the message stays equal: the neighbours through an insert or
    // removal, the receipt through the peer reading on.
    return !namedByDirectory && own == view.own &&
           (store && store->isGuestAuthor(message)) == view.guest &&
           sameAuthorAt(m_rows, row, qsizetype(index) + 1) == view.sameAuthorAbove &&
           sameAuthorAt(m_rows, row, qsizetype(index) - 1) == view.sameAuthorBelow &&
           (store ? receiptName(store->receiptOf(message)) : QStringLiteral("none")) ==
               view.receipt;
}

// Expects m_views to match the old m_rows one to one, and leaves it matching the new ones.
void TranscriptModel::applyRows(std::vector<TranscriptRow> rows) {
    const int oldCount = int(m_rows.size());
    // The new rows go in first because viewOf() and stillShows() read m_rows by the new index. The
    // old ones are kept aside for the comparison.
    std::vector<TranscriptRow> old = std::exchange(m_rows, std::move(rows));

    // Rows keep their keys. Kept are the rows the two lists start with, then
    // one run of rows in the same order (new rows come at the newest end
    // while the oldest leave the window), then the rows they end with; what
    // lies between is replaced.
    const std::size_t oldSize = old.size();
    const std::size_t newSize = m_rows.size();
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < newSize && m_views[prefix]->key == m_rows[prefix].key())
        ++prefix;
    // These starting values mean "no run": both lists then count as used up, the suffix stays 0
    // and all rows after the prefix are replaced in one go.
    std::size_t runNew = newSize;
    std::size_t runOld = oldSize;
    std::size_t run = 0;
    if (prefix < oldSize && prefix < newSize) {
        // Maps the key to its old place, so the search costs one pass over each list instead of a
        // scan per row. Should a key occur twice, its last place wins.
        QHash<QString, std::size_t> oldAt;
        oldAt.reserve(qsizetype(oldSize - prefix));
        for (std::size_t i = prefix; i < oldSize; ++i)
            oldAt.insert(m_views[i]->key, i);
        for (std::size_t i = prefix; i < newSize; ++i) {
            const auto found = oldAt.constFind(m_rows[i].key());
            if (found == oldAt.constEnd())
                continue;
            // The first new row with a known key starts the run, and no other start is tried.
            runNew = i;
            runOld = *found;
            break;
        }
        while (runNew + run < newSize && runOld + run < oldSize &&
               m_views[runOld + run]->key == m_rows[runNew + run].key())
            ++run;
    }
    // Take old C B A and new D C B. The prefix is 0, the run starts at new 1 and old 0 and has
    // length 2, so afterNew is 3 and afterOld 2. Below, the first replace() removes old row 2 (A)
    // and the second inserts D at 0, while C and B stay untouched.
    const std::size_t afterNew = runNew + run;
    const std::size_t afterOld = runOld + run;
    std::size_t suffix = 0;
    // Both limits keep the suffix clear of the run, so that no row is matched twice.
    while (suffix < oldSize - afterOld && suffix < newSize - afterNew &&
           m_views[oldSize - 1 - suffix]->key == m_rows[newSize - 1 - suffix].key())
        ++suffix;

    // A kept row whose message and surroundings did not change keeps its
    // values: a new message costs one row, not the whole history.
    const bool reusable = m_viewsGeneration == m_inputsGeneration;
    std::vector<std::shared_ptr<const RowView>> views;
    views.reserve(newSize);
    for (std::size_t i = 0; i < newSize; ++i) {
        // The old place of this row, empty for a new one. In the suffix it is counted from the
        // end: with 10 old and 12 new rows, new row 10 is two from the end and was old row 8.
        std::optional<std::size_t> before;
        if (i < prefix)
            before = i;
        else if (i >= runNew && i < afterNew)
            before = runOld + (i - runNew);
        else if (i >= newSize - suffix)
            before = oldSize - (newSize - i);
        if (reusable && before && stillShows(i, old[*before], *m_views[*before])) {
            views.push_back(m_views[*before]);
            continue;
        }
        RowView view = viewOf(i, before ? m_views[*before].get() : nullptr);
        // Keeps the old view, and with it the old revision, so the row is not reported. The casts
        // leave out revision and longText, which would make nearly any two views differ.
        if (before && static_cast<const RowValues &>(view) ==
                          static_cast<const RowValues &>(*m_views[*before])) {
            views.push_back(m_views[*before]);
            continue;
        }
        view.revision = ++m_rowRevisions;
        views.push_back(std::make_shared<const RowView>(std::move(view)));
    }
    // Set only now that all views are built from the current inputs; the next store change may
    // then reuse them.
    m_viewsGeneration = m_inputsGeneration;

    // Replaces old rows [from, to) by new rows [at, at + count) at `from`.
    auto replace = [&](std::size_t from, std::size_t to, std::size_t at, std::size_t count) {
        // m_views changes strictly between the begin and end calls, as Qt demands, so rowCount()
        // is right whenever the view asks. The end of a range is exclusive here and inclusive for
        // Qt, hence the - 1.
        if (to > from) {
            beginRemoveRows({}, int(from), int(to - 1));
            m_views.erase(m_views.begin() + qsizetype(from), m_views.begin() + qsizetype(to));
            endRemoveRows();
        }
        if (count > 0) {
            beginInsertRows({}, int(from), int(from + count - 1));
            m_views.insert(m_views.begin() + qsizetype(from), views.begin() + qsizetype(at),
                           views.begin() + qsizetype(at + count));
            endInsertRows();
        }
    };
    // The later stretch first: the earlier one's positions stay as they were.
    replace(afterOld, oldSize - suffix, afterNew, newSize - suffix - afterNew);
    replace(prefix, runOld, prefix, runNew - prefix);

    // m_views now has the new layout; report rows whose values changed.
    std::vector<std::shared_ptr<const RowView>> previous = std::exchange(m_views, views);
    for (std::size_t i = 0; i < newSize;) {
        // The pointers are equal for rows that were inserted or reused; what is left are kept rows
        // with new values.
        if (previous[i] == views[i] || previous[i]->revision == views[i]->revision) {
            ++i;
            continue;
        }
        // Neighbouring changed rows share one signal: changes in rows 2, 3, 4 and 7 give one for 2
        // to 4 and one for 7. No roles are named, so a delegate has to take all of them as
        // changed.
        std::size_t j = i + 1;
        while (j < newSize && previous[j] != views[j] &&
               previous[j]->revision != views[j]->revision)
            ++j;
        Q_EMIT dataChanged(index(int(i)), index(int(j - 1)));
        i = j;
    }
    if (oldCount != int(newSize))
        Q_EMIT countChanged();
    // A long history paged through and let go leaves its rows and messages
    // as free memory malloc keeps for itself: tens of megabytes after a
    // whole chat's history. Handed back once the transcript is down to a
    // quarter of the most it held.
    constexpr std::size_t trimAfterRows = 2000;
    // After a peak of 8000 rows a list of 1999 triggers the trim, one of 2000 does not yet. The
    // peak is then set to the present size, so the trim does not repeat with each further change.
    if (newSize > m_mostRows) {
        m_mostRows = newSize;
    } else if (m_mostRows >= trimAfterRows && newSize < m_mostRows / 4) {
        m_mostRows = newSize;
        releaseLeftChatMemory(nullptr);
    }
}

std::optional<std::size_t>
TranscriptModel::indexOfNewestShown(const std::vector<Message> &messages) const {
    if (!m_newestId)
        return std::nullopt;
    // Searches from the back, where the newest shown message normally is. The test runs before the
    // decrement takes effect in the body, so the unsigned index does not run below 0.
    for (std::size_t i = messages.size(); i-- > 0;) {
        if (messages[i].id == *m_newestId)
            return i;
    }
    return std::nullopt;
}

// Returns how many messages at the end of the list to leave out for now. It spends from the budget
// and may start the timer, so it must run once per rebuild, and before rememberArrivals() moves
// the newest id.
std::size_t TranscriptModel::heldBackArrivals(const std::vector<Message> &messages) {
    // The first list of a store and rows coming back past a gap are no burst of new messages, and
    // are shown whole.
    if (!m_pacesArrivals || !m_primed || m_pastNewerGap)
        return 0;
    // The newest shown is gone (the window moved): nothing to pace against.
    const auto newest = indexOfNewestShown(messages);
    if (!newest)
        return 0;
    // With the newest shown at index 9 of 30 messages, 20 are newer.
    const std::size_t newer = messages.size() - 1 - *newest;
    if (newer == 0)
        return 0;
    // A burst starts with a few rows a step and half as many more each
    // step, a step being a frame or two: the list lays out all the changes
    // of a frame together, so a step is measured by the clock, not by the
    // changes, which may come several to a frame.
    constexpr std::size_t first = 6;
    constexpr auto step = std::chrono::milliseconds(50);
    const auto now = std::chrono::steady_clock::now();
    // A second without arrivals starts afresh at 6. After that the allowance per step goes 6, 9,
    // 13, 19, as the half is cut off. The budget is set anew each step and not added to, so what
    // was left over lapses. The cap keeps the multiplication far from overflow.
    if (now - m_lastArrival > std::chrono::seconds(1)) {
        m_arrivalAllowance = first;
        m_arrivalBudget = first;
        m_paceStep = now;
    } else if (now - m_paceStep >= step) {
        m_arrivalAllowance = std::min<std::size_t>(m_arrivalAllowance * 3 / 2, 1u << 20);
        m_arrivalBudget = m_arrivalAllowance;
        m_paceStep = now;
    }
    // Rebuilds from the pace timer also pass here while messages wait, so a long burst does not
    // fall back to the first allowance.
    m_lastArrival = now;
    // All changes within one step draw on the same budget: if the first takes 4 of 6, the next
    // gets 2, and a later one gets none and is held entirely. Of 40 messages landing at once 6 are
    // shown, then 9, 13 and the last 12.
    const std::size_t taken = std::min(newer, m_arrivalBudget);
    m_arrivalBudget -= taken;
    if (taken == newer)
        return 0;
    // Wakes when the current step ends: 20 ms into it, the wait is 30 ms. Rounded up, because
    // waking a little early would find the step still running and its budget spent.
    m_paceTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_paceStep + step - now));
    return newer - taken;
}

void TranscriptModel::rememberArrivals(const std::vector<Message> &messages) {
    // The first ready list only sets the baseline: nothing grows in and arrived() is not sent.
    if (!m_primed) {
        for (const Message &message : messages)
            m_known.insert(message.id);
        m_newestId = messages.empty() ? std::nullopt : std::optional(messages.back().id);
        m_primed = true;
        return;
    }
    // Rows past a gap of newer messages the store let go come back, they do
    // not arrive.
    const bool cameBack = m_pastNewerGap;
    m_pastNewerGap = m_timeline && m_timeline->hasNewer();
    std::size_t start = cameBack ? messages.size() : 0;
    // Only messages after the newest one shown can be fresh, so older pages loaded at the front
    // are not announced. If that message is gone, the start stays 0 and m_known alone decides.
    if (!cameBack) {
        if (const auto newest = indexOfNewestShown(messages))
            start = *newest + 1;
    }
    std::vector<std::size_t> fresh;
    for (std::size_t i = start; i < messages.size(); ++i) {
        if (!m_known.contains(messages[i].id))
            fresh.push_back(i);
    }
    // A burst arrives at rest, all of it: some rows of one change growing in
    // while the others stand would tear the run apart.
    if (std::size_t(m_arriving.size()) + fresh.size() <= m_env.arrivalBudget) {
        for (const std::size_t i : fresh) {
            const QString &id = messages[i].id;
            m_arriving.insert(id);
            // Each entry gets the same arrivalTime, so the queue stays sorted by due time and
            // finishArrivals() need only look at its front.
            m_arrivals.push_back({std::chrono::steady_clock::now() + m_env.arrivalTime, id});
        }
    }
    // A running timer already waits for an earlier arrival; starting it again would push that one
    // back.
    if (!m_arrivals.empty() && !m_arrivalTimer.isActive())
        m_arrivalTimer.start(m_env.arrivalTime);
    // Sent before applyRows() has run, so a listener still finds the old rows in the model.
    if (!fresh.empty())
        Q_EMIT arrived(int(fresh.size()));
    // Built anew rather than added to, so ids that left the window do not pile up.
    QSet<QString> current;
    current.reserve(qsizetype(messages.size()));
    for (const Message &message : messages)
        current.insert(message.id);
    m_known = std::move(current);
    m_newestId = messages.empty() ? std::nullopt : std::optional(messages.back().id);
}

void TranscriptModel::finishArrivals() {
    const auto now = std::chrono::steady_clock::now();
    QSet<QString> ended;
    while (!m_arrivals.empty() && m_arrivals.front().due <= now) {
        // An id no longer in m_arriving has nothing to report and is just taken off the queue.
        if (m_arriving.remove(m_arrivals.front().id))
            ended.insert(m_arrivals.front().id);
        m_arrivals.pop_front();
    }
    // Arms the timer for the next one due, rounded up so that it does not fire just short of it.
    if (!m_arrivals.empty())
        m_arrivalTimer.start(
            std::chrono::ceil<std::chrono::milliseconds>(m_arrivals.front().due - now));
    if (ended.isEmpty())
        return;
    // One pass over the rows for all that ended together.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto &messages = m_rows[i].messages;
        // An album is reported if one or more of its messages ended. Only the arriving role is
        // named, so delegates need not read the rest of the row again.
        if (m_rows[i].kind != TranscriptRow::Kind::day &&
            std::any_of(messages.begin(), messages.end(),
                        [&](const Message &message) { return ended.contains(message.id); }))
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {ArrivingRole});
    }
}

void TranscriptModel::scheduleMidnight() {
    if (m_disposed)
        return;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(toEpochMillis(m_env.clock()), m_env.zone);
    // Midnight is taken in the zone of the chat's times, the same one the day rows are made with.
    const QDateTime next(now.date().addDays(1), QTime(0, 0), m_env.zone);
    // Aims a second past midnight, so that the clock has surely moved to the new day: at 23:59:30
    // the wait is 31000 ms. The upper limit of 86400000 fits an int. Waking too early on a longer
    // day does no harm, as the refresh arms the timer again.
    const qint64 wait = std::clamp<qint64>(now.msecsTo(next) + 1000, 1000, 24 * 3600 * 1000);
    m_midnight.start(int(wait));
}

void TranscriptModel::dispose() {
    // Set first, so that a call to rebuild() from here on does nothing. The rows stay as they are,
    // and delegates still alive can go on reading them.
    m_disposed = true;
    m_timeline.unfollow();
    m_selection.unfollow();
    m_midnight.stop();
    m_arrivalTimer.stop();
    m_paceTimer.stop();
    m_arrivals.clear();
}

} // namespace velmorix
