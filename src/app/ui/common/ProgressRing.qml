import QtQuick
import Tovar

// An indeterminate spinner: a turning accent arc on a faint track.
ArcPainter {
    id: ring
    property bool running: true
    property int size: 28

    implicitWidth: size
    implicitHeight: size
    strokeWidth: Math.max(2, size / 9)
    color: Theme.accent
    trackColor: Theme.surfaceAlt
    spanAngle: 100
    visible: running

    NumberAnimation on startAngle {
        from: 0
        to: 360
        duration: 1100
        loops: Animation.Infinite
        running: ring.running && ring.visible
    }
}
