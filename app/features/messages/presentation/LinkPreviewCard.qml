import QtQuick
import QtQuick.Shapes
import Velmorix.Theme
import Velmorix.Messages

// The preview card under a text with a link. It opens only the web address
// of the link written at the preview's range, and only on a click or a key.
Item {
    id: card
    // {source, title, description, address, imageUrl, imageWidth, imageHeight}
    property var preview: ({})
    property bool own: false
    // The bubble's fill around the card: a clip is square, so the picture's
    // top corners are rounded by covering them in this colour.
    property color backdrop: "transparent"

    objectName: "link-preview"
    height: visible ? surface.height : 0
    readonly property string label: [preview.source ?? "", preview.title ?? "",
                                     preview.description ?? ""].filter(t => t !== "").join(". ")

    function open() {
        const address = card.preview.address ?? ""
        if (address === "" || !formats.openLink(address))
            Toasts.show("Не удалось открыть ссылку", { tone: ToastTone.Failure })
    }

    MessageTextFormats { id: formats }

    Rectangle {
        id: surface
        objectName: "link-preview-card"
        width: card.width
        height: column.height
        radius: 8
        clip: true
        color: card.own ? Theme.withOpacity("white", 0.12) : Theme.colors.border
        activeFocusOnTab: true
        Accessible.role: Accessible.Link
        Accessible.name: card.label
        Accessible.onPressAction: card.open()
        Keys.onReturnPressed: card.open()
        Keys.onSpacePressed: card.open()

        Column {
            id: column
            width: parent.width
            Item {
                // At least 16:9: a wide picture keeps its shape.
                id: picture
                readonly property bool wanted: (card.preview.imageUrl ?? "") !== ""
                readonly property real aspect: Math.max((card.preview.imageWidth ?? 16)
                                                        / (card.preview.imageHeight ?? 9), 16 / 9)
                // A picture that failed before is made folded at once: the
                // row comes back at the height it settled at, not folding
                // under the reader a frame later. Still tried: one that
                // loads after all unfolds.
                readonly property bool failedBefore: wanted
                                                     && LinkPreviewPictures.failed(card.preview.imageUrl)
                visible: wanted && image.status !== Image.Error
                         && !(failedBefore && image.status !== Image.Ready)
                width: parent.width
                height: visible ? width / aspect : 0
                Rectangle {
                    anchors.fill: parent
                    color: surface.color
                }
                Image {
                    id: image
                    objectName: "link-preview-picture"
                    anchors.fill: parent
                    source: picture.wanted ? card.preview.imageUrl : ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    Accessible.ignored: true
                    onStatusChanged: {
                        if (status === Image.Error)
                            LinkPreviewPictures.noteFailed(card.preview.imageUrl)
                        else if (status === Image.Ready)
                            LinkPreviewPictures.noteLoaded(card.preview.imageUrl)
                    }
                }
                Loader {
                    anchors.fill: parent
                    active: picture.visible && card.backdrop.a > 0
                    sourceComponent: pictureCorners
                }
            }
            Column {
                x: 10
                width: parent.width - 20
                topPadding: 6
                bottomPadding: 8
                Text {
                    objectName: "link-preview-source"
                    width: parent.width
                    text: card.preview.source ?? ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    lineHeight: 1.3
                    color: card.own ? "white" : Theme.colors.accent
                }
                Item { width: 1; height: 2; visible: title.visible }
                Text {
                    id: title
                    objectName: "link-preview-title"
                    visible: text !== ""
                    width: parent.width
                    text: card.preview.title ?? ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    lineHeight: 1.3
                    color: card.own ? "white" : Theme.colors.bubbleIncomingText
                }
                Item { width: 1; height: 2; visible: description.visible }
                Text {
                    id: description
                    objectName: "link-preview-description"
                    visible: text !== ""
                    width: parent.width
                    text: card.preview.description ?? ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 3
                    font.pixelSize: 12
                    lineHeight: 1.35
                    color: card.own ? Theme.withOpacity("white", 0.75) : Theme.colors.bubbleIncomingMeta
                }
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: card.open() }
    }
    Component {
        id: pictureCorners
        Item {
            objectName: "link-preview-corners"
            Repeater {
                model: [false, true]
                delegate: Shape {
                    required property bool modelData
                    readonly property real r: surface.radius
                    x: modelData ? parent.width - r : 0
                    width: r
                    height: r
                    // Mirrored for the right corner.
                    transform: Scale {
                        origin.x: r / 2
                        xScale: modelData ? -1 : 1
                    }
                    ShapePath {
                        fillColor: card.backdrop
                        strokeWidth: -1
                        startX: 0
                        startY: 0
                        PathLine { x: r; y: 0 }
                        PathArc {
                            x: 0
                            y: r
                            radiusX: r
                            radiusY: r
                            direction: PathArc.Counterclockwise
                        }
                        PathLine { x: 0; y: 0 }
                    }
                }
            }
        }
    }
}
