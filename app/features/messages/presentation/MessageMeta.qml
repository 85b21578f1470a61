import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// Time, "изменено" and the delivery mark of one bubble.
Row {
    id: meta
    property string time
    property bool edited: false
    property bool own: false
    property bool deleting: false
    property string delivery: "stored"
    property string receipt: "none"
    property bool receiptShown: true
    property color colorOverride: "transparent"
    property real deliverySlotWidth: 21
    signal failureActions()

    objectName: "message-meta"
    spacing: 4
    layoutDirection: Qt.LeftToRight

    readonly property color metaColor: colorOverride.a > 0 ? colorOverride
        : own ? Theme.withOpacity("white", 0.7) : Theme.colors.bubbleIncomingMeta

    Text {
        visible: meta.deleting
        anchors.bottom: parent.bottom
        text: "Удаляется…"
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: meta.metaColor
    }
    Text {
        objectName: "message-time"
        visible: !meta.deleting
        anchors.bottom: parent.bottom
        text: meta.time
        textFormat: Text.PlainText
        font.pixelSize: 11
        lineHeight: 1.35
        color: meta.metaColor
    }
    Text {
        objectName: "message-edited"
        visible: !meta.deleting && meta.edited
        anchors.bottom: parent.bottom
        text: "изменено"
        textFormat: Text.PlainText
        font.pixelSize: 11
        lineHeight: 1.35
        color: meta.metaColor
    }
    Item {
        objectName: "message-delivery-slot"
        visible: !meta.deleting && meta.own
        // Without a mark the slot only keeps the time off the bubble's edge.
        width: meta.receiptShown ? meta.deliverySlotWidth : 4
        height: 21
        anchors.bottom: parent.bottom

        LucideIcon {
            id: mark
            visible: meta.receiptShown
            objectName: meta.delivery === "failed" ? "failed-message-actions" : "message-delivery-mark"
            x: Math.min(Math.max(meta.deliverySlotWidth - 13, 0), 2)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 1
            readonly property bool failed: meta.delivery === "failed"
            readonly property bool pending: meta.delivery === "pending"
            readonly property bool read: !failed && !pending && meta.receipt === "read"
            codePoint: failed ? 0xE077 : pending ? 0xE087 : read ? 0xE38E : 0xE06C
            size: failed || pending ? 12 : 13
            color: failed ? Theme.colors.danger
                 : read ? (meta.colorOverride.a > 0 ? meta.colorOverride : "white")
                 : meta.metaColor
            readonly property string tooltipText: failed ? "Ошибка отправки — открыть действия"
                : pending ? "Отправляется" : read ? "Прочитано"
                : meta.receipt === "delivered" ? "Доставлено" : "Отправлено"
            Accessible.name: tooltipText

            HoverHandler { id: markHover }
            AppTooltip {
                shown: markHover.hovered
                text: mark.tooltipText
            }
            TapHandler {
                enabled: mark.failed
                onTapped: meta.failureActions()
            }
        }
    }
}
