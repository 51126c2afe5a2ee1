import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// A modal sheet from the bottom edge with rounded top corners, centred and
// no wider than a phrase of text wants on a desktop window.
Drawer {
    id: sheet
    property real cornerRadius: Theme.bottomSheetRadius
    property real maxWidth: 560
    // What a screen reader calls the sheet.
    property string title: ""
    edge: Qt.BottomEdge
    modal: true
    focus: true
    width: parent ? Math.min(parent.width, maxWidth) : implicitWidth
    x: parent ? (parent.width - width) / 2 : 0
    topPadding: 12
    bottomPadding: 16
    leftPadding: 16
    rightPadding: 16
    T.Overlay.modal: Rectangle { color: Theme.alpha(Theme.scrim, 0.45) }
    // The rounded box runs on below the window's edge, so its sides reach it.
    background: Item {
        objectName: "sheetFrame"
        clip: true
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title
        Rectangle {
            width: parent.width
            height: parent.height + sheet.cornerRadius
            radius: sheet.cornerRadius
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
    }
}
