/*
 * Turns the chats of an archive store into list rows and lets a chat be returned through a
 * function supplied from QML. Each store change runs rebuild, which makes all rows anew and leaves
 * the model to decide what to announce. A return marks its chat in m_returning, and settle takes
 * the mark away, either at once or when a watcher hears from the promise.
 */
#include "archive_screen_state.h"

#include "core/async.h"
#include "core/ui/chat_row_view.h"
#include "core/ui/toasts.h"
#include "features/chats/domain/chat_preview.h"

#include <QDateTime>
#include <QJSEngine>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString actionFailed = u"Не удалось выполнить действие"_s;

enum Role {
    IdRole = Qt::UserRole + 1,
    TitleRole,
    InitialsRole,
    ColourRole,
    PictureRole,
    HostNameRole,
    ExternalRole,
    TimeRole,
    PreviewRole,
    ReturningRole,
};

} // namespace

// Rows with the same ids in the same order are updated in place, so their delegates survive. Any
// other change of ids, even one added row, is a reset.
void ArchivedRowsModel::apply(std::vector<ArchivedRowData> rows) {
    bool sameOrder = rows.size() == m_rows.size();
    for (std::size_t i = 0; sameOrder && i < rows.size(); ++i)
        sameOrder = rows[i].id == m_rows[i].id;
    if (!sameOrder) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The comparison covers every field, so a new time label or returning flag alone is enough
        // to announce a row.
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = std::move(rows[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

int ArchivedRowsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ArchivedRowsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const ArchivedRowData &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.id;
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case InitialsRole:
        return row.initials;
    case ColourRole:
        return row.colour;
    case PictureRole:
        return row.pictureUrl;
    case HostNameRole:
        return row.hostName;
    case ExternalRole:
        return row.external;
    case TimeRole:
        return row.timeLabel;
    case PreviewRole:
        return row.preview;
    case ReturningRole:
        return row.returning;
    default:
        return {};
    }
}

QHash<int, QByteArray> ArchivedRowsModel::roleNames() const {
    return {{IdRole, "chatId"},          {TitleRole, "title"},        {InitialsRole, "initials"},
            {ColourRole, "colour"},      {PictureRole, "pictureUrl"}, {HostNameRole, "hostName"},
            {ExternalRole, "external"},  {TimeRole, "timeLabel"},     {PreviewRole, "preview"},
            {ReturningRole, "returning"}};
}

ArchiveScreenState::ArchiveScreenState(QObject *parent)
    : QObject(parent) {
}

void ArchiveScreenState::componentComplete() {
    // Set before the refresh is queued, so that setStore knows from here on that it must queue its
    // own.
    m_complete = true;
    // Every opening starts from the first page, after the first frame.
    QTimer::singleShot(0, this, &ArchiveScreenState::refresh);
}

void ArchiveScreenState::setStore(ArchivedChatsStore *store) {
    if (!m_store.rebind(store, [this](ArchivedChatsStore *next) {
            return connect(next, &ArchivedChatsStore::changed, this, &ArchiveScreenState::rebuild);
        }))
        return;
    // Before completion the first load is left to componentComplete, so a store bound in QML is
    // not refreshed twice.
    if (m_complete && store)
        QTimer::singleShot(0, this, &ArchiveScreenState::refresh);
    rebuild();
}

QString ArchiveScreenState::body() const {
    // Rows win over the phase: a reload or a failure with chats already present keeps the list on
    // screen. The idle phase counts as loading, so "empty" does not appear before a first load.
    const int count = m_store ? m_store->count() : 0;
    if (count > 0)
        return u"list"_s;
    if (!m_store || m_store->phase() == ArchivePhase::loading ||
        m_store->phase() == ArchivePhase::idle)
        return u"loading"_s;
    if (m_store->phase() == ArchivePhase::failed)
        return u"failed"_s;
    return u"empty"_s;
}

QString ArchiveScreenState::failureText() const {
    const QString error = m_store ? m_store->error().value_or(QString()) : QString();
    return error.isEmpty() ? u"Не удалось открыть архив"_s : error;
}

void ArchiveScreenState::rebuild() {
    std::vector<ArchivedRowData> rows;
    if (m_store) {
        // One reading of the clock serves all rows, so their time labels agree with each other.
        const QDateTime now = QDateTime::currentDateTime();
        for (const ChatListItem &item : m_store->items()) {
            const ChatRowItem rowItem{item.id(), item.title(), item.lastActivityAt()};
            ArchivedRowData row;
            row.id = item.id();
            row.title = item.title();
            row.initials = ChatRowView::initials(rowItem);
            row.colour = QColor::fromRgba(ChatRowView::avatarColor(rowItem));
            // A direct chat leaves pictureUrl empty and is therefore drawn with initials, even if
            // it has an avatar address.
            if (item.kind() != ChatKind::direct)
                row.pictureUrl = item.avatarUrl().value_or(QString());
            row.external = item.external();
            row.hostName = item.hostWorkspaceName().value_or(QString());
            row.timeLabel = ChatRowView::timeLabel(rowItem, now);
            row.preview = previewOf(item).value_or(u"Нет сообщений"_s);
            // The mark is read from the set because the rows are thrown away on every pass and
            // could not remember it.
            row.returning = m_returning.contains(row.id);
            rows.push_back(std::move(row));
        }
    }
    m_rows.apply(std::move(rows));
    Q_EMIT changed();
}

void ArchiveScreenState::refresh() {
    if (m_store)
        fireAndForget(m_store->refresh(), u"archive refresh"_s);
}

void ArchiveScreenState::scrolled(double remaining) {
    // Overscroll can report a negative distance, which counts as 0: -30 asks for a page, 250 does
    // not. The cursor and busy checks hold back requests at the end of the list or while the store
    // is working.
    if (m_store && m_store->nextCursor() && !m_store->busy() && std::max(remaining, 0.0) < 200)
        fireAndForget(m_store->loadMore(), u"archive page"_s);
}

void ArchiveScreenState::unarchive(const QString &chatId) {
    if (m_returning.contains(chatId))
        return;
    // Marked before the action runs, so the row shows it at once and a repeated call for the same
    // chat is turned away above.
    m_returning.insert(chatId);
    rebuild();
    if (!m_unarchive.isCallable()) {
        settle(chatId, {}, false);
        return;
    }
    const QJSValue result = m_unarchive.call({chatId});
    // A JavaScript Error comes back from call as a value, not as a C++ exception, so it has to be
    // tested for here.
    if (result.isError()) {
        settle(chatId, result, true);
        return;
    }
    // Anything with a callable "then" is treated as a promise. Its chat stays marked until the
    // watcher is called.
    if (result.isObject() && result.property(u"then"_s).isCallable()) {
        QJSEngine *engine = qjsEngine(this);
        if (!engine) {
            settle(chatId, {}, false);
            return;
        }
        auto *watcher = new ArchiveReturnWatcher(this, chatId);
        // The garbage collector must not delete the watcher: it ends through deleteLater or
        // together with the screen, its parent.
        QJSEngine::setObjectOwnership(watcher, QJSEngine::CppOwnership);
        const QJSValue handle = engine->newQObject(watcher);
        QJSValue then = result.property(u"then"_s);
        // "then" needs the promise itself as its "this", hence callWithInstance and not a plain
        // call.
        then.callWithInstance(result,
                              {handle.property(u"resolved"_s), handle.property(u"rejected"_s)});
        return;
    }
    settle(chatId, result, false);
}

// A throw shows the fixed text whatever the reason was, a string answer is shown trimmed, and any
// other answer, such as undefined, ends silently. The mark goes before rebuild so that the row is
// redrawn without it.
void ArchiveScreenState::settle(const QString &chatId, const QJSValue &result, bool threw) {
    m_returning.remove(chatId);
    rebuild();
    QString message;
    if (threw)
        message = actionFailed;
    else if (result.isString())
        message = result.toString().trimmed();
    if (message.isEmpty())
        return;
    showToast(this, message, std::nullopt, {}, AppToastTone::Failure);
    Q_EMIT failureShown(message);
}

void ArchiveReturnWatcher::resolved(const QJSValue &result) {
    if (m_screen)
        m_screen->settle(m_chatId, result, false);
    // Deletion is deferred because this runs inside a call on the watcher itself.
    deleteLater();
}

void ArchiveReturnWatcher::rejected(const QJSValue &reason) {
    if (m_screen)
        m_screen->settle(m_chatId, reason, true);
    deleteLater();
}

} // namespace velmorix
