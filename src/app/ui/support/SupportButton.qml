import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A full-width action with an icon before its label; while busy a small
// spinner takes the icon's place.
Button {
    id: control
    property string iconName: ""   // an AppIcon
    property string markName: ""   // a SupportMark
    property bool busy: false
    property color fillColor: Theme.accentStrong
    property color labelColor: Theme.onAccent
    property color borderColor: "transparent"
    property real buttonHeight: Theme.filledButtonHeight

    implicitHeight: buttonHeight
    implicitWidth: Math.max(120, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: true
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.name: text
    Accessible.onPressAction: clicked()
    FocusRing { shown: control.visualFocus && InputMode.keyboard; targetRadius: Theme.buttonRadius }

    contentItem: Item {
        implicitWidth: line.implicitWidth
        implicitHeight: line.implicitHeight
        Row {
            id: line
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 8
            Item {
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                visible: control.busy || control.iconName.length > 0 || control.markName.length > 0
                ProgressRing {
                    objectName: "busySpinner"
                    anchors.centerIn: parent
                    size: 16
                    running: control.busy
                    color: control.labelColor
                }
                AppIcon {
                    anchors.fill: parent
                    visible: !control.busy && control.iconName.length > 0
                    name: control.iconName
                    color: control.labelColor
                    opacity: control.enabled ? 1 : 0.7
                }
                SupportMark {
                    anchors.fill: parent
                    visible: !control.busy && control.markName.length > 0
                    name: control.markName
                    color: control.labelColor
                    opacity: control.enabled ? 1 : 0.7
                }
            }
            Text {
                objectName: "buttonLabel"
                width: Math.min(implicitWidth, line.parent.width - 28)
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                color: control.labelColor
                opacity: control.enabled ? 1 : 0.7
                font.family: Theme.fontFamily
                font.pixelSize: Theme.buttonFontSize
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
        }
    }
    background: Rectangle {
        radius: Theme.buttonRadius
        color: control.enabled ? control.fillColor : Theme.alpha(control.fillColor, 0.45)
        border.width: control.borderColor.a > 0 ? 1 : 0
        border.color: control.borderColor
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.labelColor
            opacity: control.down ? 0.12 : (control.hovered ? 0.05 : 0)
        }
    }
}
