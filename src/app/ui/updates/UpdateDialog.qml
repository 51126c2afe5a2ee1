import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The update dialog: shown while the flow holds an update; a forced one
// cannot be dismissed by tapping outside.
AppDialog {
    id: dialog
    objectName: "updateDialog"
    property UpdateFlow flow: null
    readonly property bool wanted: flow !== null && flow.dialogShown

    title: flow ? flow.title : ""
    closePolicy: flow && flow.forced ? Popup.NoAutoClose : (Popup.CloseOnPressOutside | Popup.CloseOnEscape)
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    // Closed from outside (a tap beside it, Escape): the same as "나중에".
    onClosed: if (flow && flow.dialogShown) flow.later()

    contentItem: Column {
        spacing: 10
        Repeater {
            model: dialog.flow ? dialog.flow.lines : []
            Text {
                objectName: "updateLine" + index
                width: dialog.availableWidth
                text: modelData
                color: index === 0 ? Theme.text : Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: index === 0 ? 15 : 13
                font.weight: index === 0 ? Font.DemiBold : Font.Normal
                wrapMode: Text.Wrap
            }
        }
        TextEdit {
            objectName: "updateUrl"
            visible: dialog.flow !== null && dialog.flow.hasUrl
            width: dialog.availableWidth
            height: Math.min(implicitHeight, 2 * fontMetrics.lineSpacing)
            clip: true
            readOnly: true
            selectByMouse: true
            text: dialog.flow ? dialog.flow.url : ""
            color: Theme.accentText
            font.family: Theme.fontFamily
            font.pixelSize: 12
            wrapMode: TextEdit.WrapAnywhere
            FontMetrics { id: fontMetrics; font.family: Theme.fontFamily; font.pixelSize: 12 }
        }
    }

    footer: Row {
        layoutDirection: Qt.RightToLeft
        spacing: 8
        padding: 16
        topPadding: 0
        FilledButton {
            objectName: "updateDownload"
            anchors.verticalCenter: parent.verticalCenter
            visible: dialog.flow !== null && dialog.flow.hasUrl
            text: "다운로드"
            onClicked: dialog.flow.download()
        }
        TextButton {
            objectName: "updateClose"
            anchors.verticalCenter: parent.verticalCenter
            visible: dialog.flow !== null && !dialog.flow.hasUrl
            text: "닫기"
            onClicked: dialog.flow.closeCopying()
        }
        TextButton {
            objectName: "updateLater"
            anchors.verticalCenter: parent.verticalCenter
            visible: dialog.flow !== null && !dialog.flow.forced
            text: "나중에"
            onClicked: dialog.flow.later()
        }
    }
}
