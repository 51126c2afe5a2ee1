import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The main action of a screen: accent fill, full width.
Button {
    id: control
    property color fillColor: Theme.accentStrong
    property color labelColor: Theme.onAccent
    property color borderColor: "transparent"

    implicitHeight: Theme.filledButtonHeight
    implicitWidth: Math.max(120, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: 20
    rightPadding: 20
    hoverEnabled: true
    // Return and Enter press it too, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // A screen reader's press does what a click does.
    Accessible.name: text
    Accessible.onPressAction: clicked()
    FocusRing { shown: control.visualFocus && InputMode.keyboard; targetRadius: Theme.buttonRadius }

    contentItem: Text {
        text: control.text
        color: control.labelColor
        opacity: control.enabled ? 1 : 0.7
        font.family: Theme.fontFamily
        font.pixelSize: Theme.buttonFontSize
        font.weight: Font.Bold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.buttonRadius
        color: control.enabled ? control.fillColor : Theme.alpha(control.fillColor, 0.45)
        border.width: control.borderColor.a > 0 ? 1 : 0
        border.color: control.borderColor
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "white"
            opacity: control.down ? 0.14 : (control.hovered ? 0.06 : 0)
        }
    }
}
