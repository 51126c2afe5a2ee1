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
