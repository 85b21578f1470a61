import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users

// The own profile: photo, names, job title and a few words about oneself,
// the e-mail read-only. Saves only what changed; asks before leaving with
// unsaved changes.
Rectangle {
    id: screen
    objectName: "profile-screen"
    property ProfileStore store
    property RootPageRoute route: null
    readonly property alias profileState: profile
    readonly property bool inPane: PaneModals.inPane(screen)
    signal backRequested()

    color: Theme.colors.background
    focus: true
    Keys.onEscapePressed: (event) => { event.accepted = true; screen.requestLeave(); }

    function leave() {
        if (route)
            route.close(undefined);
        else
            backRequested();
    }
    // The leave guard: without changes at once, else after "Уйти".
    function requestLeave() {
        if (!profile.hasChanges) {
            leave();
            return;
        }
        leaveConfirm.ask({ title: "Уйти без сохранения?", text: "Изменения в профиле не сохранятся.",
                           confirmLabel: "Уйти", cancelLabel: "Остаться",
                           dialogKey: "profile-leave-confirm", confirmKey: "profile-leave-anyway",
                           cancelKey: "profile-leave-stay", filledConfirm: false },
                         function(yes) { if (yes) screen.leave(); });
    }

    ProfileScreenState {
        id: profile
        store: screen.store
        onFilled: {
            first.text = profile.firstName;
            last.text = profile.lastName;
            job.text = profile.jobTitle;
            about.text = profile.about;
        }
    }
    DangerConfirm { id: leaveConfirm; context: screen }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Профиль"
        leadingIsIcon: true
        trailingIsIcon: true
        leading: screen.inPane ? null : backButton
        trailing: screen.inPane ? null : saveButton
        Component {
            id: backButton
            CircleButton {
                objectName: "profile-back"
                size: 40
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: screen.requestLeave()
            }
        }
        Component {
            id: saveButton
            CircleButton {
                objectName: "profile-save"
                size: 40
                tooltip: "Сохранить"
                iconCodePoint: 0xE06C
                busy: profile.saving
                hasOnPressed: profile.savable
                onPressedAction: profile.save()
            }
        }
    }

    ProgressRing {
        visible: !profile.hasProfile && !profile.loadFailed
        anchors.centerIn: parent
        width: 24
        height: 24
        color: Theme.colors.accent
    }
    ColumnLayout {
        visible: profile.loadFailed
        anchors.centerIn: parent
        width: Math.min(720, screen.width) - 32
        spacing: 0
        LucideIcon {
            Layout.alignment: Qt.AlignHCenter
            codePoint: 0xE08D
            size: 26
            color: Theme.colors.textMuted
        }
        Text {
            objectName: "profile-error"
            Layout.fillWidth: true
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: profile.loadError
            font.pixelSize: 15
            color: Theme.colors.textSecondary
        }
        FlatButton {
            objectName: "profile-retry"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            Layout.fillWidth: false
            implicitWidth: 220
            label: "Попробовать снова"
            onPressedAction: profile.load()
        }
    }

    Flickable {
        id: scroller
        visible: profile.hasProfile
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: form.implicitHeight + 52
        clip: true
        ScrollBar.vertical: AppScrollbar {}

        ColumnLayout {
            id: form
            y: 20
            width: Math.min(720, scroller.width) - 32
            x: (scroller.width - width) / 2
            spacing: 16

            ProfileAvatarBlock {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                profile: profile
            }
            TextFormFieldControl {
                id: first
                Layout.fillWidth: true
                fieldKey: "profile-first-name"
                errorKey: "profile-first-name-error"
                label: "Имя"
                hint: "Как к вам обращаться"
                required: true
                trailingNote: profile.firstCounter
                errorText: profile.firstRefusal
                onEdited: (text) => profile.firstName = text
            }
            TextFormFieldControl {
                id: last
                Layout.fillWidth: true
                fieldKey: "profile-last-name"
                errorKey: "profile-last-name-error"
                label: "Фамилия"
                hint: "Необязательно"
                trailingNote: profile.lastCounter
                errorText: profile.lastRefusal
                onEdited: (text) => profile.lastName = text
            }
            TextFormFieldControl {
                id: job
                Layout.fillWidth: true
                fieldKey: "profile-job-title"
                errorKey: "profile-job-title-error"
                label: "Должность"
                hint: "Необязательно"
                trailingNote: profile.jobCounter
                errorText: profile.jobRefusal
                onEdited: (text) => profile.jobTitle = text
            }
            TextFormFieldControl {
                id: about
                Layout.fillWidth: true
                fieldKey: "profile-about"
                errorKey: "profile-about-error"
                label: "О себе"
                hint: "Чем занимаетесь, где вас найти"
                maximumLines: 5
                trailingNote: profile.aboutCounter
                errorText: profile.aboutRefusal
                onEdited: (text) => profile.about = text
            }
            ColumnLayout {
                visible: profile.email !== ""
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 4
                Text {
                    text: "Почта"
                    font.pixelSize: 13
                    font.weight: 600
                    color: Theme.colors.textSecondary
                }
                Text {
                    objectName: "profile-email"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    text: profile.email
                    font.pixelSize: 15
                    color: Theme.colors.textPrimary
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Почта меняется вместе с аккаунтом, а не здесь."
                    font.pixelSize: 12
                    color: Theme.colors.textMuted
                }
            }
            FlatButton {
                objectName: "profile-save"
                visible: screen.inPane
                Layout.alignment: Qt.AlignRight
                Layout.fillWidth: false
                Layout.topMargin: 8
                implicitWidth: 160
                implicitHeight: 44
                label: "Сохранить"
                busy: profile.saving
                hasOnPressed: profile.savable
                onPressedAction: profile.save()
            }
        }
    }
}
