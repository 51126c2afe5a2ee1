import QtQuick
import QtQuick.Controls.Basic
import Tovar

ProgressBar {
    id: control
    implicitHeight: 6
    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 6
        radius: 3
        color: Theme.surfaceAlt
    }
    contentItem: Item {
        implicitHeight: 6
        Rectangle {
            width: control.indeterminate ? parent.width * 0.3 : control.visualPosition * parent.width
            height: parent.height
            property real sweep: 0
            x: control.indeterminate ? sweep : 0
            radius: 3
            color: Theme.accent
            NumberAnimation on sweep {
                running: control.indeterminate && control.visible
                from: 0
                to: control.width * 0.7
                duration: 900
                loops: Animation.Infinite
            }
        }
    }
}
