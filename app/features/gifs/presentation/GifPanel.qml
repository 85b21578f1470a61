import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments
import Velmorix.Gifs

// The GIF panel: search, the justified grid and its states. `picked(item)`
// answers once.
Item {
    id: panel
    property GifStore store
    readonly property alias state: panelState
    signal picked(var item)

    GifPanelState {
        id: panelState
        store: panel.store
        listWidth: grid.width
        onPicked: item => panel.picked(item)
    }

    TextFieldControl {
        id: search
        objectName: "gif-search"
        x: 8
        y: 8
        width: parent.width - 16
        hint: "Search KLIPY"
        text: panelState.query
        onTextChanged: panelState.search(text)
    }
    AppIconAction {
        objectName: "gif-search-clear"
        visible: search.text !== ""
        anchors.right: search.right
        anchors.verticalCenter: search.verticalCenter
        size: 32
        iconCodePoint: 57778
        tooltip: "Очистить поиск"
        onPressedAction: search.text = ""
    }

    Item {
        id: body
        anchors.top: search.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ListView {
            id: grid
            objectName: "gif-grid"
            anchors.fill: parent
            visible: panelState.body === GifPanelState.Grid
            clip: true
            leftMargin: 2
            rightMargin: 2
            model: panelState.rows
            onContentYChanged: panelState.scrolled(contentHeight - height - contentY)
            onContentHeightChanged: panelState.scrolled(contentHeight - height - contentY)
            delegate: Item {
                required property real rowHeight
                required property var tiles
                width: grid.width - 4
                height: rowHeight + 2
                Row {
                    spacing: 2
                    Repeater {
                        model: tiles
                        Rectangle {
                            required property var modelData
                            objectName: "gif-tile-" + modelData.assetId
                            width: modelData.width
                            height: rowHeight
                            color: Theme.colors.placeholderFill
                            clip: true
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.spokenName
                            CoverImage {
                                anchors.fill: parent
                                address: modelData.previewUrl
                                visible: status === CoverImage.Ready
                            }
                            TapHandler {
                                onTapped: panelState.pick(modelData.index)
                            }
                        }
                    }
                }
            }
        }
        Image {
            objectName: "gif-panel-attribution"
            visible: panelState.body === GifPanelState.Grid && panelState.creditLabel !== ""
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            source: Theme.dark ? "qrc:/Velmorix/Gifs/assets/branding/klipy-powered-dark.svg"
                                 : "qrc:/Velmorix/Gifs/assets/branding/klipy-powered-light.svg"
            Accessible.role: Accessible.Graphic
            Accessible.name: panelState.creditLabel
        }

        ProgressRing {
            objectName: "gif-loading"
            anchors.centerIn: parent
            visible: panelState.body === GifPanelState.Loading
            width: 24
            height: 24
        }
        Text {
            objectName: "gif-empty"
            anchors.centerIn: parent
            visible: panelState.body === GifPanelState.Empty
            text: panelState.emptyText
            color: Theme.colors.textMuted
            font.pixelSize: 14
        }
        Column {
            objectName: "gif-failure"
            anchors.centerIn: parent
            visible: panelState.body === GifPanelState.Failure
            spacing: 12
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: panelState.failureText
                textFormat: Text.PlainText
                color: Theme.colors.textSecondary
                font.pixelSize: 14
            }
            FlatButton {
                objectName: "gif-retry"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: panelState.canRetry
                label: "Попробовать снова"
                onPressedAction: panelState.retry()
            }
        }
    }
}
