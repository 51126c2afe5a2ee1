import QtQuick
import Tovar

// One setting: title, subtitle and a trailing control; the whole card
// answers taps only when it has something to open.
SurfaceCard {
    id: card
    property string title
    property string subtitle
    property Component trailing: null

    implicitHeight: Math.max(texts.implicitHeight, trail.implicitHeight) + 2 * padding
    Accessible.name: title
    Accessible.description: subtitle

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: trail.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            objectName: "cardTitle"
            width: parent.width
            text: card.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.Bold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "cardSubtitle"
            width: parent.width
            text: card.subtitle
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 13
            lineHeight: 1.35
            wrapMode: Text.Wrap
        }
    }
    Loader {
        id: trail
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: card.trailing
        // A switch on the card is named by the card.
        onLoaded: if (item && item.name !== undefined && item.name.length === 0) item.name = card.title
    }
}
