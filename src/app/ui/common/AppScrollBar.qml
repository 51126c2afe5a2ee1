import QtQuick
import QtQuick.Controls.Basic
import Tovar

// Stays in sight while there is more to scroll to, not only while scrolling.
ScrollBar {
    id: bar
    // False where the page around scrolls instead.
    property bool wanted: true
    readonly property bool shown: wanted && size < 1.0
    policy: shown ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    padding: 2
    contentItem: Rectangle {
        objectName: "scrollThumb"
        implicitWidth: bar.hovered || bar.pressed ? 8 : 5
        implicitHeight: implicitWidth
        radius: width / 2
        color: bar.pressed || bar.hovered ? Theme.textMuted : Theme.controlBorder
        opacity: bar.shown ? 1 : 0
    }
}
