import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// Six cells over one nearly invisible input that takes the keyboard and the
// paste. Shakes when `error` rises.
Item {
    id: otp
    property alias text: input.text
    property bool error: false
    property color cellFill: Theme.tokens.controlDisabled
    property Item backdrop: null
    property real shakeT: 1
    readonly property real shakeOffset: OtpRule.shakeOffset(shakeT)
    readonly property int activeCell: input.activeFocus ? Math.max(0, Math.min(5, input.text.length)) : -1

    signal edited(string text)
    signal completed(string text)

    implicitWidth: 6 * 48 + 5 * 8
    implicitHeight: 48
    enabled: true

    onErrorChanged: if (error) shake.restart()

    NumberAnimation {
        id: shake
        target: otp
        property: "shakeT"
        from: 0
        to: 1
        duration: 360
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.25, 0.1, 0.25, 1.0, 1.0, 1.0]
    }

    Item {
        id: box
        objectName: "otp-box"
        width: parent.width
        height: 48
        x: otp.shakeOffset
        Accessible.role: Accessible.EditableText
        Accessible.name: "Код из письма"

        TextInput {
            id: input
            anchors.fill: parent
            opacity: 0.01
            focus: true
            readOnly: !otp.enabled
            inputMethodHints: Qt.ImhDigitsOnly
            color: "transparent"
            property string previous: ""
            onTextEdited: {
                const clean = OtpRule.sanitize(text);
                if (clean === previous) {
                    // Nothing a digit field would take: undo the edit silently.
                    text = previous;
                    cursorPosition = text.length;
                    return;
                }
                if (clean !== text) {
                    text = clean;
                    cursorPosition = text.length;
                }
                previous = clean;
                otp.edited(clean);
                if (clean.length === 6)
                    otp.completed(clean);
            }
            onTextChanged: if (OtpRule.sanitize(text) === text) previous = text
        }

        Row {
            anchors.fill: parent
            spacing: 8
            Repeater {
                model: 6
                Item {
                    id: cell
                    required property int index
                    objectName: "otp-cell-" + index
                    readonly property bool active: otp.activeCell === index
                    width: (box.width - 5 * 8) / 6
                    height: 48
                    BackdropBlur {
                        anchors.fill: parent
                        backdrop: otp.backdrop
                        sigma: 12
                        radius: 12
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: otp.cellFill
                        border.width: cell.active ? 1.5 : 1
                        border.color: cell.active ? Theme.tokens.selectedBorder : Theme.tokens.fieldBorder
                    }
                    Text {
                        anchors.centerIn: parent
                        text: cell.index < input.text.length ? input.text.charAt(cell.index) : ""
                        font.pixelSize: 20
                        font.weight: 700
                        color: Theme.colors.textPrimary
                    }
                }
            }
        }
    }
}
