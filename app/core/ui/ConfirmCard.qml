import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// The body of a destructive confirmation: one sentence, "Отмена" and a
// filled button in the danger colour. `answered(bool)` once.
ColumnLayout {
    id: card
    property string text
    property string cancelLabel: "Отмена"
    property string confirmLabel
    property string cancelKey: "confirm-cancel"
    property string confirmKey: "confirm-accept"
    // False for a plain choice (two text buttons, the confirm one in danger).
    property bool filledConfirm: true
    signal answered(bool yes)

    spacing: 20
    Text {
        objectName: "confirm-text"
        Layout.fillWidth: true
        text: card.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.colors.textSecondary
        font.pixelSize: 14
        lineHeight: 1.3
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        FlatButton {
            objectName: card.cancelKey
            label: card.cancelLabel
            implicitHeight: 40
            backgroundColor: Theme.colors.controlFill
            foregroundColor: Theme.colors.textPrimary
            onPressedAction: card.answered(false)
        }
        FlatButton {
            objectName: card.confirmKey
            label: card.confirmLabel
            implicitHeight: 40
            backgroundColor: card.filledConfirm ? Theme.colors.danger : Theme.colors.controlFill
            foregroundColor: card.filledConfirm ? "white" : Theme.colors.danger
            onPressedAction: card.answered(true)
        }
    }
}
