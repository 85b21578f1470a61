/*
 * Follows the desktop's colour scheme through the settings portal on D-Bus. The constructor
 * subscribes to the change signal and then sends one asynchronous Read; both answers end in
 * apply(), which unwraps the value, maps it and emits changed() when the result differs. Until the
 * first answer arrives, and whenever the bus or portal is absent, the preference stays none.
 */
#include "system_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearanceNamespace = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;

// Read answers a variant inside a variant; ReadOne and the change signal one
// level less. Unwrap whatever arrives.
QVariant unwrap(QVariant value) {
    // A Read answer holding variant(variant(1)) takes two passes to reach 1. The limit of four
    // bounds the loop; anything nested deeper stays wrapped, fails the number conversion in
    // apply() and counts as no preference.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                        value.typeId() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

PortalAppearance::PortalAppearance(QObject *parent, const QString &busAddress)
    : SystemAppearance(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!busAddress.isEmpty()) {
        // Connection names are shared by the whole process, and connecting under a name already in
        // use returns the existing connection. The random suffix gives each instance its own.
        m_connectionName = u"velmorix-appearance-"_s + QUuid::createUuid().toString(QUuid::Id128);
        bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    }
    if (!bus.isConnected())
        return;
    // The slot's argument type is looked up by name, which is only known
    // once the type is registered.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the Read is sent, so a change made between the two is not missed.
    bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    call << appearanceNamespace << colorSchemeKey;
    // The call does not block, so constructing the object never waits for the portal. Parent and
    // context are both `this`, so no callback runs after destruction.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // No portal, or no such setting: the desktop stays unknown.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        apply(reply.arguments().constFirst());
    });
}

PortalAppearance::~PortalAppearance() {
    // Closes the private connection alone. The shared session bus leaves the name empty and stays
    // open for its other users.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

std::optional<bool> PortalAppearance::fromColorScheme(uint value) {
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

void PortalAppearance::onSettingChanged(const QString &nameSpace, const QString &key,
                                        const QDBusVariant &value) {
    // The portal sends this signal for other settings too, so both namespace and key must match.
    if (nameSpace != appearanceNamespace || key != colorSchemeKey)
        return;
    apply(value.variant());
}

void PortalAppearance::apply(const QVariant &value) {
    const QVariant inner = unwrap(value);
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    // A value that is no number becomes none, and so clears an earlier preference instead of
    // keeping it.
    const std::optional<bool> next = ok ? fromColorScheme(scheme) : std::nullopt;
    // None and light are different here: going from 0 to 2 emits changed(), although
    // ThemeController treats both as light and filters the repeat itself.
    if (next == m_prefersDark)
        return;
    m_prefersDark = next;
    Q_EMIT changed();
}

} // namespace velmorix
