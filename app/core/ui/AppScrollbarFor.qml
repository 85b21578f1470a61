import QtQuick
import QtQuick.Controls.Basic

// The vertical AppScrollbar that AppScrollbarOnDemand makes for `flickable`.
AppScrollbar {
    required property Flickable flickable
    visible: flickable.contentHeight > flickable.height
    Component.onCompleted: flickable.ScrollBar.vertical = this
}
