import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// "Участники" of a new private group, over the whole window: the directory's
// people with check boxes; "Создать" answers the new chat's id.
Rectangle {
    id: page
    objectName: "member-selection-page"
    property NewChatScreenState newChat
    property RootPageRoute route
    readonly property alias selection: selection

    color: Theme.colors.background

    MemberSelectionPageState {
        id: selection
        newChat: page.newChat
        onDone: (chatId) => { if (page.route) page.route.close(chatId); }
    }

    Item {
        id: bodyArea
        anchors.fill: parent
        anchors.topMargin: bar.extent
        readonly property bool card: page.newChat !== null && page.newChat.cardLayout(width)
        Rectangle {
            x: bodyArea.card ? Math.max(32, (bodyArea.width - width) / 2) : 0
            y: bodyArea.card ? 24 : 0
            width: bodyArea.card ? Math.min(560, bodyArea.width - 64) : bodyArea.width
            height: bodyArea.card ? bodyArea.height - 48 : bodyArea.height
            radius: bodyArea.card ? 16 : 0
            border.width: bodyArea.card ? 1 : 0
            border.color: Theme.colors.border
            color: bodyArea.card ? Theme.colors.surfaceRaised : Theme.colors.background
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: bodyArea.card ? 16 : 12
                spacing: 8
                SearchField {
                    Layout.fillWidth: true
                    placeholder: "Найти коллегу"
                    autofocus: true
                    onQueryEdited: (text) => selection.setQuery(text)
                }
                ListView {
                    id: people
                    objectName: "new-chat-people-list"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: selection.people
                    delegate: Rectangle {
                        id: person
                        required property var modelData
                        objectName: "new-chat-person-" + modelData.id
                        width: people.width
                        height: 40
                        radius: 10
                        color: modelData.selected ? Theme.tokens.listSelected : "transparent"
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 10
                            Avatar {
                                size: 28
                                identityId: person.modelData.id
                                initials: person.modelData.initials
                            }
                            Text {
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: person.modelData.title
                                font.pixelSize: 14
                                color: Theme.colors.textPrimary
                            }
                            Rectangle {
                                implicitWidth: 18
                                implicitHeight: 18
                                radius: 6
                                color: person.modelData.self ? Theme.colors.textMuted
                                     : person.modelData.selected ? Theme.colors.accent : "transparent"
                                border.color: person.modelData.self ? Theme.colors.textMuted
                                            : person.modelData.selected ? Theme.colors.accent
                                                                        : Theme.colors.borderStrong
                                LucideIcon {
                                    visible: person.modelData.selected
                                    anchors.centerIn: parent
                                    codePoint: 0xE06C
                                    size: 12
                                    color: Theme.colors.onAccent
                                }
                            }
                        }
                        TapHandler {
                            enabled: !person.modelData.self
                            onTapped: selection.toggle(person.modelData.id)
                        }
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: people.count === 0
                        text: selection.emptyText
                        font.pixelSize: 13
                        color: Theme.colors.textSecondary
                    }
                }
                Text {
                    visible: page.newChat !== null && page.newChat.createError !== ""
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: page.newChat ? page.newChat.createError : ""
                    font.pixelSize: 12
                    color: Theme.colors.danger
                }
            }
        }
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Участники"
        subtitle: selection.subtitle
        centeredTitle: true
        leadingIsIcon: true
        leading: Component {
            CircleButton {
                objectName: "member-selection-back"
                size: 40
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: if (page.route) page.route.close(undefined)
            }
        }
        trailing: Component {
            NewChatHeaderAction {
                objectName: "member-selection-create"
                label: "Создать"
                busy: page.newChat !== null && page.newChat.creating
                enabledState: selection.hasInvitees
                onTriggered: selection.create()
            }
        }
    }
}
