import QtQuick
import QtQuick.Layouts

// A column layout whose entries come from a Repeater. Qt 6.4's layouts renew
// their list of entries only when polished, and nothing outside a window (a
// closed popup) is polished: a width change there laid out entries the
// Repeater had already destroyed. This one settles whenever its children change.
ColumnLayout {
    id: layout
    onChildrenChanged: layout.ensurePolished()
}
