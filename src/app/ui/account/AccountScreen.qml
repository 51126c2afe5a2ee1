import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// Who is signed in, the subscription and the devices; the ways to the device
// manager, the login edit sheet and sign-out.
PageScaffold {
    id: screen
    objectName: "accountScreen"
    title: "계정"
    embedded: false
    // Set while this screen waits for its own sign-out.
    property bool signingOut: false
    readonly property alias logoutDialog: logoutDialog

    function openDevices() {
        ShellScope.push(screen, "qrc:/Tovar/ui/account/DeviceManagerScreen.qml", {})
    }

    Connections {
        target: AppState
        function onLogoutFinished() {
            if (!screen.signingOut) return
            screen.signingOut = false
            if (screen.visible) screen.back()
        }
    }

    Flickable {
        anchors.fill: parent
        KeepFocusInView {}
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: AppScrollBar {}

        Column {
            id: column
            y: 24
            anchors.horizontalCenter: parent.horizontalCenter
            width: screen.contentWidth
            spacing: 0

            SurfaceCard {
                objectName: "accountCard"
                width: parent.width
                padding: 18
                implicitHeight: 96
                Rectangle {
                    id: avatar
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 56
                    height: 56
                    radius: 28
                    color: Theme.alpha(Theme.accent, 0.13)
                    AccountIcon {
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        name: "person"
                        color: Theme.accent
                    }
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 16
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        text: "아이디"
                        color: Theme.textMuted
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "accountName"
                        width: parent.width
                        text: AppState.account.accountName
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 19
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "accountSummary"
                        width: parent.width
                        text: AppState.account.accountSummary
                        color: Theme.textMuted
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
            }

            Item { width: 1; height: 24 }
            SectionLabel { width: parent.width; text: "기기" }
            AccountTile {
                objectName: "devicesTile"
                width: parent.width
                icon: "devices"
                title: "내 기기 관리"
                line: "접속 중인 기기 확인 및 강제 종료"
                onTapped: screen.openDevices()
            }

            Item { width: 1; height: 20 }
            SectionLabel { width: parent.width; text: "로그인 정보" }
            AccountTile {
                objectName: "loginEditTile"
                width: parent.width
                icon: "edit"
                title: "로그인 정보 변경"
                line: "아이디 · 비밀번호 다시 확인"
                onTapped: ShellScope.showLoginEditSheet(screen)
            }

            Item { width: 1; height: 20 }
            TextButton {
                objectName: "logoutButton"
                anchors.horizontalCenter: parent.horizontalCenter
                enabled: !screen.signingOut
                labelColor: Theme.danger
                text: "이 기기에서 로그아웃"
                leftPadding: 40
                AccountIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    name: "logout"
                    color: Theme.danger
                }
                onClicked: logoutDialog.open()
            }

            Item { width: 1; height: 28 }
            Text {
                objectName: "accountFooter"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: AppState.account.accountFooter
                color: Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    ConfirmDialog {
        id: logoutDialog
        objectName: "logoutDialog"
        parent: T.Overlay.overlay
        title: "로그아웃"
        text: "저장된 로그인 정보를 삭제합니다. 계속할까요?"
        confirmText: "로그아웃"
        onConfirmed: {
            screen.signingOut = true
            AppState.logoutFromScreenAsync()
        }
    }
}
