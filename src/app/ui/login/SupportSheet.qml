import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The service's support contact, with the brand's texts when it sent none.
BottomSheet {
    id: sheet
    objectName: "supportSheet"
    title: AppState.support.supportTitle

    contentItem: Column {
        spacing: 12
        Text {
            objectName: "supportTitle"
            width: parent.width
            text: AppState.support.supportTitle
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: Font.Bold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "supportBody"
            width: parent.width
            text: AppState.support.supportBody
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 14
            lineHeight: 1.3
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "supportEmail"
            visible: AppState.support.supportEmail.length > 0
            width: parent.width
            text: AppState.support.supportEmail
            color: Theme.accentText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        FilledButton {
            objectName: "closeButton"
            width: parent.width
            text: "닫기"
            fillColor: Theme.tonal
            labelColor: Theme.onTonal
            borderColor: Theme.controlBorder
            onClicked: sheet.close()
        }
    }
}
