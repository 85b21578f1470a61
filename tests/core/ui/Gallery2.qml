import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The kit's second page: patterns, avatars, marks, pane and swipe-back.
Rectangle {
    id: page
    color: Theme.colors.background

    ChatDotPattern {
        objectName: "chat-pattern"
        x: 0; y: 0; width: 240; height: 200
    }
    BrandDotPattern {
        objectName: "brand-pattern"
        x: 240; y: 0; width: 240; height: 200
    }
    ProfileHeaderBackground {
        x: 0; y: 200; width: 480; height: 100
        Row {
            anchors.centerIn: parent
            spacing: 12
            Avatar { objectName: "avatar-away"; identityId: "u1"; initials: "ИП"; presence: Presence.Away }
            Avatar { objectName: "avatar-offline"; identityId: "u2"; initials: "АН"; showOffline: true }
            Avatar { objectName: "avatar-plain"; identityId: "abc"; initials: "?" }
            AuthenticatedAvatar { objectName: "avatar-auth"; displayName: "Мария Соколова" }
            AuthenticatedAvatar { objectName: "avatar-ready"; displayName: "Мария"; ready: true }
        }
    }
    Column {
        x: 16; y: 316
        spacing: 10
        Row {
            spacing: 8
            ChannelTypeMark { objectName: "mark-public"; accessType: "public" }
            ChannelTypeMark { objectName: "mark-private"; accessType: "private" }
            ChannelTypeMark { objectName: "mark-other"; accessType: "secret" }
            GuestMark { objectName: "mark-guest" }
            ExternalGroupMark { objectName: "mark-external"; workspaceName: "Дизайн" }
        }
        ChatTitleWithMark {
            objectName: "title-with-mark"
            width: 300
            height: 20
            external: true
            workspaceName: "Очень длинное название другого рабочего пространства"
            markKey: "chat-external-c1"
            title: Text {
                text: "Команда разработки мобильного приложения"
                color: Theme.colors.textPrimary
                font.pixelSize: 15
                elide: Text.ElideRight
            }
        }
        Text {
            objectName: "time-label"
            color: Theme.colors.textSecondary
            text: ChatRowView.timeLabel(Date.now())
        }
    }
    DetailPane {
        objectName: "pane"
        x: 160; y: 420; width: 320; height: 220
        Rectangle { anchors.fill: parent; color: Theme.colors.surfaceRaised }
        Item { objectName: "inside-pane"; width: 10; height: 10 }
    }
    Item { objectName: "outside-pane"; width: 10; height: 10 }
    SwipeBack {
        objectName: "swipe"
        x: 0; y: 660; width: 480; height: 120
        beneath: Rectangle { color: Theme.colors.surfaceRaised }
        page: Rectangle {
            color: Theme.colors.surfaceMenu
            Text { anchors.centerIn: parent; text: "Страница"; color: Theme.colors.textPrimary }
        }
    }
}
