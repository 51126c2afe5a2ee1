import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A low-emphasis action: accent text only.
Button {
    id: control
    property color labelColor: Theme.accentText

    flat: true
    hoverEnabled: true
    // Return and Enter press it too, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // A screen reader's press does what a click does.
    Accessible.name: text
    Accessible.onPressAction: clicked()
    FocusRing { shown: control.visualFocus && InputMode.keyboard; targetRadius: 10 }
    padding: 10
    contentItem: Text {
        text: control.text
        color: control.labelColor
        opacity: control.enabled ? 1 : 0.5
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 10
        color: control.down ? Theme.splash : (control.hovered ? Theme.highlight : "transparent")
    }
}
