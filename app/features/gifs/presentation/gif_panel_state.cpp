/*
 * Turns a GIF store's items into rows of tiles for a lazy QML list, and into the body state and
 * texts around it. The bound store's change signal runs refresh, which copies the items, repacks
 * the rows when the list differs and emits changed, so that bindings read the getters again. Those
 * getters derive their answers from the store and the copied items. Opening, retrying and loading
 * more start as detached tasks whose results come back through the same signal.
 */
#include "gif_panel_state.h"

#include "core/async.h"
#include "gif_scope.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

int GifRowModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant GifRowModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const GifRows::Row &row = m_rows.at(index.row());
    if (role == HeightRole)
        return row.height;
    if (role != TilesRole)
        return {};
    QVariantList tiles;
    for (int i = row.first; i < row.first + row.count; ++i) {
        const GifItem &item = m_items.at(i);
        // An item without a height counts as square. A 200 by 100 item has aspect 2, so in a row
        // 90 high its tile is 180 wide.
        const double aspect = item.height > 0 ? double(item.width) / double(item.height) : 1;
        // The index is the place in the whole item list, not in the row, because pick looks the
        // item up by it.
        tiles.append(QVariantMap{{u"index"_s, i},
                                 {u"assetId"_s, item.assetId},
                                 {u"previewUrl"_s, item.previewUrl},
                                 {u"spokenName"_s, item.spokenName()},
                                 {u"width"_s, aspect * row.height}});
    }
    return tiles;
}

QHash<int, QByteArray> GifRowModel::roleNames() const {
    return {{HeightRole, "rowHeight"}, {TilesRole, "tiles"}};
}

void GifRowModel::rebuild(const QList<GifItem> &items, double listWidth) {
    QList<QSizeF> sizes;
    sizes.reserve(items.size());
    for (const GifItem &item : items)
        sizes.append(QSizeF(double(item.width), double(item.height)));
    // Rows hold positions into m_items, so both change inside one reset; a view reading between
    // them could index past the items.
    beginResetModel();
    m_items = items;
    // Before the list has a width there is nothing to pack against, and the model stays empty.
    m_rows = listWidth > 0 ? GifRows::pack(sizes, listWidth) : QList<GifRows::Row>();
    endResetModel();
}

GifPanelState::GifPanelState(QObject *parent)
    : QObject(parent)
    , m_rows(new GifRowModel(this)) {
}

GifPanelState::~GifPanelState() = default;

void GifPanelState::setStore(GifStore *store) {
    if (!m_store.rebind(store, [this](GifStore *next) {
            return connect(next, &GifStore::changed, this, &GifPanelState::refresh);
        }))
        return;
    refresh();
}

void GifPanelState::setListWidth(double width) {
    // Writing the same width again ends here, without a repack or a signal.
    if (width == m_listWidth)
        return;
    m_listWidth = width;
    m_rows->rebuild(m_items, m_listWidth);
    Q_EMIT changed();
}

void GifPanelState::componentComplete() {
    m_complete = true;
    // A store already set wins; the scope is searched only when there is none.
    if (!m_store)
        setStore(GifScope::maybeOf(this));
    // After the first frame, as the panel is on screen.
    QPointer<GifPanelState> self(this);
    // The store is read when the turn runs, so one replaced in the meantime is not opened by
    // mistake. The m_opened flag keeps this to one open per panel.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_store || self->m_opened)
            return;
        self->m_opened = true;
        fireAndForget(self->m_store->open(), u"[gif] open"_s);
    });
}

void GifPanelState::refresh() {
    QList<GifItem> items = m_store ? m_store->items() : QList<GifItem>();
    // A rebuild resets the view, so an equal list leaves the model alone. The signal below still
    // goes out, since the phase, failure or query may have changed with the items the same.
    if (items != m_items) {
        m_items = std::move(items);
        m_rows->rebuild(m_items, m_listWidth);
    }
    Q_EMIT changed();
}

GifPanelState::Body GifPanelState::body() const {
    if (!m_store)
        return Loading;
    // A failure takes the panel only while there is nothing to show; when loading a further page
    // fails, the grid stays.
    if (m_store->failure() && m_items.isEmpty())
        return Failure;
    if (!m_items.isEmpty())
        return Grid;
    // No items means Empty only once the store is ready; before that the answer may still come.
    return m_store->phase() != GifPhase::ready ? Loading : Empty;
}

QString GifPanelState::failureTextOf(GifFailure failure) {
    switch (failure) {
    case GifFailure::offline:
        return u"Нет соединения"_s;
    case GifFailure::session:
        return u"Сессия устарела. Обновляем"_s;
    case GifFailure::query:
        return u"Такой запрос не подходит"_s;
    case GifFailure::rateLimited:
        return u"Слишком часто. Подождите немного"_s;
    case GifFailure::providerSlow:
        return u"KLIPY отвечает слишком долго"_s;
    case GifFailure::providerConfused:
        return u"KLIPY ответил непонятным"_s;
    case GifFailure::staleCursor:
    case GifFailure::provider:
        break;
    }
    return u"KLIPY сейчас не отвечает"_s;
}

QString GifPanelState::failureText() const {
    const auto failure = m_store ? m_store->failure() : std::nullopt;
    return failure ? failureTextOf(*failure) : QString();
}

bool GifPanelState::canRetry() const {
    const auto failure = m_store ? m_store->failure() : std::nullopt;
    // A refused query offers no retry: the way on is to edit the text, which goes through search.
    return failure && *failure != GifFailure::query;
}

QString GifPanelState::emptyText() const {
    return m_store && m_store->isSearching() ? u"Ничего не нашлось"_s : u"Пока пусто"_s;
}

QString GifPanelState::creditLabel() const {
    return m_items.isEmpty() ? QString() : m_items.first().label;
}

void GifPanelState::search(const QString &text) {
    // Text equal to the store's query starts no new search, for instance when the field is filled
    // from that query.
    if (m_store && text != m_store->query())
        m_store->searchFor(text);
}

void GifPanelState::retry() {
    if (m_store)
        fireAndForget(m_store->retry(), u"[gif] retry"_s);
}

void GifPanelState::scrolled(double remaining) {
    // With a distance of 320, 400 pixels left does nothing and 300 asks for more.
    if (m_store && remaining <= loadMoreDistance)
        fireAndForget(m_store->loadMore(), u"[gif] more"_s);
}

void GifPanelState::pick(int index) {
    // An index outside the list does not use up the one pick. The flag is set before the signal,
    // so a second tap handled during it is ignored too.
    if (m_picked || index < 0 || index >= m_items.size())
        return;
    m_picked = true;
    Q_EMIT picked(QVariant::fromValue(m_items.at(index)));
}

} // namespace velmorix
