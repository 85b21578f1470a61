#include "accessible_item.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QPointer>

namespace velmorix {
namespace {

// Set while the factory asks Qt for the node it wraps, so that the nested
// query reaches Qt Quick's factory instead of this one again. Qt asks for
// accessible nodes on the GUI thread only.
bool askingQt = false;

// Qt Quick's node for the item, with the disabled state it leaves out.
class DisabledStateNode final : public QAccessibleInterface {
public:
    DisabledStateNode(AccessibleItem *item, QAccessibleInterface *qt)
        : m_item(item)
        , m_qt(qt) {}

    bool isValid() const override { return m_item && m_qt->isValid(); }
    QObject *object() const override { return m_item; }
    QWindow *window() const override { return m_qt->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        return m_qt->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_qt->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_qt->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_qt->parent(); }
    QAccessibleInterface *child(int index) const override { return m_qt->child(index); }
    int childCount() const override { return m_qt->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return m_qt->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return m_qt->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { m_qt->setText(t, text); }
    QRect rect() const override { return m_qt->rect(); }
    QAccessible::Role role() const override { return m_qt->role(); }
    QAccessible::State state() const override {
        QAccessible::State state = m_qt->state();
        if (m_item && !m_item->isEnabled())
            state.disabled = true;
        return state;
    }
    QColor foregroundColor() const override { return m_qt->foregroundColor(); }
    QColor backgroundColor() const override { return m_qt->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override {
        return m_qt->interface_cast(type);
    }

private:
    QPointer<AccessibleItem> m_item;
    // Qt's node stays in Qt's cache, which owns it; it goes with the item.
    QAccessibleInterface *m_qt;
};

QAccessibleInterface *disabledStateFactory(const QString &, QObject *object) {
    auto *item = qobject_cast<AccessibleItem *>(object);
    if (!item || askingQt)
        return nullptr;
    askingQt = true;
    QAccessibleInterface *qt = QAccessible::queryAccessibleInterface(item);
    askingQt = false;
    if (!qt)
        return nullptr;
    // The cache now maps the item to the wrapper; Qt's node would otherwise
    // stay behind in it when the item goes. Heard only while the application
    // (and so the cache) is there.
    const QAccessible::Id qtId = QAccessible::uniqueId(qt);
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(item, &QObject::destroyed, app,
                         [qtId] { QAccessible::deleteAccessibleInterface(qtId); });
    return new DisabledStateNode(item, qt);
}

} // namespace

AccessibleItem::AccessibleItem(QQuickItem *parent)
    : QQuickItem(parent) {
    // Factories installed later are asked first: this one must come after Qt
    // Quick's, which is in place once any Qt Quick type has been made.
    static const bool installed = [] {
        QAccessible::installFactory(disabledStateFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleItem::itemChange(ItemChange change, const ItemChangeData &data) {
    QQuickItem::itemChange(change, data);
    if (change != ItemEnabledHasChanged || !QAccessible::isActive())
        return;
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace velmorix
