import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// Every kit component of this folder on one page, for the screen tests and
// for reviewers' eyes.
Rectangle {
    id: page
    color: Theme.colors.background

    // A patterned backdrop so that the blurred surfaces show their blur.
    Item {
        id: backdrop
        anchors.fill: parent
        Repeater {
            model: 12
            Rectangle {
                required property int index
                x: (index % 4) * 190 - 20
                y: Math.floor(index / 4) * 260 + 40
                width: 120
                height: 120
                radius: 60
                color: index % 3 === 0 ? Theme.colors.accent
                     : index % 3 === 1 ? Theme.colors.success : Theme.colors.caution
                opacity: 0.55
            }
        }
    }

    AppNavBar {
        id: navBar
        objectName: "gallery-nav"
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Настройки"
        subtitle: "Оформление"
        centeredTitle: true
        backdrop: backdrop
        leadingIsIcon: true
        leading: CircleButton {
            iconCodePoint: 0xE1B2
            tooltip: "Закрыть"
            backdrop: backdrop
        }
        trailingIsIcon: true
        trailing: CircleButton {
            iconCodePoint: 0xE151
            tooltip: "Поиск"
            badgeCodePoint: 0xE0F9
            badgeColor: Theme.colors.danger
            backdrop: backdrop
        }
    }

    Flickable {
        id: list
        anchors.top: navBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: AppScrollbar { objectName: "gallery-scrollbar" }

        ColumnLayout {
            id: column
            x: 16
            width: list.width - 32
            spacing: 12

            RowLayout {
                spacing: 12
                CircleButton { objectName: "circle-enabled"; iconCodePoint: 0xE0BA; tooltip: "Показать"; backdrop: backdrop }
                CircleButton { objectName: "circle-disabled"; iconCodePoint: 0xE0BB; hasOnPressed: false; backdrop: backdrop }
                CircleButton { objectName: "circle-busy"; busy: true; badgeCodePoint: 0xE0F9; backdrop: backdrop }
                GlassSurface {
                    objectName: "glass-bar"
                    Layout.preferredWidth: 180
                    Layout.preferredHeight: 44
                    radius: 12
                    backdrop: backdrop
                    Text {
                        anchors.centerIn: parent
                        text: "Стекло"
                        color: Theme.colors.textPrimary
                        font.pixelSize: 14
                    }
                }
            }
            FlatButton { objectName: "flat-primary"; label: "Войти"; Layout.fillWidth: true }
            FlatButton { objectName: "flat-busy"; label: "Войти"; busy: true; Layout.fillWidth: true }
            FlatButton { objectName: "flat-disabled"; label: "Продолжить"; hasOnPressed: false; Layout.fillWidth: true }
            FlatButton {
                objectName: "flat-long"
                Layout.fillWidth: true
                label: "Очень длинная надпись на кнопке, которая не помещается в одну строку никак"
            }
            FadingLabelDivider { label: "или"; Layout.fillWidth: true }
            SelectableCard {
                objectName: "card-selected"
                Layout.fillWidth: true
                iconCodePoint: 0xE226
                title: "Тёмная"
                subtitle: "Всегда тёмное оформление"
                selected: true
            }
            SelectableCard {
                objectName: "card-plain"
                Layout.fillWidth: true
                iconCodePoint: 0xE0F9
                title: "Как в системе"
                subtitle: "Следовать настройке рабочего стола, даже если подпись очень длинная"
            }
            TextFieldControl {
                objectName: "field-email"
                Layout.fillWidth: true
                hint: "Электронная почта"
            }
            TextFieldControl {
                objectName: "field-password"
                Layout.fillWidth: true
                text: "secret"
                obscured: true
                blur: 12
                backdrop: backdrop
                suffix: AppIconAction { iconCodePoint: 0xE0BA; tooltip: "Показать пароль"; size: 36 }
            }
            TextFormFieldControl {
                objectName: "form-name"
                Layout.fillWidth: true
                label: "Название"
                required: true
                trailingNote: "12 / 80"
                hint: "Например, Дизайн"
                errorText: "Слишком длинное название"
            }
            TextFormFieldControl {
                objectName: "form-blank-label"
                Layout.fillWidth: true
                label: "   "
                required: true
                hint: "Без подписи"
            }
            SearchField {
                objectName: "search"
                Layout.fillWidth: true
                placeholder: "Поиск"
            }
            SearchField {
                objectName: "search-filled"
                Layout.fillWidth: true
                placeholder: "Поиск"
                query: "дизайн"
            }
            OtpCodeField {
                objectName: "otp"
                Layout.fillWidth: true
                text: "1234"
                backdrop: backdrop
            }
            RowLayout {
                spacing: 12
                FlatSurface {
                    objectName: "flat-surface"
                    Layout.preferredWidth: 120
                    Layout.preferredHeight: 56
                    radius: 12
                }
                FlatSurface {
                    objectName: "flat-surface-unbordered"
                    Layout.preferredWidth: 120
                    Layout.preferredHeight: 56
                    bordered: false
                    borderColor: "red"
                }
                AppSurface {
                    objectName: "app-surface"
                    Layout.preferredWidth: 120
                    Layout.preferredHeight: 56
                    borderWidth: 3
                    borderColor: Theme.colors.accent
                    duration: 120
                }
            }
            FadingDivider { Layout.fillWidth: true }
            Item { Layout.preferredHeight: 120 }
        }
    }

    AppToastHost {
        objectName: "toast-host"
        anchors.fill: parent
    }
}
