import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The visible servers, or why there are none.
Item {
    id: list
    objectName: "serverList"
    property bool compact: false
    readonly property alias view: view

    ListView {
        id: view
        objectName: "serverListView"
        anchors.fill: parent
        visible: AppState.visibleCount > 0
        clip: true
        spacing: 8
        model: AppState.serverModel
        boundsBehavior: Flickable.StopAtBounds
        footer: Item { width: 1; height: 12 }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: ServerRow {
            width: view.width
            compact: list.compact
        }
    }

    Column {
        objectName: "emptyList"
        visible: AppState.visibleCount === 0
        anchors.centerIn: parent
        spacing: 10
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 34
            height: 34
            name: "storage"
            color: Theme.textMuted
        }
        Text {
            objectName: "emptyText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppState.serverListPlaceholder
            color: Theme.textMuted
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: 14
            lineHeight: 1.3
        }
    }
}
