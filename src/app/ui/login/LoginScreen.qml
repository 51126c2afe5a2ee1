import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// The whole window while nobody is signed in.
Rectangle {
    id: screen
    // The keyboard starts in the first field.
    function focusFirstField() { if (visible) user.input.forceActiveFocus(Qt.OtherFocusReason) }
    onVisibleChanged: focusFirstField()
    Component.onCompleted: Qt.callLater(focusFirstField)
    objectName: "loginScreen"
    property string error: ""
    property bool submitting: false
    readonly property alias userField: user
    readonly property alias passwordField: password
    readonly property alias supportSheet: support

    color: Theme.background

    function submit() {
        if (AppState.account.loggingIn) return
        error = ""
        submitting = true
        AppState.loginAsync(user.text, password.text)
    }

    Connections {
        target: AppState
        function onLoginFinished(text) {
            if (!screen.submitting) return
            screen.submitting = false
            screen.error = text
        }
    }

    Flickable {
        id: flick
        KeepFocusInView {}
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(400, flick.width - 48)
            x: (flick.width - width) / 2
            y: Math.max(32, (flick.height - implicitHeight) / 2)
            spacing: 16

            Column {
                width: parent.width
                spacing: 10
                BrandLogo {
                    anchors.horizontalCenter: parent.horizontalCenter
                    accentColor: Theme.accent
                    onAccentColor: Theme.onAccent
                }
                Text {
                    objectName: "productName"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Brand.displayName
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 30
                    font.weight: Font.Black
                    font.letterSpacing: 1.2
                }
                Text {
                    objectName: "tagline"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Brand.tagline
                    color: Theme.textMuted
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }
            }
            Item { width: 1; height: 8 }
            LoginField {
                id: user
                objectName: "userField"
                width: parent.width
                label: "아이디"
                icon: "person"
                placeholder: "가입한 아이디"
                input.focus: true
                onSubmitted: password.input.forceActiveFocus()
            }
            LoginField {
                id: password
                objectName: "passwordField"
                width: parent.width
                label: "비밀번호"
                icon: "lock"
                placeholder: "비밀번호"
                password: true
                onSubmitted: screen.submit()
            }
            Rectangle {
                objectName: "errorBox"
                visible: screen.error.length > 0
                width: parent.width
                height: errorText.implicitHeight + 24
                radius: 12
                color: Theme.alpha(Theme.danger, 0.10)
                border.width: 1
                border.color: Theme.alpha(Theme.danger, 0.45)
                Text {
                    id: errorText
                    objectName: "errorText"
                    anchors.fill: parent
                    anchors.margins: 12
                    text: screen.error
                    color: Theme.danger
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
            }
            FilledButton {
                id: loginButton
                objectName: "loginButton"
                width: parent.width
                text: AppState.account.loggingIn ? "" : "로그인"
                enabled: !AppState.account.loggingIn
                onClicked: screen.submit()
                ProgressRing {
                    objectName: "loginRing"
                    anchors.centerIn: parent
                    size: 20
                    running: AppState.account.loggingIn
                    color: Theme.onAccent
                    trackColor: Theme.alpha(Theme.onAccent, 0.25)
                }
            }
            TextButton {
                objectName: "supportButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "고객센터 안내"
                onClicked: support.open()
            }
            Text {
                objectName: "footer"
                anchors.horizontalCenter: parent.horizontalCenter
                text: AppState.account.deviceFooter
                color: Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    SupportSheet {
        id: support
        parent: T.Overlay.overlay
    }
}
