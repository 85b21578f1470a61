/*
 * Declares a QML object with two inputs, a store and a gazebo id, and one derived list. Setting
 * either input recomputes the list, so QML may assign them in any order. The list is cached
 * between refreshes, so reading the property does not query the store.
 */
#pragma once

#include "core/ui/store_binding.h"
#include "features/gazebos/data/gazebo_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

Q_MOC_INCLUDE("features/gazebos/data/gazebo_store.h")

namespace velmorix {

// Who sits in one gazebo, for QML, following the store:
// `GazeboActivity { store: …; gazeboId: … }`.
class GazeboActivity : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString gazeboId READ gazeboId WRITE setGazeboId NOTIFY gazeboIdChanged)
    // [{userId, name, initials}] in the store's order.
    Q_PROPERTY(QVariantList participants READ participants NOTIFY changed)
public:
    using QObject::QObject;

    [[nodiscard]] GazeboStore *store() const { return m_store; }
    void setStore(GazeboStore *store);
    [[nodiscard]] QString gazeboId() const { return m_gazeboId; }
    void setGazeboId(const QString &id);
    [[nodiscard]] QVariantList participants() const { return m_participants; }

    // Uses no state of an instance, so C++ code can build the same list for a store it has at hand
    // without a GazeboActivity object.
    [[nodiscard]] static QVariantList participantsOf(const GazeboStore &store,
                                                     const QString &gazeboId);

Q_SIGNALS:
    void storeChanged();
    void gazeboIdChanged();
    void changed();

private:
    void refresh();

    StoreBinding<GazeboStore> m_store;
    QString m_gazeboId;
    // The last announced list; refresh compares against it to decide whether to emit changed.
    QVariantList m_participants;
};

} // namespace velmorix
