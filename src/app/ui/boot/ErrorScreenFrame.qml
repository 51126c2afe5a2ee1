import QtQuick
import Tovar

// The frame of the start-up failure screens: brand background, a centred
// column at most 520 wide that scrolls when the window is short.
Rectangle {
    id: frame
    default property alias content: column.data
    property alias snackBar: snack
    property TransientMessage message: null
    // Height the column may take without scrolling.
    readonly property real availableHeight: flick.height - 64
    readonly property real spacing: column.spacing

    color: Brand.backgroundColor

    Flickable {
        id: flick
        KeepFocusInView {}
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(520, flick.width - 48)
            x: (flick.width - width) / 2
            y: Math.max(32, (flick.height - implicitHeight) / 2)
            spacing: 16
        }
    }

    SnackBar {
        id: snack
        message: frame.message
        fill: Brand.surfaceAltColor
        textColor: Brand.textColor
        borderColor: Brand.outlineColor
    }
}
