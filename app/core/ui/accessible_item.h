#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmorix {

// An item whose accessible node is announced as disabled while the item is
// not enabled. Qt Quick's own node leaves that state out, so a control that
// only looks dimmed would still read as usable to a screen reader. Everything
// else about the node (role, name, actions, place in the tree) stays Qt's,
// set through the attached `Accessible` properties as usual.
class AccessibleItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit AccessibleItem(QQuickItem *parent = nullptr);

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
};

} // namespace velmorix
