/*
 * Keeps the full-window pages as a list model, bottom page first, with one route object per row.
 * Both push overloads end in the first, which ties the route's closed signal to its removal, so
 * pop and a page's own close leave by the same path: close, closed, remove, then onClosed. Changes
 * are told twice, by the model's row signals for the views and then by countChanged for count and
 * firstVisible.
 */
#include "root_pages.h"

#include <QQmlComponent>

namespace velmorix {

RootPageRoute::RootPageRoute(QUrl source, QVariantMap properties, RootPageOptions options,
                             QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_properties(std::move(properties))
    , m_options(std::move(options)) {
}

void RootPageRoute::close(const QVariant &result) {
    if (m_closed)
        return;
    // Set before the signal goes out: a handler that calls close again returns at the check above,
    // so the page answers once.
    m_closed = true;
    Q_EMIT closed(result);
}

RootPages::RootPages() = default;

RootPages *RootPages::create(QQmlEngine *, QJSEngine *) {
    return new RootPages();
}

RootPages *RootPages::of(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    int typeId = qmlTypeId("Velmorix.Ui", 1, 0, "RootPages");
    if (typeId < 0) {
        // The module registers its types when first imported.
        QQmlComponent importer(engine);
        importer.setData("import Velmorix.Ui\nimport QtQml\nQtObject {}", QUrl());
        typeId = qmlTypeId("Velmorix.Ui", 1, 0, "RootPages");
    }
    // The id is still negative when the import did not register the module, and the caller gets
    // null.
    return typeId < 0 ? nullptr : engine->singletonInstance<RootPages *>(typeId);
}

RootPages *RootPages::of(const QObject *context) {
    // An object made in C++ below a QML one reaches the engine through it.
    for (const QObject *object = context; object; object = object->parent())
        if (QQmlEngine *engine = qmlEngine(object))
            return of(engine);
    return nullptr;
}

int RootPages::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RootPages::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count() || role != RouteRole)
        return {};
    return QVariant::fromValue(static_cast<QObject *>(m_routes.at(index.row()).data()));
}

QHash<int, QByteArray> RootPages::roleNames() const {
    return {{RouteRole, "route"}};
}

// Searches from the top down for the nearest opaque page. With rows opaque, see-through, opaque,
// see-through the answer is 2, so rows 2 and 3 are drawn; without an opaque page it is 0.
int RootPages::firstVisible() const {
    for (int i = count() - 1; i >= 0; --i) {
        if (m_routes.at(i) && m_routes.at(i)->opaque())
            return i;
    }
    return 0;
}

RootPageRoute *RootPages::top() const {
    return m_routes.isEmpty() ? nullptr : m_routes.constLast().data();
}

RootPageRoute *RootPages::push(QUrl source, QVariantMap properties, RootPageOptions options,
                               std::function<void(QVariant)> onClosed) {
    auto *route =
        new RootPageRoute(std::move(source), std::move(properties), std::move(options), this);
    // Connected before the row exists, since a view may build the page inside endInsertRows and
    // the page may close at once. The row goes before onClosed runs, so an answer that pushes the
    // next page finds this one already off the stack.
    connect(route, &RootPageRoute::closed, this,
            [this, route, onClosed = std::move(onClosed)](const QVariant &result) {
                remove(route);
                if (onClosed)
                    onClosed(result);
            });
    beginInsertRows({}, count(), count());
    m_routes.append(route);
    endInsertRows();
    Q_EMIT countChanged();
    return route;
}

RootPageRoute *RootPages::push(const QUrl &source, const QVariantMap &properties,
                               const QVariantMap &options) {
    RootPageOptions parsed;
    parsed.opaque = options.value(QStringLiteral("opaque"), true).toBool();
    if (const QVariant colour = options.value(QStringLiteral("barrierColor")); colour.isValid())
        parsed.barrierColor = colour.value<QColor>();
    parsed.barrierLabel = options.value(QStringLiteral("barrierLabel")).toString();
    parsed.barrierDismissible = options.value(QStringLiteral("barrierDismissible")).toBool();
    // A missing key falls back to the same value as in RootPageOptions, here 300.
    parsed.transitionMs = options.value(QStringLiteral("transitionMs"), 300).toInt();
    return push(source, properties, std::move(parsed));
}

bool RootPages::pop(const QVariant &result) {
    RootPageRoute *route = top();
    if (!route)
        return false;
    route->close(result);
    return true;
}

void RootPages::remove(RootPageRoute *route) {
    // Looked up by route, not taken from the top, because a page below others can close too.
    const auto row = m_routes.indexOf(route);
    if (row < 0)
        return;
    beginRemoveRows({}, int(row), int(row));
    m_routes.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    // The page's delegate is gone with the row; its answer may still be
    // running further up the stack.
    route->deleteLater();
}

} // namespace velmorix
