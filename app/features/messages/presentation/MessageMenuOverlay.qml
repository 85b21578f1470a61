import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// The message menu without a pointer position: the chat dimmed and blurred,
// the reaction strip, a copy of the message in its place and the card of
// actions, following the message while it stays laid out.
Item {
    id: overlay
    // Answers the message's rectangle in this item's coordinates, or null.
    property var anchorOf: null
    property rect anchor: Qt.rect(0, 0, 0, 0)
    property Item backdrop: null
    property Item subjectItem: null
    property bool own: false
    property real subjectInset: 0
    property var entries: []
    property var reactions: []
    property string chosen
    property bool closing: false
    signal presented()
    signal chosenEntry(string key)
    signal reacted(string emoji)
    signal finished()

    readonly property real stripWidth: Math.min(320, width - 32)
    readonly property bool hasStrip: reactions.length > 0
    readonly property bool hasCard: entries.length > 0
    readonly property var placed: {
        void overlay.width; void overlay.height
        return MessageMenuGeometry.place(Qt.size(width, height), anchor, own, subjectInset,
                                         hasStrip ? Qt.size(strip.implicitWidth, strip.implicitHeight)
                                                  : Qt.size(0, 0),
                                         subject.visible ? Qt.size(subject.implicitWidth, subject.implicitHeight)
                                                         : Qt.size(0, 0),
                                         hasCard ? Qt.size(card.implicitWidth, card.implicitHeight)
                                                 : Qt.size(0, 0))
    }

    objectName: "message-menu-overlay"
    anchors.fill: parent
    z: 1000
    opacity: 0
    Component.onCompleted: {
        opacity = 1
        Qt.callLater(() => { if (!overlay.closing) overlay.presented() })
    }
    Behavior on opacity {
        NumberAnimation { duration: overlay.closing ? 100 : 120; easing.type: Easing.OutCubic }
    }

    function close(after) {
        if (closing)
            return
        closing = true
        visible = false
        if (after)
            after()
        finished()
        destroy()
    }
    function take(key) { close(() => overlay.chosenEntry(key)) }
    function pick(emoji) { close(() => overlay.reacted(emoji)) }

    // The anchor watch: the message moved, or went away.
    FrameAnimation {
        running: !overlay.closing && overlay.anchorOf !== null
        onTriggered: {
            const rect = overlay.anchorOf()
            if (!rect) {
                overlay.close(null)
                return
            }
            if (rect.x !== overlay.anchor.x || rect.y !== overlay.anchor.y
                    || rect.width !== overlay.anchor.width || rect.height !== overlay.anchor.height)
                overlay.anchor = rect
        }
    }

    Item {
        objectName: "message-menu-dimmed"
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: "Закрыть меню сообщения"
        BackdropBlur {
            anchors.fill: parent
            backdrop: overlay.backdrop
            sigma: 6
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.withOpacity("black", 0.54)
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: overlay.close(null)
        }
    }

    ReactionStrip {
        id: strip
        visible: overlay.hasStrip
        stripWidth: overlay.stripWidth - 8
        choices: overlay.reactions
        chosen: overlay.chosen
        x: overlay.placed.strip ? overlay.placed.strip.x : 0
        y: overlay.placed.strip ? overlay.placed.strip.y : 0
        onPicked: emoji => overlay.pick(emoji)
    }

    ShaderEffectSource {
        id: subject
        objectName: "message-menu-selected-subject"
        visible: overlay.subjectItem !== null
        sourceItem: overlay.subjectItem
        live: true
        implicitWidth: overlay.subjectItem ? overlay.subjectItem.width : 0
        implicitHeight: overlay.subjectItem
                        ? Math.min(overlay.subjectItem.height,
                                   MessageMenuGeometry.subjectMaxHeight(
                                       Qt.size(overlay.width, overlay.height),
                                       overlay.hasStrip ? Qt.size(strip.implicitWidth, strip.implicitHeight) : Qt.size(0, 0),
                                       overlay.hasCard ? Qt.size(card.implicitWidth, card.implicitHeight) : Qt.size(0, 0)))
                        : 0
        width: implicitWidth
        height: implicitHeight
        sourceRect: Qt.rect(0, 0, width, height)
        x: overlay.placed.subject ? overlay.placed.subject.x : 0
        y: overlay.placed.subject ? overlay.placed.subject.y : 0
    }

    MessageMenuCard {
        id: card
        visible: overlay.hasCard
        entries: overlay.entries
        maxHeight: MessageMenuGeometry.cardMaxHeight(Qt.size(overlay.width, overlay.height))
        width: implicitWidth
        height: implicitHeight
        x: overlay.placed.card ? overlay.placed.card.x : 0
        y: overlay.placed.card ? overlay.placed.card.y : 0
        onChosen: key => overlay.take(key)
    }

    Keys.onEscapePressed: overlay.close(null)
    focus: true
}
