import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The detail area while a direct chat with a person is being made: the
// person's name over the chat pattern, nothing to press.
Item {
    id: pane
    // The display name, else the e-mail, else "Контакт".
    property string title

    objectName: "opening-direct-pane"

    PatternBackground {
        anchors.fill: parent
    }
    AppNavBar {
        objectName: "opening-direct-title"
        width: parent.width
        title: pane.title
        centeredTitle: true
    }
}
