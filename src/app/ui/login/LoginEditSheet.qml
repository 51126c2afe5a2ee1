import QtQuick
import QtQuick.Controls.Basic
import Tovar

// Log in again from a signed-in screen; a success also saves the pair here.
BottomSheet {
    id: sheet
    objectName: "loginEditSheet"
    title: "로그인 정보 변경"
    // The snack bar message; the sheet shows failures itself.
    property TransientMessage message: null
    property bool saving: false
    property bool failureShown: false
    // Set while this opening waits for the vault; cleared when the sheet closes.
    property bool awaitingVault: false
    readonly property alias userField: user
    readonly property alias passwordField: password

    bottomPadding: 16 + Math.max(0, Qt.inputMethod.keyboardRectangle.height)

    onAboutToShow: {
        user.text = AppState.account.username
        password.text = ""
        password.obscure = true
        saving = false
        failureShown = false
        awaitingVault = true
        AppState.loadSavedPasswordAsync()
    }
    onClosed: awaitingVault = false

    function save() {
        if (saving) return
        saving = true
        AppState.loginAsync(user.text, password.text)
    }

    Connections {
        target: AppState
        function onSavedPasswordLoaded(saved) {
            if (!sheet.awaitingVault) return
            sheet.awaitingVault = false
            if (password.text.length === 0) password.text = saved
        }
        function onLoginFinished(text) {
            if (!sheet.saving) return
            sheet.saving = false
            if (text.length === 0) {
                sheet.failureShown = false
                sheet.close()
                if (sheet.message) sheet.message.show("계정 정보를 저장했습니다.")
            } else {
                sheet.failureShown = true
                if (sheet.message) sheet.message.show(text)
            }
        }
    }

    contentItem: Column {
        spacing: 14
        Text {
            objectName: "sheetTitle"
            width: parent.width
            text: "로그인 정보 변경"
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: Font.Bold
        }
        Text {
            width: parent.width
            text: "아이디와 비밀번호를 다시 확인하고 이 기기에 계정을 등록합니다."
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        LoginField {
            id: user
            objectName: "userField"
            width: parent.width
            label: "아이디"
            icon: "person"
            onSubmitted: password.input.forceActiveFocus()
        }
        LoginField {
            id: password
            objectName: "passwordField"
            width: parent.width
            label: "비밀번호"
            icon: "lock"
            password: true
            onSubmitted: sheet.save()
        }
        FilledButton {
            objectName: "saveButton"
            width: parent.width
            text: sheet.saving ? "저장 중…" : "계정 등록 / 저장"
            enabled: !sheet.saving
            onClicked: sheet.save()
        }
        SnackBar {
            objectName: "sheetSnack"
            anchors.horizontalCenter: undefined
            anchors.bottom: undefined
            width: parent.width
            message: sheet.failureShown ? sheet.message : null
            textColor: Theme.danger
        }
    }
}
