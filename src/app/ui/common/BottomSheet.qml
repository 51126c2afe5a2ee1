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
    // The keyboard goes back to where it was when this closes.
    property Item focusBefore: null
    function rememberFocus() {
        focusBefore = parent && parent.Window.window ? parent.Window.window.activeFocusItem : null
    }
    function restoreFocus() {
        // A sheet destroyed as it closes has no context left to restore from.
        if (typeof focusBefore === "undefined") return
        const back = focusBefore
        focusBefore = null
        if (!back || !back.visible || !back.Window.window) return
        // Only when the focus is still in this popup (or nowhere): what it opened keeps the keys.
        const box = contentItem ? contentItem.parent : null
        const now = back.Window.window.activeFocusItem
        let inside = !now || now === back.Window.window.contentItem
        for (let i = now; i && !inside; i = i.parent) inside = i === box
        if (inside) back.forceActiveFocus(Qt.OtherFocusReason)
    }
    // Connected, so a sheet's own handlers of the same signals stay as they are.
    Component.onCompleted: {
        aboutToShow.connect(rememberFocus)
        closed.connect(restoreFocus)
    }

    edge: Qt.BottomEdge
    modal: true
    focus: true
    width: parent ? Math.min(parent.width, maxWidth) : implicitWidth
    x: parent ? (parent.width - width) / 2 : 0
    topPadding: 12
    bottomPadding: 16
    leftPadding: 16
    rightPadding: 16
    // The drawer sizes its dimmer to its own width; the dim spreads over the whole window.
    T.Overlay.modal: Item {
        Rectangle {
            objectName: "sheetDim"
            x: -parent.x
            y: -parent.y
            width: parent.Window.width
            height: parent.Window.height
            color: Theme.alpha(Theme.scrim, 0.45)
        }
    }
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
