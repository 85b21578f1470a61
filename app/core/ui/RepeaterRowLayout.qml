import QtQuick
import QtQuick.Layouts

// A row layout whose entries come from a Repeater; see RepeaterColumnLayout.
RowLayout {
    id: layout
    onChildrenChanged: layout.ensurePolished()
}
