import QtQuick
import Tovar

// A page of the shell: an app bar with a back arrow and the title when it
// was pushed, a large title (and subtitle) when it is one of the tabs. The
// children go into the body below, which scrolls nothing by itself.
Rectangle {
    id: page
    property string title
    property string subtitle: ""
    property bool embedded: false
    // The width the content column should keep to.
    property real contentWidth: Math.min(640, width - 32)
    default property alias content: body.data
    readonly property Item body: body
    signal back()

    color: Theme.background
    // Escape, Backspace and Alt+Left close a pushed page (keys the controls
    // inside leave unused end up here).
    Keys.onPressed: (event) => {
        if (page.embedded) return
        const alt = event.modifiers & Qt.AltModifier
        if (event.key === Qt.Key_Escape || (event.key === Qt.Key_Backspace && !event.modifiers)
                || (event.key === Qt.Key_Left && alt)) {
            event.accepted = true
            page.back()
        }
    }

    Rectangle {
        id: bar
        objectName: "appBar"
        visible: !page.embedded
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        // By the page's form, not by visibility: a hidden tab keeps its layout (and scroll position).
        height: page.embedded ? 0 : 56
        color: Theme.background
        CircleIconButton {
            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 38
            height: 38
            iconName: "chevronRight"
            rotation: 180
            tooltip: "뒤로"
            onClicked: page.back()
        }
        Text {
            objectName: "appBarTitle"
            anchors.centerIn: parent
            text: page.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.weight: Font.Bold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Theme.outline
        }
    }

    Column {
        id: heading
        visible: page.embedded
        anchors.top: bar.bottom
        anchors.topMargin: page.embedded ? 28 : 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth
        height: page.embedded ? implicitHeight : 0
        spacing: 6
        Text {
            objectName: "pageTitle"
            width: parent.width
            text: page.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 28
            font.weight: Font.Black
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "pageSubtitle"
            visible: page.subtitle.length > 0
            width: parent.width
            text: page.subtitle
            color: Theme.textMuted
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: body
        objectName: "pageBody"
        anchors.top: heading.bottom
        anchors.topMargin: page.embedded ? 18 : 0
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
    }
}
