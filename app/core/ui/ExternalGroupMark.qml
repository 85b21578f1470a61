import QtQuick
import Velmorix.Ui

// A group of another workspace.
MarkPill {
    id: mark
    property string workspaceName
    label: workspaceName
    iconCodePoint: 0xE290
    readonly property string tooltip: workspaceName.length > 0
        ? "Группа пространства «" + workspaceName + "»" : "Группа другого пространства"

    HoverHandler { id: hover }
    AppTooltip {
        text: mark.tooltip
        shown: hover.hovered
    }
}
