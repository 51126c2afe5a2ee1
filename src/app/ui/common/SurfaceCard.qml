import QtQuick
import Tovar

// A padded surface box with an outline; reacts to taps when tappable.
Rectangle {
    id: card
    default property alias content: body.data
    property real padding: 16
    property bool tappable: false
    signal tapped()

    activeFocusOnTab: tappable
    Keys.onSpacePressed: if (tappable) tapped()
    Keys.onReturnPressed: if (tappable) tapped()
    Keys.onEnterPressed: if (tappable) tapped()
    Accessible.role: tappable ? Accessible.Button : Accessible.Grouping
    Accessible.focusable: tappable
    Accessible.onPressAction: if (tappable) tapped()
    // Inside the edge: the card clips its children.
    FocusRing { gap: 0; targetRadius: card.radius }

    implicitWidth: body.childrenRect.width + 2 * padding
    implicitHeight: body.childrenRect.height + 2 * padding
    radius: Theme.cardRadius
    color: Theme.surface
    border.width: 1
    border.color: Theme.outline
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Theme.accent
        opacity: tap.pressed ? 0.08 : (tap.containsMouse ? 0.04 : 0)
        visible: card.tappable
    }
    Item {
        id: body
        anchors.fill: parent
        anchors.margins: card.padding
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        enabled: card.tappable
        hoverEnabled: card.tappable
        cursorShape: card.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.tapped()
    }
}
