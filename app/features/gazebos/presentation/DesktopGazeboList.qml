import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The list of rooms on desktop: its own scroll position and the themed
// scrollbar, which starts below the navigation bar.
ListView {
    id: list
    property real barExtent: 0

    clip: true
    spacing: 12
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: AppScrollbar {
        objectName: "gazebo-list-scrollbar"
        topPadding: list.topMargin
    }
}
