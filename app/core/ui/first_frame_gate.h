#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmorix {

// `passed` turns true once the item's window has shown a frame: what the
// first frame does not need waits for it, so the window shows sooner.
class FirstFrameGate : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool passed READ passed NOTIFY passedChanged)
public:
    explicit FirstFrameGate(QQuickItem *parent = nullptr);

    [[nodiscard]] bool passed() const { return m_passed; }

Q_SIGNALS:
    void passedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void watch(QQuickWindow *window);
    void pass();

    QMetaObject::Connection m_swapped;
    bool m_passed = false;
};

} // namespace velmorix
