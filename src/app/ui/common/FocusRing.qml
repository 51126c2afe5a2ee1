import QtQuick
import Tovar

// The accent ring around the control that holds the keyboard focus while the
// user drives the window by keyboard. Put it inside the control; it follows
// the control's shape.
Rectangle {
    id: ring
    objectName: "focusRing"
    property Item target: parent
    property bool shown: target !== null && target.activeFocus && InputMode.keyboard
    property real gap: 3
    property real targetRadius: 8
    property color ringColor: Theme.accent

    x: -gap
    y: -gap
    width: target ? target.width + 2 * gap : 0
    height: target ? target.height + 2 * gap : 0
    radius: targetRadius + gap
    color: "transparent"
    border.width: 2
    border.color: ringColor
    visible: shown
    z: 100
}
