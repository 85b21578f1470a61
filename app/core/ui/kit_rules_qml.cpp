/*
 * Offers colour, text, size, presence and menu rules to QML, mostly by converting arguments and
 * passing the call on. PaneModals::show() does more: it finds the pane around an item, creates a
 * modal host in that item's window and returns the created object to the script. Without a pane or
 * a window it calls the script's fallback instead.
 */
#include "kit_rules_qml.h"

#include "chat_row_view.h"
#include "core/checked_number.h"
#include "identity_color.h"
#include "media_size_rules.h"
#include "menu_geometry.h"

#include <QQmlComponent>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace velmorix {

QColor IdentityQml::color(const QString &id) {
    return QColor::fromRgba(identityColor(id));
}

QString IdentityQml::initials(const QString &name) {
    return initialsOf(name);
}

QColor ChatRowViewQml::avatarColor(const QString &chatId) {
    // The colour depends on the id alone, so the title and time can stay empty.
    return QColor::fromRgba(ChatRowView::avatarColor({chatId, {}, {}}));
}

QString ChatRowViewQml::initials(const QString &title) {
    return ChatRowView::initials({{}, title, {}});
}

QString ChatRowViewQml::timeLabel(double lastActivityMs) {
    // NaN (an undefined time in QML) or a double beyond int64 reads as 0.
    const ChatRowItem item{{}, {}, fromEpochMillis(checkedTruncate(lastActivityMs).value_or(0))};
    return ChatRowView::timeLabel(item, QDateTime::currentDateTime());
}

QSizeF MediaSizeQml::messageMediaSize(double width, double height, double maxWidth,
                                      double maxHeight, double fallbackAspect) {
    // Zero, negative and NaN sizes all fail v > 0 and are passed on as unknown; 0 by 300 hands
    // over only the height.
    const auto known = [](double v) { return v > 0 ? std::optional<double>(v) : std::nullopt; };
    // The qualified name is needed to reach the free function, since plain lookup would stop at
    // this method.
    return velmorix::messageMediaSize(known(width), known(height), maxWidth, maxHeight,
                                      fallbackAspect);
}

double MediaSizeQml::maxWidthOn(double windowWidth) {
    return messageMediaMaxWidthOn(windowWidth);
}

double MediaSizeQml::maxHeightOn(double windowWidth) {
    return messageMediaMaxHeightOn(windowWidth);
}

double MediaSizeQml::markBaselineFor(double scaledSize) {
    return MarkMetrics::baselineFor(scaledSize);
}

double MediaSizeQml::markPillHeightFor(double scaledSize) {
    return MarkMetrics::pillHeightFor(scaledSize);
}

QVariantMap PresenceQml::dot(int presence, bool online, bool showOffline) {
    std::optional<PresenceStatus> status;
    // A number outside this range leaves the status absent instead of being cast to an enumerator
    // that does not exist.
    if (presence >= int(PresenceStatus::busy) && presence <= int(PresenceStatus::unknown))
        status = PresenceStatus(presence);
    const PresenceDot d = presenceDotFor(status, online, showOffline);
    return {{u"shown"_s, d.shown}, {u"colorSlot"_s, d.colorSlot}, {u"label"_s, d.label}};
}

QPointF MenuGeometryQml::desktopActionAnchor(QPointF position, int itemCount, double leadingHeight,
                                             bool above) {
    return DesktopActionMenuGeometry::anchor(position, itemCount, leadingHeight, above);
}

QPointF MenuGeometryQml::popupOrigin(QPointF position, QSizeF menu, QSizeF overlay) {
    return velmorix::popupOrigin(position, menu, overlay);
}

double MenuGeometryQml::paneSheetWidth(double paneWidth) {
    return PaneModalGeometry::sheetWidthIn(paneWidth);
}

// The search starts at the context itself. An item without the marker property yields an invalid
// variant, which reads as false, so the walk goes on.
QQuickItem *PaneModals::paneOf(QQuickItem *context) {
    for (QQuickItem *item = context; item; item = item->parentItem())
        if (item->property("detailPaneMarker").toBool())
            return item;
    return nullptr;
}

QJSValue PaneModals::show(QQuickItem *context, QQmlComponent *builder, QJSValue fallback,
                          int placement, QJSValue onClosed) {
    QQuickItem *pane = paneOf(context);
    // The fallback covers only a missing pane or window; the failures further down return
    // undefined without calling it.
    if (!pane || !context->window())
        return fallback.isCallable() ? fallback.call() : QJSValue();
    QQmlEngine *engine = qmlEngine(context);
    if (!engine)
        return {};
    QQmlComponent host(engine, QUrl(u"qrc:/Velmorix/Ui/PaneModalHost.qml"_s));
    // The host is created right away, so a component that is still loading counts as unavailable
    // too.
    if (!host.isReady()) {
        qWarning("[ui] pane modal unavailable: %s", qPrintable(host.errorString()));
        return {};
    }
    QQuickItem *overlay = context->window()->contentItem();
    // Initial properties are in place before the host's completion handlers run. Their names have
    // to match those declared in PaneModalHost.qml.
    QObject *modal =
        host.createWithInitialProperties({{u"pane"_s, QVariant::fromValue(pane)},
                                          {u"placement"_s, placement},
                                          {u"content"_s, QVariant::fromValue(builder)},
                                          {u"closedCallback"_s, QVariant::fromValue(onClosed)}},
                                         qmlContext(context));
    auto *item = qobject_cast<QQuickItem *>(modal);
    if (!item) {
        qWarning("[ui] pane modal failed: %s", qPrintable(host.errorString()));
        // A root object that is not an item would otherwise have no owner; for a null pointer the
        // delete does nothing.
        delete modal;
        return {};
    }
    // The QObject parent keeps ownership on the C++ side. Without one, newQObject() below would
    // leave the modal to the script's garbage collector, which could destroy it while it is open.
    // setParentItem() is needed as well, because it is what places the modal in the scene.
    item->setParent(overlay);
    // done() is declared in QML and has no C++ member pointer, hence the string-based connect.
    // deleteLater() lets the handlers of the signal finish before the item goes.
    connect(item, SIGNAL(done()), item, SLOT(deleteLater()));
    item->setParentItem(overlay);
    // Escape must reach the modal even when a field beneath (the composer)
    // held the keyboard; content that took the keyboard itself keeps it.
    QQuickItem *focused = context->window()->activeFocusItem();
    if (!focused || !item->isAncestorOf(focused)) {
        // Handed over before the focus moves; it may be null when no item held the focus.
        item->setProperty("returnFocusTo", QVariant::fromValue(focused));
        item->forceActiveFocus(Qt::PopupFocusReason);
    }
    return engine->newQObject(item);
}

} // namespace velmorix
