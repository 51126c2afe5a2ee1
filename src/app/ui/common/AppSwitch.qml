import QtQuick
import QtQuick.Controls.Basic
import Tovar

// On: accent track, light thumb. Off: muted thumb on the alternate surface,
// inside an edge that stands out from the card.
Switch {
    id: control
    spacing: 10
    // What a screen reader calls it when it shows no text of its own.
    property string name: ""
    Accessible.name: name.length > 0 ? name : text
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }
    indicator: Rectangle {
        implicitWidth: 46
        implicitHeight: 26
        x: control.leftPadding
        y: parent.height / 2 - height / 2
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.surfaceAlt
        border.width: control.checked ? 0 : 1.5
        border.color: Theme.controlBorder
        FocusRing { shown: control.visualFocus && InputMode.keyboard; targetRadius: parent.radius }
        opacity: control.enabled ? 1 : 0.5

        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 3
            x: control.checked ? parent.width - width - 3 : 3
            color: control.checked ? Theme.onAccent : Theme.textMuted
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Text {
        text: control.text
        visible: text.length > 0
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
