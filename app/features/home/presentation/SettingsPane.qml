import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Home

// The settings overview: the profile header with the account menu, the
// current workspace and the sections. On the wide layout a section is
// reported (`desktop`) and shown beside; on the narrow one it opens as a
// page, the appearance page sliding over the overview.
Item {
    id: pane
    property var auth: null
    property var profile: null
    property string selectedSection
    property bool desktop: false

    // Wide layout: the section to show beside.
    signal sectionSelected(string section)
    // Narrow layout: a section's page.
    signal pageRequested(string section)
    signal workspacesRequested()
    // The account menu's "Выйти": the app signs out at once.
    signal signOutRequested()

    property bool appearanceOpen: false
    readonly property alias state: settings

    objectName: "settings-pane"

    SettingsPaneState {
        id: settings
        auth: pane.auth
        profile: pane.profile
        onConfirmAsked: confirm.ask({
            title: "Удалить аккаунт?",
            text: "Ваш профиль и доступ к Velmorix будут удалены. Ранее отправленные "
                  + "сообщения останутся в истории переписки.",
            confirmLabel: "Удалить",
            cancelLabel: "Отмена",
            dialogKey: "delete-account-confirm"
        }, yes => settings.answerConfirm(yes))
        onPasswordAsked: passwordPrompt.ask()
        onFailureToast: text => Toasts.show(text, { tone: ToastTone.Failure })
    }
    Component.onDestruction: settings.dispose()
    SwipeBackController { id: swipe }

    function open(section) {
        if (pane.desktop)
            pane.sectionSelected(section);
        else if (section === "appearance")
            pane.appearanceOpen = true;
        else
            pane.pageRequested(section);
    }

    Component {
        id: overview
        Rectangle {
            color: Theme.colors.background
            Flickable {
                anchors.fill: parent
                contentHeight: content.height + 24
                clip: true
                Column {
                    id: content
                    width: parent.width
                    Item {
                        objectName: "settings-header"
                        width: parent.width
                        // HomeScreen keeps the call card below this height.
                        height: 244
                        ProfileHeaderBackground { anchors.fill: parent }
                        Item {
                            id: photo
                            objectName: "settings-photo"
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 36
                            width: 80
                            height: 80
                            Accessible.role: Accessible.Button
                            Accessible.name: "Изменить фото профиля"
                            Avatar {
                                visible: settings.avatarUrl === ""
                                size: 80
                                initials: settings.initials
                                colour: Theme.colors.accent
                            }
                            AuthenticatedAvatar {
                                visible: settings.avatarUrl !== ""
                                size: 80
                                address: settings.avatarUrl
                                displayName: settings.name
                            }
                            Rectangle {
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                width: 28
                                height: 28
                                radius: 14
                                color: Theme.colors.accent
                                border.color: Theme.colors.background
                                border.width: 2
                                LucideIcon {
                                    anchors.centerIn: parent
                                    codePoint: 0xE1F9
                                    size: 14
                                    color: "white"
                                }
                            }
                            HoverHandler { id: photoHover; cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: pane.open("profile") }
                            AppTooltip { text: "Изменить фото профиля"; shown: photoHover.hovered }
                        }
                        Column {
                            anchors.top: photo.bottom
                            anchors.topMargin: 12
                            x: 16
                            width: parent.width - 32
                            spacing: 2
                            Text {
                                objectName: "settings-name"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: settings.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 20
                                font.weight: Font.DemiBold
                                color: Theme.colors.textPrimary
                            }
                            Text {
                                objectName: "settings-job-title"
                                visible: text !== ""
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: settings.jobTitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 14
                                color: Theme.colors.textSecondary
                            }
                            Text {
                                objectName: "settings-email"
                                visible: text !== ""
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: settings.email
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 14
                                color: Theme.colors.textMuted
                            }
                        }
                        CircleButton {
                            id: accountButton
                            objectName: "account-menu-button"
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            y: 8
                            tooltip: "Меню аккаунта"
                            iconCodePoint: 0xE0B6
                            onPressedAction: accountMenu.showAt(
                                accountButton.mapToItem(T.Overlay.overlay, accountButton.width,
                                                        accountButton.height), false)
                        }
                    }
                    Column {
                        x: 16
                        width: parent.width - 32
                        spacing: 12
                        WorkspaceMenuItem {
                            visible: settings.hasWorkspace
                            width: parent.width
                            name: settings.workspaceName
                            badge: settings.workspaceBadge
                            role: settings.workspaceRole
                            onChosen: pane.workspacesRequested()
                        }
                        Repeater {
                            model: settings.menu
                            delegate: SettingsMenuItem {
                                required property var modelData
                                objectName: "settings-item-" + modelData.section
                                width: parent.width
                                iconCodePoint: modelData.iconCodePoint
                                title: modelData.title
                                selected: pane.desktop && pane.selectedSection === modelData.section
                                onChosen: pane.open(modelData.section)
                            }
                        }
                    }
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: !pane.appearanceOpen
        sourceComponent: overview
    }
    Repeater {
        model: pane.appearanceOpen ? ["appearance"] : []
        delegate: SwipeBack {
            width: pane.width
            height: pane.height
            controller: swipe
            beneath: overview
            page: Component {
                AppearancePage {
                    onClose: swipe.close()
                }
            }
            onClosed: pane.appearanceOpen = false
        }
    }

    DesktopActionMenu {
        id: accountMenu
        objectName: "account-menu"
        items: [
            { iconCodePoint: 0xE10E, label: "Выйти", destructive: true,
              onChosen: () => pane.signOutRequested() },
            { iconCodePoint: 0xE18E, label: "Удалить аккаунт", destructive: true,
              onChosen: () => settings.deleteAccount() }
        ]
    }
    DangerConfirm {
        id: confirm
        context: pane
    }
    PasswordPrompt {
        id: passwordPrompt
        onAnswered: (password, given) => settings.answerPassword(password, given)
    }
}
