import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// Draws the engine's one toast at the bottom of the window. Place it over
// the window's content, filling it.
Item {
    id: host
    property ToastMessenger messenger: Toasts.messenger
    property real textScale: 1
    readonly property bool wide: width >= 720
    readonly property real available: Math.min(420, width - 32)

    // Shown state: the content stays while the exit animation runs.
    property int shownSerial: 0
    // Top edge of the kept-clear bar the toast would cover (Toasts.keepClear),
    // so that it floats above the bar instead; infinity without one.
    property real clearTop: Infinity

    function placeClear() {
        const left = host.wide ? 16 : (host.width - toast.width) / 2;
        const bottom = host.height - 16;
        host.clearTop = Toasts.clearAbove(host, Qt.rect(left, bottom - toast.height,
                                                        toast.width, toast.height));
    }
    onWidthChanged: placeClear()
    onHeightChanged: placeClear()
    Connections {
        target: Toasts
        function onKeptClearChanged() { host.placeClear(); }
    }

    // A host made while a toast is up shows it.
    Component.onCompleted: {
        if (host.messenger && host.messenger.visible)
            host.follow();
    }
    function follow() {
        host.placeClear();
        if (host.messenger.visible) {
            // A replacement takes over at once; only the first one enters.
            const replacing = toast.opacity > 0;
            host.shownSerial = host.messenger.serial;
            toast.dragX = 0;
            if (replacing || Theme.reducedMotion) {
                enter.stop();
                toast.opacity = 1;
                toast.lift = 0;
            } else {
                enter.restart();
            }
        } else {
            exit.restart();
        }
    }
    Connections {
        target: host.messenger
        function onToastChanged() { host.follow(); }
    }

    ParallelAnimation {
        id: enter
        NumberAnimation { target: toast; property: "opacity"; from: 0; to: 1; duration: 250 }
        NumberAnimation { target: toast; property: "lift"; from: 24; to: 0; duration: 250; easing.type: Easing.OutCubic }
    }
    NumberAnimation {
        id: exit
        target: toast
        property: "opacity"
        to: 0
        duration: Theme.reducedMotion ? 0 : 200
    }

    Item {
        id: toast
        objectName: "app-toast"
        property real lift: 0
        property real dragX: 0
        opacity: 0
        visible: opacity > 0
        width: host.available
        height: body.implicitHeight + 16
        x: (host.wide ? 16 : (host.width - width) / 2) + dragX
        y: Math.min(host.height, host.clearTop) - height - 16 + lift
        onHeightChanged: host.placeClear()

        DragHandler {
            id: swipe
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            onActiveTranslationChanged: toast.dragX = activeTranslation.x
            onActiveChanged: {
                if (active)
                    return;
                if (Math.abs(toast.dragX) > toast.width / 3)
                    host.messenger.close(host.shownSerial);
                else
                    toast.dragX = 0;
            }
        }

        ShadowBox {
            anchors.fill: surface
            radius: 12
            shadows: Theme.tokens.toastShadows
        }
        Rectangle {
            id: surface
            objectName: "app-toast-surface"
            width: parent.width
            height: body.implicitHeight + 16
            radius: 12
            color: Theme.tokens.toastSurface
            border.width: 1
            border.color: Theme.tokens.toastBorder

            ColumnLayout {
                id: body
                readonly property bool actionInline: host.messenger.hasActionLabel
                    && surface.width - 24 >= 340 * host.textScale
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    LucideIcon {
                        objectName: "app-toast-icon"
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 2
                        codePoint: Toasts.toneGlyph(host.messenger.tone).charCodeAt(0)
                        size: 16
                        color: Theme.colors[Toasts.toneColorSlot(host.messenger.tone)]
                    }
                    Item { implicitWidth: 8 }
                    Text {
                        objectName: "app-toast-message"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        text: host.messenger.message
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        font.pixelSize: 14 * host.textScale
                        lineHeight: 1.45
                        color: Theme.colors.textPrimary
                    }
                    Loader {
                        active: body.actionInline
                        visible: active
                        Layout.leftMargin: 4
                        Layout.rightMargin: 4
                        Layout.maximumWidth: surface.width / 2
                        sourceComponent: actionButton
                    }
                    Item { implicitWidth: 4 }
                    Item {
                        id: close
                        objectName: "app-toast-close"
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 48
                        implicitHeight: 48
                        Accessible.role: Accessible.Button
                        Accessible.name: "Закрыть"
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: closeHover.hovered || closeTap.pressed ? Theme.tokens.toastFocusFill : "transparent"
                        }
                        LucideIcon {
                            anchors.centerIn: parent
                            codePoint: 0xE1B2
                            size: 16
                            color: Theme.tokens.toastClose
                        }
                        HoverHandler { id: closeHover }
                        TapHandler {
                            id: closeTap
                            onTapped: host.messenger.close(host.shownSerial)
                        }
                        AppTooltip {
                            text: "Закрыть"
                            shown: closeHover.hovered
                        }
                    }
                }
                Loader {
                    active: host.messenger.hasActionLabel && !body.actionInline
                    visible: active
                    Layout.alignment: Qt.AlignRight
                    Layout.minimumWidth: 48
                    Layout.maximumWidth: surface.width - 24
                    sourceComponent: actionButton
                }
            }
        }
    }

    Component {
        id: actionButton
        Item {
            objectName: "app-toast-action"
            implicitWidth: Math.max(48, label.implicitWidth + 16)
            implicitHeight: Math.max(48, label.implicitHeight)
            Accessible.role: Accessible.Button
            Accessible.name: label.text
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: actionTap.pressed ? Theme.withOpacity(Theme.tokens.toastFocusFill, 0.75)
                     : actionHover.hovered ? Theme.tokens.toastFocusFill : "transparent"
            }
            Text {
                id: label
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                text: host.messenger.actionLabel
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 14 * host.textScale
                font.weight: 600
                lineHeight: 1.4
                color: Theme.tokens.toastAction
            }
            HoverHandler { id: actionHover }
            TapHandler {
                id: actionTap
                onTapped: host.messenger.triggerAction(host.shownSerial)
            }
        }
    }
}
