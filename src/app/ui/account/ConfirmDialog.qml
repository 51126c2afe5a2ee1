import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A question with "취소" and one confirming action.
AppDialog {
    id: dialog
    property string text
    property string confirmText
    signal confirmed()

    contentItem: Text {
        objectName: "confirmText"
        text: dialog.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 15
        lineHeight: 1.25
        wrapMode: Text.Wrap
    }
    // The safe choice comes first, for the eye (left) and for the keyboard.
    onOpened: cancel.forceActiveFocus(Qt.TabFocusReason)
    footer: Item {
        implicitHeight: buttons.implicitHeight
        Row {
            id: buttons
            anchors.right: parent.right
            spacing: 8
            padding: 16
            topPadding: 0
            TextButton {
                id: cancel
                objectName: "cancelButton"
                text: "취소"
                labelColor: Theme.textMuted
                onClicked: dialog.close()
            }
            TextButton {
                objectName: "confirmButton"
                text: dialog.confirmText
                labelColor: Theme.danger
                onClicked: {
                    dialog.confirmed()
                    dialog.close()
                }
            }
        }
    }
}
