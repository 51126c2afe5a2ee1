import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A labelled input with a leading icon; a password field gets the eye button.
Column {
    id: field
    property string label
    property string icon
    property alias placeholder: input.placeholderText
    property alias text: input.text
    property alias input: input
    property bool password: false
    property bool obscure: true
    signal submitted()

    spacing: 8

    Text {
        text: field.label
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    AppTextField {
        id: input
        objectName: "input"
        width: parent.width
        leftPadding: 44
        rightPadding: field.password ? 48 : Theme.inputPaddingH
        echoMode: field.password && field.obscure ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        inputMethodHints: field.password ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText : Qt.ImhNoAutoUppercase
        onAccepted: field.submitted()

        ScreenIcon {
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            name: field.icon
            color: Theme.textMuted
        }
        AbstractButton {
            objectName: "eyeButton"
            visible: field.password
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            focusPolicy: Qt.NoFocus
            contentItem: Item {
                ScreenIcon {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    name: field.obscure ? "eyeOff" : "eye"
                    color: Theme.textMuted
                }
            }
            onClicked: field.obscure = !field.obscure
        }
    }
}
