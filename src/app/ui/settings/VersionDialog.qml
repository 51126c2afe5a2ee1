import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The running version, the last check and the sign-in memory, with a new
// check and, when the check found one, the way to the update.
AppDialog {
    id: dialog
    objectName: "versionDialog"
    // The update flow of the shell; none outside a shell.
    property UpdateFlow flow: null

    title: "앱 버전 및 업데이트"

    contentItem: Column {
        spacing: 8
        Repeater {
            model: AppState.updates.versionDialogLines
            Text {
                objectName: "versionLine" + index
                width: dialog.availableWidth
                text: modelData
                color: index === 0 ? Theme.text : Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: index === 0 ? 15 : 13
                font.weight: index === 0 ? Font.DemiBold : Font.Normal
                wrapMode: Text.Wrap
            }
        }
    }

    footer: Flow {
        spacing: 8
        padding: 16
        topPadding: 4
        layoutDirection: Qt.RightToLeft
        TextButton {
            objectName: "versionClose"
            text: "닫기"
            onClicked: dialog.close()
        }
        TextButton {
            objectName: "versionCheck"
            text: "업데이트 확인"
            enabled: !AppState.updates.checkingUpdate
            onClicked: AppState.checkForUpdateAsync()
        }
        FilledButton {
            objectName: "versionDownload"
            visible: AppState.updates.updateOffered && dialog.flow !== null
            implicitHeight: 40
            text: "다운로드"
            onClicked: {
                dialog.close()
                dialog.flow.offerLastUpdate()
            }
        }
    }
}
