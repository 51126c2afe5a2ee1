import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// A modal sheet from the bottom edge with rounded top corners.
Drawer {
    id: sheet
    property real cornerRadius: Theme.bottomSheetRadius
    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : implicitWidth
    topPadding: 12
    bottomPadding: 16
    leftPadding: 16
    rightPadding: 16
    T.Overlay.modal: Rectangle { color: Theme.alpha(Theme.scrim, 0.45) }
    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: sheet.cornerRadius
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
        // Square off the bottom corners.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: sheet.cornerRadius
            color: Theme.surface
        }
    }
}
