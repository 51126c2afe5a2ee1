import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A round icon button; while busy it spins and ignores taps.
AbstractButton {
    id: control
    property string iconName
    property bool busy: false
    property string tooltip: ""

    implicitWidth: 42
    implicitHeight: 42
    hoverEnabled: true
    enabled: !busy
    Accessible.name: tooltip
    // Return and Enter press it too, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // A screen reader's press does what a click does.
    Accessible.onPressAction: clicked()
    FocusRing { shown: control.visualFocus && InputMode.keyboard; targetRadius: control.width / 2 }

    background: Rectangle {
        radius: width / 2
        color: control.down ? Theme.over(Theme.accent, 0.08, Theme.surface) : Theme.surface
        border.width: 1
        border.color: Theme.controlBorder
    }
    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            width: 20
            height: 20
            visible: !control.busy
            name: control.iconName
            color: Theme.text
        }
        ProgressRing {
            objectName: "busyRing"
            anchors.centerIn: parent
            size: 16
            running: control.busy
        }
    }
    ToolTip.visible: tooltip.length > 0 && hovered
    ToolTip.text: tooltip
    ToolTip.delay: 400
}
