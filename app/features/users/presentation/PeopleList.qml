import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users

// The people of the workspace, one row each: avatar with initials and
// presence dot (faded while the presence is only last known) and the name.
ListView {
    id: list
    property UserDirectoryStore store: null

    objectName: "people-list"
    clip: true
    spacing: 4
    model: UserDirectoryModel { store: list.store }

    delegate: Item {
        id: row
        required property string userId
        required property string title
        required property int presence
        required property bool presenceStale

        objectName: "person-" + userId
        width: ListView.view.width
        height: 48

        Avatar {
            id: avatar
            objectName: "person-avatar"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            size: 40
            identityId: row.userId
            initials: Identity.initials(row.title)
            presence: row.presence
            showOffline: true
            statusOpacity: row.presenceStale ? 0.4 : 1
            surface: Theme.colors.background
        }
        Text {
            objectName: "person-title"
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: row.title
            color: Theme.colors.textPrimary
            font.pixelSize: 15
        }
    }
}
