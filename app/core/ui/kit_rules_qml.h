#pragma once

#include "presence_dot.h"
#include "swipe_back_motion.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSizeF>
#include <QVariantMap>

namespace velmorix {

// Identity colours and initials for QML.
class IdentityQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Identity)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QColor color(const QString &id);
    Q_INVOKABLE static QString initials(const QString &name);
};

// Presentation values of a chat list row.
class ChatRowViewQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ChatRowView)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QColor avatarColor(const QString &chatId);
    Q_INVOKABLE static QString initials(const QString &title);
    // Last activity as UTC milliseconds since the epoch, against the clock now.
    Q_INVOKABLE static QString timeLabel(double lastActivityMs);
};

class MediaSizeQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MediaSize)
    QML_SINGLETON
public:
    using QObject::QObject;
    // A width or height of 0 or less counts as unknown.
    Q_INVOKABLE static QSizeF messageMediaSize(double width, double height, double maxWidth,
                                               double maxHeight, double fallbackAspect);
    Q_INVOKABLE static double maxWidthOn(double windowWidth);
    Q_INVOKABLE static double maxHeightOn(double windowWidth);
    Q_INVOKABLE static double markBaselineFor(double scaledSize);
    Q_INVOKABLE static double markPillHeightFor(double scaledSize);
};

// Presence values for QML: Presence.Away and so on, and the dot they give.
class PresenceQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Presence)
    QML_SINGLETON
public:
    enum Status {
        None = -1,
        Online = int(PresenceStatus::online),
        Away = int(PresenceStatus::away),
        Busy = int(PresenceStatus::busy),
        Offline = int(PresenceStatus::offline),
        Unknown = int(PresenceStatus::unknown)
    };
    Q_ENUM(Status)
    using QObject::QObject;
    // {shown, colorSlot, label}
    Q_INVOKABLE static QVariantMap dot(int presence, bool online, bool showOffline);
};

class MenuGeometryQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MenuGeometry)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QPointF desktopActionAnchor(QPointF position, int itemCount,
                                                   double leadingHeight, bool above);
    Q_INVOKABLE static QPointF popupOrigin(QPointF position, QSizeF menu, QSizeF overlay);
    Q_INVOKABLE static double paneSheetWidth(double paneWidth);
};

// Dialogs of a screen shown inside a DetailPane open over that pane only.
class PaneModals : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum Placement { Centre, Bottom };
    Q_ENUM(Placement)
    using QObject::QObject;

    // The DetailPane that holds `context`, or null.
    Q_INVOKABLE static QQuickItem *paneOf(QQuickItem *context);
    Q_INVOKABLE static bool inPane(QQuickItem *context) { return paneOf(context) != nullptr; }

    // Outside a pane: answers fallback() and opens nothing. Inside: opens
    // `builder` over the pane and answers the modal; `onClosed(value)` gets
    // the value it was closed with (undefined after a tap on the scrim).
    Q_INVOKABLE QJSValue show(QQuickItem *context, QQmlComponent *builder, QJSValue fallback,
                              int placement = Centre, QJSValue onClosed = QJSValue());
};

struct SwipeBackMotionForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::SwipeBackMotion)
    QML_NAMED_ELEMENT(SwipeBackMotion)
};

struct SwipeBackControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::SwipeBackController)
    QML_NAMED_ELEMENT(SwipeBackController)
};

} // namespace velmorix
