#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariant>

namespace velmorix {

// What the attach button's menu asks: which kind of attachment to add. It
// only asks; the composer acts on the answer.
class AttachmentMenuState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // True where every kind of file comes through the desktop file picker.
    Q_PROPERTY(bool desktopPicker READ desktopPicker WRITE setDesktopPicker NOTIFY changed)
    // [{choice, glyph, label}] of the desktop menu, in order.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
public:
    enum Choice { Media, Document, Snippet, Camera };
    Q_ENUM(Choice)

    explicit AttachmentMenuState(QObject *parent = nullptr);

    [[nodiscard]] bool desktopPicker() const { return m_desktopPicker; }
    void setDesktopPicker(bool desktopPicker);
    [[nodiscard]] QVariantList entries() const;
    // The rows of the touch sheet, for devices with a soft keyboard.
    [[nodiscard]] static QVariantList sheetEntries();

    // The menu opened: nothing chosen yet.
    Q_INVOKABLE void begin();
    // An entry was picked; the answer follows when the menu has closed.
    Q_INVOKABLE void choose(int choice);
    // The menu closed: answers the recorded choice, or none.
    Q_INVOKABLE void finish();

Q_SIGNALS:
    void changed();
    // A Choice, or an invalid value when the menu was dismissed.
    void answered(const QVariant &choice);

private:
    bool m_desktopPicker = true;
    QVariant m_choice;
    bool m_open = false;
};

} // namespace velmorix
