import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

// The translucent top bar every screen and pane shares. It floats over the
// content, which starts at `extent`.
Item {
    id: bar
    property string title
    property string subtitle
    property Component leading: null
    property bool leadingIsIcon: false
    property Component trailing: null
    property bool trailingIsIcon: false
    property color backgroundColor: Theme.colors.background
    property bool centeredTitle: false
    property Component titleComponent: null
    property real topInset: 0
    // What scrolls underneath; without it the backdrop is not blurred.
    property Item backdrop: null
    // The square given to an icon-like control: 40 on desktop platforms.
    readonly property real actionExtent: 40
    readonly property real extent: topInset + 58

    implicitHeight: extent
    height: extent

    Item {
        objectName: "app-nav-backdrop"
        anchors.fill: parent
        clip: true
        BackdropBlur {
            anchors.fill: parent
            backdrop: bar.backdrop
            sigma: 4
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: bar.backgroundColor }
                GradientStop {
                    position: 1.0
                    color: Theme.withOpacity(bar.backgroundColor, bar.backgroundColor.a * 0.5)
                }
            }
        }
    }

    Component {
        id: titleBlock
        Item {
            implicitHeight: bar.titleComponent ? loaderTitle.implicitHeight : column.implicitHeight
            Loader {
                id: loaderTitle
                anchors.fill: parent
                active: bar.titleComponent !== null
                sourceComponent: bar.titleComponent
            }
            ColumnLayout {
                id: column
                visible: bar.titleComponent === null
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0
                Text {
                    objectName: "app-nav-title"
                    Layout.fillWidth: true
                    text: bar.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: bar.centeredTitle ? Text.AlignHCenter : Text.AlignLeft
                    font.pixelSize: 17
                    font.weight: 600
                    lineHeight: 1.3
                    color: Theme.colors.textPrimary
                }
                Text {
                    objectName: "app-nav-subtitle"
                    Layout.fillWidth: true
                    visible: bar.subtitle.length > 0
                    text: bar.subtitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: bar.centeredTitle ? Text.AlignHCenter : Text.AlignLeft
                    font.pixelSize: 12
                    lineHeight: 1.4
                    color: Theme.colors.textMuted
                }
            }
        }
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: bar.topInset

        RowLayout {
            id: row
            anchors.fill: parent
            spacing: 0
            Item {
                objectName: "app-nav-leading"
                visible: bar.leading !== null
                Layout.preferredWidth: bar.leadingIsIcon ? bar.actionExtent : leadingLoader.implicitWidth
                Layout.preferredHeight: bar.leadingIsIcon ? bar.actionExtent : leadingLoader.implicitHeight
                Layout.rightMargin: 12
                Loader {
                    id: leadingLoader
                    anchors.centerIn: parent
                    // Optical alignment: the glyph's round button sits 8 px
                    // further out than its square.
                    anchors.horizontalCenterOffset: bar.leadingIsIcon ? -8 : 0
                    sourceComponent: bar.leading
                }
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: !bar.centeredTitle
                sourceComponent: titleBlock
            }
            Item {
                visible: bar.centeredTitle
                Layout.fillWidth: true
            }
            Item {
                objectName: "app-nav-trailing"
                visible: bar.trailing !== null
                Layout.preferredWidth: bar.trailingIsIcon ? bar.actionExtent : trailingLoader.implicitWidth
                Layout.preferredHeight: bar.trailingIsIcon ? bar.actionExtent : trailingLoader.implicitHeight
                Layout.leftMargin: 12
                Loader {
                    id: trailingLoader
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: bar.trailingIsIcon ? 8 : 0
                    sourceComponent: bar.trailing
                }
            }
        }
        // Centred over the whole bar, whatever the side controls take.
        Loader {
            id: centred
            enabled: false
            active: bar.centeredTitle
            sourceComponent: titleBlock
            anchors.verticalCenter: parent.verticalCenter
            x: (bar.width - width) / 2 - content.x
            width: {
                const leadingWidth = bar.leading !== null ? (bar.leadingIsIcon ? bar.actionExtent : leadingLoader.implicitWidth) + 12 : 0;
                const trailingWidth = bar.trailing !== null ? (bar.trailingIsIcon ? bar.actionExtent : trailingLoader.implicitWidth) + 12 : 0;
                return Math.max(0, bar.width - 32 - 2 * Math.max(leadingWidth, trailingWidth));
            }
            height: parent.height
        }
    }
}
