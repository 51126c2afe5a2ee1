import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A secondary action: outlined, full width.
Button {
    id: control
    property color labelColor: Theme.text
    property color borderColor: Theme.controlBorder

    implicitHeight: Theme.outlinedButtonHeight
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
        opacity: control.enabled ? 1 : 0.5
        font.family: Theme.fontFamily
        font.pixelSize: Theme.buttonFontSize
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.buttonRadius
        color: control.down ? Theme.alpha(control.labelColor, 0.10)
                            : (control.hovered ? Theme.alpha(control.labelColor, 0.05) : "transparent")
        border.width: 1
        border.color: control.borderColor
    }
}
