import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// A centred modal dialog on the surface colour.
Dialog {
    id: dialog
    modal: true
    anchors.centerIn: parent
    padding: 22
    width: Math.min(parent ? parent.width - 48 : 420, 420)
    T.Overlay.modal: Rectangle { color: Theme.alpha(Theme.scrim, 0.5) }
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

    background: Rectangle {
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        radius: Theme.dialogRadius
        color: Theme.surface
        border.width: 1
        border.color: Theme.outline
    }
    header: Text {
        visible: dialog.title.length > 0
        text: dialog.title
        color: Theme.text
        font: Theme.font("titleMedium")
        padding: 22
        bottomPadding: 0
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
}
