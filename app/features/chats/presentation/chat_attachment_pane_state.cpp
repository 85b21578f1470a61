/*
 * Backs an attachment pane together with its media tiles and file rows. The pane reads the store's
 * tab for the current category, and each store change passes through rebuild into the model, which
 * picks the gentlest row notification that fits. Tiles and rows look up their entry in the pane by
 * id and fetch its bytes in coroutines through the attachments scope. When a download reports the
 * file as gone, they tell the pane, which drops it from the store. A delegate can be destroyed
 * while its coroutine waits, so a QPointer to itself is checked before its members are touched
 * again.
 */
#include "chat_attachment_pane_state.h"

#include "core/ui/attachments_scope.h"
#include "core/ui/chat_row_view.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_saver.h"
#include "features/attachments/presentation/attachment_body_state.h"
#include "features/attachments/presentation/attachment_fetch.h"
#include "features/attachments/presentation/image_decoding.h"
#include "features/attachments/presentation/photo_viewer_state.h"
#include "features/attachments/presentation/video_player_screen_state.h"

#include <QDateTime>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

enum Role {
    IdRole = Qt::UserRole + 1,
    MessageIdRole,
    FileNameRole,
    MimeTypeRole,
    IsVideoRole,
    DurationRole,
    SubtitleRole,
};

} // namespace

// The whole number of 140 px columns is clamped: 500 px gives 3, 100 px gives 0 and so 2, 1400 px
// gives 10 and so 8. A negative width counts as 0.
int mediaColumns(double width) {
    return std::clamp(int(std::floor(std::max(width, 0.0) / 140)), 2, 8);
}

QString fileSubtitle(const ChatAttachmentEntry &entry, const QTimeZone &zone) {
    QStringList parts{readableByteSize(entry.byteSize)};
    if (entry.displayName && !entry.displayName->isEmpty())
        parts << *entry.displayName;
    // The stored moment is read as UTC and moved to the viewer's zone before the date is taken. At
    // UTC+3 a message sent on 4 March at 23:30 UTC is therefore dated 5 March.
    const QDate day =
        QDateTime::fromMSecsSinceEpoch(toEpochMillis(entry.messageCreatedAt), QTimeZone::utc())
            .toTimeZone(zone)
            .date();
    parts << ChatRowView::two(day.day()) + u'.' + ChatRowView::two(day.month()) + u'.' +
                 QString::number(day.year());
    return parts.join(u" · "_s);
}

// Entries are matched by attachmentId, and three cases are tried in order: the old ids are a
// prefix of the new ones, exactly one entry is missing, or neither. Only the last one resets the
// model, which costs the delegates their state.
void ChatAttachmentEntriesModel::apply(const std::vector<ChatAttachmentEntry> &entries) {
    const std::size_t common = std::min(entries.size(), m_entries.size());
    bool prefix = true;
    for (std::size_t i = 0; prefix && i < common; ++i)
        prefix = entries[i].attachmentId == m_entries[i].attachmentId;
    if (prefix && entries.size() >= m_entries.size()) {
        for (std::size_t i = 0; i < common; ++i)
            if (!(entries[i] == m_entries[i])) {
                // Same id but other contents: the row is replaced in place and announced alone.
                m_entries[i] = entries[i];
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        if (entries.size() > common) {
            // The last row is inclusive: growing from 50 to 80 entries inserts rows 50 to 79.
            beginInsertRows({}, int(common), int(entries.size()) - 1);
            m_entries.insert(m_entries.end(), entries.begin() + std::ptrdiff_t(common),
                             entries.end());
            endInsertRows();
        }
        return;
    }
    // One entry dropped: a removal keeps the other delegates and their state.
    if (entries.size() + 1 == m_entries.size()) {
        // The gap is the first row whose id differs. Going from a, b, c to a, c gives 1; losing
        // the last entry gives 2, as the walk runs to the end of the new list.
        std::size_t gap = 0;
        while (gap < entries.size() && entries[gap].attachmentId == m_entries[gap].attachmentId)
            ++gap;
        bool rest = true;
        // Past the gap each new entry must equal the old one a place further on, otherwise more
        // than a single removal happened and the reset below applies.
        for (std::size_t i = gap; rest && i < entries.size(); ++i)
            rest = entries[i].attachmentId == m_entries[i + 1].attachmentId;
        if (rest) {
            beginRemoveRows({}, int(gap), int(gap));
            m_entries.erase(m_entries.begin() + std::ptrdiff_t(gap));
            endRemoveRows();
            return;
        }
    }
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int ChatAttachmentEntriesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ChatAttachmentEntriesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const ChatAttachmentEntry &entry = m_entries[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return entry.attachmentId;
    case MessageIdRole:
        return entry.messageId;
    case Qt::DisplayRole:
    case FileNameRole:
        return entry.fileName;
    case MimeTypeRole:
        return entry.mimeType;
    case IsVideoRole:
        return entry.mimeType.startsWith(u"video/"_s);
    case DurationRole:
        return entry.readableDuration().value_or(QString());
    case SubtitleRole:
        return fileSubtitle(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatAttachmentEntriesModel::roleNames() const {
    return {{IdRole, "attachmentId"},   {MessageIdRole, "messageId"}, {FileNameRole, "fileName"},
            {MimeTypeRole, "mimeType"}, {IsVideoRole, "isVideo"},     {DurationRole, "duration"},
            {SubtitleRole, "subtitle"}};
}

ChatAttachmentPaneState::ChatAttachmentPaneState(QObject *parent)
    : QObject(parent) {
}

void ChatAttachmentPaneState::componentComplete() {
    m_complete = true;
    // Store and category are read when the timer fires, not when it is set, so a change in between
    // is respected and a store cleared meanwhile is skipped.
    QTimer::singleShot(0, this, [this] {
        if (m_store)
            fireAndForget(m_store->open(m_category), u"attachments open"_s);
    });
}

void ChatAttachmentPaneState::setStore(ChatAttachmentStore *store) {
    if (!m_store.rebind(store, [this](ChatAttachmentStore *next) {
            return connect(next, &ChatAttachmentStore::changed, this,
                           &ChatAttachmentPaneState::rebuild);
        }))
        return;
    if (store) {
        // Until the component is complete, opening is left to componentComplete, which avoids
        // asking twice for a store bound in QML.
        if (m_complete)
            QTimer::singleShot(0, this, [this] {
                if (m_store)
                    fireAndForget(m_store->open(m_category), u"attachments open"_s);
            });
    }
    rebuild();
}

QString ChatAttachmentPaneState::categoryName() const {
    return toWire(m_category);
}

// Any name other than "files" selects media, including an empty or unknown one.
void ChatAttachmentPaneState::setCategoryName(const QString &name) {
    const auto category =
        name == u"files" ? ChatAttachmentCategory::files : ChatAttachmentCategory::media;
    if (category == m_category)
        return;
    m_category = category;
    rebuild();
}

const CatalogueTab *ChatAttachmentPaneState::tab() const {
    // The pointer leads into the store, so callers fetch it anew each time and do not keep it.
    return m_store ? &m_store->tab(m_category) : nullptr;
}

QString ChatAttachmentPaneState::body() const {
    const CatalogueTab *t = tab();
    // A tab that was never asked counts as loading, so the empty text cannot show before a
    // request. Loading and errors take over the body only while there are no entries; with entries
    // the list stays and footer reports them.
    if (!t || !t->asked || (t->loading && t->items.empty()))
        return u"loading"_s;
    if (t->error && t->items.empty())
        return u"error"_s;
    if (t->isEmpty())
        return u"empty"_s;
    return u"list"_s;
}

QString ChatAttachmentPaneState::footer() const {
    const CatalogueTab *t = tab();
    if (!t || t->items.empty())
        return {};
    // The footer exists only below entries, and an error outranks a page being loaded.
    if (t->error)
        return u"error"_s;
    return t->loadingMore ? u"loading"_s : QString();
}

QString ChatAttachmentPaneState::errorText() const {
    const CatalogueTab *t = tab();
    return t && t->error ? *t->error : QString();
}

QString ChatAttachmentPaneState::emptyText() const {
    return m_category == ChatAttachmentCategory::media ? u"Здесь пока нет фотографий и видео"_s
                                                       : u"Здесь пока нет файлов"_s;
}

// Returns a copy, so a coroutine can keep using it across a wait while the store's list changes.
std::optional<ChatAttachmentEntry>
ChatAttachmentPaneState::entry(const QString &attachmentId) const {
    if (const CatalogueTab *t = tab())
        for (const ChatAttachmentEntry &entry : t->items)
            if (entry.attachmentId == attachmentId)
                return entry;
    return std::nullopt;
}

void ChatAttachmentPaneState::rebuild() {
    const CatalogueTab *t = tab();
    // Without a store an empty list is applied, which clears the rows of the previous one.
    m_entries.apply(t ? t->items : std::vector<ChatAttachmentEntry>{});
    Q_EMIT changed();
}

void ChatAttachmentPaneState::retry() {
    if (m_store)
        fireAndForget(m_store->retry(m_category), u"attachments retry"_s);
}

void ChatAttachmentPaneState::scrolled(double remaining) {
    if (m_store && remaining <= 600)
        fireAndForget(m_store->loadMore(m_category), u"attachments page"_s);
}

void ChatAttachmentPaneState::open(const QString &attachmentId) {
    const std::optional<ChatAttachmentEntry> found = entry(attachmentId);
    if (!found)
        return;
    // An entry that is neither video nor image opens nothing. The photo viewer gets the full
    // download address, not the preview.
    if (found->isVideo())
        showVideoPlayer(this, found->asAttachment());
    else if (found->isImage())
        showPhotoViewer(this, found->downloadUrl, found->fileName, std::nullopt);
}

// The entry is dropped in the store and not in the model, whose rows change only through rebuild.
void ChatAttachmentPaneState::gone(const QString &attachmentId) {
    if (m_store)
        m_store->drop(attachmentId);
}

void PaneMediaTileState::componentComplete() {
    // Fetching waits for completion because pane and attachmentId are set from QML by then. The
    // flag limits a tile to one fetch in its life, even if that fetch fails.
    if (m_started)
        return;
    m_started = true;
    fireAndForget(fetch(), u"media tile"_s);
}

QCoro::Task<void> PaneMediaTileState::fetch() {
    // The pointer lives in the coroutine's own frame, so it can still be read after the tile is
    // destroyed.
    QPointer<PaneMediaTileState> self(this);
    const std::optional<ChatAttachmentEntry> entry =
        m_pane ? m_pane->entry(m_attachmentId) : std::nullopt;
    QPointer<AttachmentsScope> scope = attachmentsScopeOf(this);
    const std::optional<QString> token = scope ? scope->token() : std::nullopt;
    // Without a scope or a session the tile keeps its plain surface.
    if (!entry || !scope || !token)
        co_return;
    // The preview is used only when it is ready and has an address; otherwise the tile downloads
    // the file itself.
    const QString url = entry->previewStatus == PreviewStatus::ready && entry->previewUrl
                            ? *entry->previewUrl
                            : entry->downloadUrl;
    QByteArray bytes;
    try {
        bytes = co_await fetchAttachmentBytes(scope, url, *token);
    } catch (const AttachmentDownloadException &e) {
        // The tile must be checked first, since m_pane and m_attachmentId are its members. Other
        // download errors leave the tile without an image.
        if (self && e.gone() && m_pane)
            m_pane->gone(m_attachmentId);
        co_return;
    }
    if (!self)
        co_return;
    // The image arrives through a callback, so the tile is checked once more before it is stored.
    decodeImage(std::move(bytes), this, [self](QImage image) {
        if (!self)
            return;
        self->m_image = std::move(image);
        Q_EMIT self->changed();
    });
}

bool PaneFileRowState::canSave() const {
    return attachmentsScopeOf(this) != nullptr;
}

void PaneFileRowState::save(double x, double y, double width, double height) {
    // A rectangle without a positive width and height is passed on as no anchor.
    std::optional<QRectF> anchor;
    if (width > 0 && height > 0)
        anchor = QRectF(x, y, width, height);
    fireAndForget(run(anchor), u"file row save"_s);
}

QCoro::Task<void> PaneFileRowState::run(std::optional<QRectF> anchor) {
    QPointer<PaneFileRowState> self(this);
    QPointer<AttachmentsScope> scope = attachmentsScopeOf(this);
    const std::optional<QString> token = scope ? scope->token() : std::nullopt;
    const std::optional<ChatAttachmentEntry> entry =
        m_pane ? m_pane->entry(m_attachmentId) : std::nullopt;
    // Every precondition is tested before m_saving is set, so leaving here cannot mark the row as
    // busy. A second click during a save also ends here.
    if (!scope || !token || m_saving || !entry || !scope->saver())
        co_return;
    m_saving = true;
    // The text of an earlier failure disappears as soon as a new attempt starts.
    m_error.clear();
    Q_EMIT changed();
    try {
        QByteArray bytes = co_await fetchAttachmentBytes(scope, entry->downloadUrl, *token);
        if (!self || !scope || !scope->saver())
            co_return;
        auto saving =
            scope->saver()->save(std::move(bytes), entry->fileName, anchor, entry->mimeType);
        co_await std::move(saving);
        if (!self)
            co_return;
        // The flag covers the download and the save together, so the row stays busy until the
        // saver has finished.
        m_saving = false;
        Q_EMIT changed();
    } catch (const AttachmentDownloadException &e) {
        if (!self)
            co_return;
        // The row's state is written before gone is called, because dropping the entry can remove
        // this very row.
        stopWith(e.message());
        if (e.gone() && m_pane)
            m_pane->gone(m_attachmentId);
    } catch (const AttachmentSaveException &) {
        if (self)
            stopWith(u"Не удалось сохранить файл"_s);
    } catch (...) {
        // Anything else must not leave the row spinning and disabled.
        detail::logDetachedFailure(u"file row save"_s, std::current_exception());
        if (self)
            stopWith(u"Не удалось сохранить файл"_s);
    }
}

// Flag and text change together before the single signal, so the view does not see a stopped row
// without its reason.
void PaneFileRowState::stopWith(const QString &text) {
    m_saving = false;
    m_error = text;
    Q_EMIT changed();
}

} // namespace velmorix
