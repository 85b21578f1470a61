/*
 * Tells the GIF store which country to search for and lets screens find that store through the
 * object tree. The country comes from the system locale at construction, when the store is
 * replaced and when the application object gets a locale change.
 */
#include "gif_scope.h"

#include "features/gifs/data/gif_store.h"

#include <QCoreApplication>
#include <QEvent>

using namespace Qt::StringLiterals;

namespace velmorix {

std::optional<QString> gifCountryOf(const QLocale &locale) {
    if (locale.territory() == QLocale::AnyTerritory)
        return std::nullopt;
    QString code = QLocale::territoryToCode(locale.territory());
    if (code.isEmpty())
        return std::nullopt;
    static const QHash<QString, QString> replaced{{u"BU"_s, u"MM"_s}, {u"DD"_s, u"DE"_s},
                                                  {u"FX"_s, u"FR"_s}, {u"TP"_s, u"TL"_s},
                                                  {u"YD"_s, u"YE"_s}, {u"ZR"_s, u"CD"_s}};
    // A code missing from the table answers itself: ZR becomes CD, while DE stays DE.
    return replaced.value(code, code);
}

GifScope::GifScope(GifStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store) {
    // The application sees locale changes; the scope listens for its life.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    tellWhereWeAre();
}

GifScope::~GifScope() = default;

void GifScope::setStore(GifStore *store) {
    if (store == m_store)
        return;
    m_store = store;
    tellWhereWeAre();
}

GifStore *GifScope::maybeOf(const QObject *context) {
    auto scopeIn = [](const QObject *object) -> GifScope * {
        if (auto *scope = qobject_cast<GifScope *>(const_cast<QObject *>(object)))
            return scope;
        // Direct children only, so a scope deep in an unrelated subtree is not taken for this one.
        return object->findChild<GifScope *>(QString(), Qt::FindDirectChildrenOnly);
    };
    for (const QObject *object = context; object; object = object->parent()) {
        // The nearest scope ends the walk even when its store is null; outer scopes are not asked.
        if (GifScope *scope = scopeIn(object))
            return scope->store();
        if (QQmlEngine *engine = qmlEngine(object))
            if (GifScope *scope = scopeIn(engine))
                return scope->store();
    }
    return nullptr;
}

bool GifScope::eventFilter(QObject *watched, QEvent *event) {
    // A filter on the application sees events meant for other objects as well, hence the check on
    // the receiver.
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
        tellWhereWeAre();
    return QObject::eventFilter(watched, event);
}

void GifScope::tellWhereWeAre() {
    if (!m_store)
        return;
    m_store->useAppLocale(gifCountryOf(QLocale::system()));
}

} // namespace velmorix
