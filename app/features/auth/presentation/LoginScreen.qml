import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Auth

// Sign-in, registration and password reset. Never navigates: a sign-in
// changes the auth state and the router replaces this screen.
Rectangle {
    id: screen
    objectName: "login-screen"
    property AuthRepository auth
    readonly property alias flowState: flow

    readonly property color fieldBackground: Qt.rgba(Theme.colors.controlFill.r,
        Theme.colors.controlFill.g, Theme.colors.controlFill.b, 0.72 * Theme.colors.controlFill.a)
    readonly property bool onEmail: flow.step === LoginScreenState.Email
    readonly property bool onPassword: flow.step === LoginScreenState.Password
    readonly property bool onOtp: flow.step === LoginScreenState.Otp
    readonly property bool onDetails: flow.step === LoginScreenState.Details
    readonly property bool onReset: flow.step === LoginScreenState.Reset

    // Every box of the first page is drawn antialiased (rounded corners),
    // and so are this plain background and the dividers: the first frame
    // then needs one colour pipeline instead of two. Each one costs the
    // software renderer a shader compile while the window waits.
    color: Theme.colors.background
    antialiasing: true

    LoginScreenState {
        id: flow
        auth: screen.auth
    }

    // The sign-in pattern, and the blur it lends the fields, wait for the
    // first frame: the page is drawn without them first.
    FirstFrameGate { id: firstFrame }
    Loader {
        id: pattern
        objectName: "auth-pattern"
        anchors.fill: parent
        active: firstFrame.passed
        sourceComponent: PatternBackground { brand: true }
    }
    readonly property Item backdrop: pattern.item
    readonly property real fieldBlur: backdrop ? 12 : 0

    // Each step but the e-mail one is a page of its own that slides in over
    // a picture of the e-mail page; its key changes with the step.
    readonly property string pageKey: onEmail ? "" : flow.stepName

    SwipeBackController { id: swipe }

    Loader {
        anchors.fill: parent
        active: screen.onEmail
        sourceComponent: stepPage
    }
    Loader {
        id: stepLoader
        anchors.fill: parent
    }
    // A fresh page for every step, so that each one slides in.
    onPageKeyChanged: {
        stepLoader.sourceComponent = null
        if (pageKey !== "")
            stepLoader.sourceComponent = slidingStep
    }
    Component {
        id: slidingStep
        SwipeBack {
            id: stepSwipe
            objectName: "auth-swipe-fade-" + flow.stepName
            controller: swipe
            edgeWidth: 24
            backEnabled: !flow.busy
            page: stepPage
            beneath: emailBackdrop
            onClosed: {
                flow.restart()
                // Refused while a request runs: the page comes back.
                if (!screen.onEmail)
                    stepSwipe.motion.open()
            }
        }
    }
    Component {
        id: emailBackdrop
        LoginEmailBackdrop {}
    }

    Component {
        id: stepPage
        Item {
            Flickable {
                id: scroller
                anchors.fill: parent
                contentWidth: width
                contentHeight: Math.max(height, page.implicitHeight + 64)
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                ColumnLayout {
                    id: page
                    objectName: "auth-page-" + flow.stepName
                    width: 360 - 48
                    // On whole pixels, so that the smooth dividers stay crisp lines.
                    x: Math.round((scroller.width - width) / 2)
                    y: Math.round(Math.max(32, (scroller.contentHeight - implicitHeight) / 2))
                    spacing: 0

                    // Head of the code and details steps.
                    Text {
                        objectName: "auth-subtitle-top"
                        visible: screen.onOtp || screen.onDetails
                        Layout.fillWidth: true
                        Layout.bottomMargin: 24
                        text: flow.subtitle
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 13
                        color: Theme.colors.textSecondary
                    }

                    // Head of the other steps: logo, product name, subtitle.
                    LogoTile {
                        objectName: "auth-logo"
                        visible: screen.onEmail || screen.onPassword || screen.onReset
                        size: 72
                        Layout.alignment: Qt.AlignHCenter
                    }
                    ColumnLayout {
                        visible: screen.onEmail || screen.onPassword || screen.onReset
                        Layout.topMargin: 12
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            objectName: "auth-product-name"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: "Velmorix"
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            color: Theme.colors.textPrimary
                        }
                        Text {
                            objectName: "auth-subtitle"
                            visible: text !== ""
                            Layout.fillWidth: true
                            text: flow.subtitle
                            horizontalAlignment: Text.AlignHCenter
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: Theme.colors.textSecondary
                        }
                    }
                    FlatButton {
                        objectName: "auth-google"
                        visible: screen.onEmail
                        Layout.topMargin: 32
                        label: "Продолжить с Google"
                        hasOnPressed: !flow.busy
                        busy: flow.googleBusy
                        leadingMarkSize: 18
                        leadingMark: Component {
                            Image {
                                objectName: "auth-google-mark"
                                source: "assets/branding/google-g.svg"
                                sourceSize: Qt.size(36, 36)
                                width: 18
                                height: 18
                                Accessible.role: Accessible.Graphic
                                Accessible.name: "Google"
                            }
                        }
                        onPressedAction: flow.submitGoogle()
                    }
                    FadingLabelDivider {
                        visible: screen.onEmail
                        antialiasing: true
                        Layout.topMargin: 12
                        Layout.fillWidth: true
                        label: "или"
                    }
                    FadingDivider {
                        visible: screen.onPassword || screen.onReset
                        antialiasing: true
                        Layout.topMargin: 32
                        Layout.fillWidth: true
                    }

                    // Inputs.
                    TextFieldControl {
                        id: emailField
                        objectName: "auth-email"
                        visible: screen.onEmail
                        Layout.topMargin: 16
                        Layout.fillWidth: true
                        hint: "Почта"
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        fill: screen.fieldBackground
                        blur: screen.fieldBlur
                        backdrop: screen.backdrop
                        text: flow.email
                        onEdited: (value) => flow.email = value
                        onSubmitted: flow.submit()
                    }
                    TextFieldControl {
                        id: passwordField
                        objectName: "auth-password"
                        visible: screen.onPassword
                        Layout.topMargin: 16
                        Layout.fillWidth: true
                        hint: "Пароль"
                        obscured: true
                        fill: screen.fieldBackground
                        blur: screen.fieldBlur
                        backdrop: screen.backdrop
                        text: flow.password
                        onEdited: (value) => flow.password = value
                        onSubmitted: flow.submit()
                    }
                    TextFieldControl {
                        id: nameField
                        objectName: "auth-name"
                        visible: screen.onDetails
                        Layout.fillWidth: true
                        hint: "Ваше имя"
                        fill: screen.fieldBackground
                        blur: screen.fieldBlur
                        backdrop: screen.backdrop
                        text: flow.displayName
                        onEdited: (value) => flow.displayName = value
                    }
                    // The kit's code field is no focus scope: this one lets the
                    // screen hand the keyboard to its input.
                    FocusScope {
                        id: codeScope
                        objectName: "auth-code-scope"
                        visible: screen.onOtp || screen.onReset
                        Layout.topMargin: screen.onReset ? 16 : 0
                        Layout.fillWidth: true
                        implicitHeight: codeField.implicitHeight
                        OtpCodeField {
                            id: codeField
                            objectName: "auth-code"
                            width: parent.width
                            enabled: !flow.busy
                            error: flow.hasFailure
                            cellFill: screen.fieldBackground
                            backdrop: screen.backdrop
                            text: flow.code
                            onEdited: (value) => flow.code = value
                            onCompleted: flow.submit()
                        }
                    }
                    TextFieldControl {
                        id: newPasswordField
                        objectName: "auth-new-password"
                        visible: screen.onDetails || screen.onReset
                        Layout.topMargin: screen.onDetails ? 24 : 8
                        Layout.fillWidth: true
                        hint: screen.onDetails ? "Придумайте пароль" : "Новый пароль"
                        obscured: !flow.passwordShown
                        fill: screen.fieldBackground
                        blur: screen.fieldBlur
                        backdrop: screen.backdrop
                        text: flow.password
                        suffix: Component {
                            AppIconAction {
                                objectName: "auth-new-password-visibility"
                                iconCodePoint: flow.passwordShown ? 0xE0BB : 0xE0BA
                                tooltip: flow.passwordShown ? "Скрыть пароль" : "Показать пароль"
                                onPressedAction: flow.togglePasswordShown()
                            }
                        }
                        onEdited: (value) => flow.password = value
                        onSubmitted: if (screen.onReset) flow.submit()
                    }
                    TextFieldControl {
                        id: confirmField
                        objectName: "auth-confirm-password"
                        visible: screen.onDetails
                        Layout.topMargin: 8
                        Layout.fillWidth: true
                        hint: "Повторите пароль"
                        obscured: !flow.confirmationShown
                        fill: screen.fieldBackground
                        blur: screen.fieldBlur
                        backdrop: screen.backdrop
                        text: flow.confirmation
                        suffix: Component {
                            AppIconAction {
                                objectName: "auth-confirm-password-visibility"
                                iconCodePoint: flow.confirmationShown ? 0xE0BB : 0xE0BA
                                tooltip: flow.confirmationShown ? "Скрыть пароль" : "Показать пароль"
                                onPressedAction: flow.toggleConfirmationShown()
                            }
                        }
                        onEdited: (value) => flow.confirmation = value
                        onSubmitted: flow.submit()
                    }

                    FlatButton {
                        objectName: "auth-submit"
                        Layout.topMargin: screen.onDetails ? 24 : 16
                        label: flow.submitLabel
                        hasOnPressed: flow.submitEnabled
                        busy: flow.submitProgress
                        onPressedAction: flow.submit()
                    }

                    // The error slot grows from its top edge and fades.
                    Item {
                        id: errorSlot
                        objectName: flow.errorText !== "" ? "auth-error-" + flow.errorText : "auth-error-empty"
                        readonly property bool shown: flow.errorText !== ""
                        Layout.fillWidth: true
                        // 0 to 1: how far the slot has grown; its height follows the
                        // box, so a wrapping message is never cut.
                        property real reveal: shown ? 1 : 0
                        Layout.preferredHeight: reveal * (errorBox.implicitHeight + 8)
                        clip: reveal < 1
                        opacity: reveal
                        Behavior on reveal {
                            NumberAnimation { duration: 180; easing.type: errorSlot.shown ? Easing.OutCubic : Easing.InCubic }
                        }
                        AuthErrorMessage {
                            id: errorBox
                            objectName: "auth-error"
                            y: 8
                            width: parent.width
                            text: flow.errorText
                        }
                    }

                    AuthLink {
                        objectName: "auth-forgot"
                        visible: screen.onPassword
                        Layout.topMargin: 8
                        Layout.fillWidth: true
                        text: "Забыли пароль?"
                        active: !flow.busy
                        onTapped: flow.forgotPassword()
                    }
                    AuthLink {
                        objectName: "auth-resend"
                        visible: screen.onOtp || screen.onReset
                        Layout.topMargin: 16
                        Layout.fillWidth: true
                        emphasised: true
                        text: flow.resendLabel
                        active: flow.resendEnabled
                        onTapped: flow.resend()
                    }
                }
            }
            AppScrollbarOnDemand { flickable: scroller }

            // The page's first input takes the keyboard when the page is made.
            Timer {
                running: true
                interval: 0
                onTriggered: {
                    if (screen.onEmail) emailField.forceActiveFocus();
                    else if (screen.onPassword) passwordField.forceActiveFocus();
                    else if (screen.onDetails) nameField.forceActiveFocus();
                    else codeScope.forceActiveFocus();
                }
            }
        }
    }

    CircleButton {
        objectName: "auth-restart"
        visible: !screen.onEmail
        x: 12
        y: 8
        size: 40
        tooltip: "Назад"
        iconCodePoint: 0xE048
        hasOnPressed: !flow.busy
        // Slides the page out; the page then restarts the flow.
        onPressedAction: swipe.close()
    }

    Text {
        objectName: "auth-step-title"
        visible: text !== ""
        x: 60
        y: 8
        width: screen.width - 120
        height: 40
        text: flow.stepTitle
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: Theme.colors.textPrimary
    }
}
