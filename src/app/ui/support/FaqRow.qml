import QtQuick
import Tovar

// One question; a tap shows its answer under it, another tap hides it.
Rectangle {
    id: row
    property string question
    property string answer
    property bool expanded: false

    activeFocusOnTab: true
    Keys.onSpacePressed: expanded = !expanded
    Keys.onReturnPressed: expanded = !expanded
    Keys.onEnterPressed: expanded = !expanded
    Accessible.role: Accessible.Button
    Accessible.name: question
    Accessible.description: expanded ? answer : ""
    Accessible.checkable: true
    Accessible.checked: expanded
    Accessible.focusable: true
    Accessible.onPressAction: expanded = !expanded
    FocusRing { targetRadius: row.radius }

    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: expanded ? Theme.surfaceAlt : (tap.containsMouse ? Theme.alpha(Theme.surfaceAlt, 0.6) : "transparent")
    border.width: 1
    border.color: Theme.outline

    Column {
        id: column
        x: 14
        y: 12
        width: row.width - 28
        spacing: 8
        Item {
            width: parent.width
            height: Math.max(questionText.implicitHeight, 20)
            Text {
                id: questionText
                objectName: "faqQuestion"
                anchors.left: parent.left
                anchors.right: chevron.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: row.question
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            AppIcon {
                id: chevron
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                name: "chevronDown"
                color: Theme.textMuted
                rotation: row.expanded ? 180 : 0
            }
        }
        Text {
            objectName: "faqAnswer"
            visible: row.expanded
            width: parent.width
            text: row.answer
            textFormat: Text.PlainText
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 14
            lineHeight: 1.35
            wrapMode: Text.Wrap
        }
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.expanded = !row.expanded
    }
}
