import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// The account's device sessions as the service reports them; any of them
// can be ended to free a place under the account's limit.
PageScaffold {
    id: screen
    objectName: "deviceManagerScreen"
    title: "내 기기 관리"
    embedded: false
    // The row the open dialog is about, and whether an end is under way.
    property var pendingRow: null
    property bool stopping: false
    property bool reloading: false
    readonly property alias stopDialog: stopDialog

    function say(text) {
        const m = ShellScope.messageOf(screen)
        if (m) m.show(text)
    }
    function reload() {
        screen.reloading = true
        AppState.reloadDevicesAsync()
    }
    function forceStop(row) {
        if (row.blockedText.length > 0) {
            say(row.blockedText)
            return
        }
        screen.pendingRow = row
        stopDialog.text = row.prompt
        stopDialog.open()
    }

    Connections {
        target: AppState
        function onDeviceStopFinished(text) {
            if (!screen.stopping) return
            screen.stopping = false
            if (screen.visible) screen.say(text)
        }
        function onDevicesReloaded(error) {
            if (!screen.reloading) return
            screen.reloading = false
            if (error.length > 0 && screen.visible) screen.say(error)
        }
    }

    Component.onCompleted: {
        const w = screen.Window.window
        if (!w) {
            Qt.callLater(screen.reload)
            return
        }
        w.frameSwapped.connect(function once() {
            w.frameSwapped.disconnect(once)
            screen.reload()
        })
    }

    CircleIconButton {
        objectName: "refreshButton"
        // Up in the app bar, which ends where the body starts.
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: -(56 + height) / 2
        width: 38
        height: 38
        iconName: "refresh"
        tooltip: "새로고침"
        enabled: !AppState.account.loadingSessions
        opacity: enabled ? 1 : 0.5
        onClicked: screen.reload()
    }

    Flickable {
        anchors.fill: parent
        KeepFocusInView {}
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            y: 24
            anchors.horizontalCenter: parent.horizontalCenter
            // A wide window shows the devices two to a line.
            readonly property bool twoColumns: screen.width >= 1000
            width: twoColumns ? Math.min(900, screen.width - 64) : Math.min(520, screen.width - 32)
            spacing: 12

            SurfaceCard {
                objectName: "usageCard"
                width: parent.width
                padding: 18
                implicitHeight: 84
                Rectangle {
                    id: usageBadge
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    height: 44
                    radius: 14
                    color: Theme.alpha(Theme.accent, 0.13)
                    AccountIcon {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        name: "devices"
                        color: Theme.accent
                    }
                }
                Column {
                    anchors.left: usageBadge.right
                    anchors.leftMargin: 14
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        objectName: "usageLabel"
                        width: parent.width
                        text: AppState.account.deviceUsageLabel
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 17
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    Text {
                        text: "동시 접속 한도"
                        color: Theme.textMuted
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
            }

            Column {
                objectName: "emptyState"
                visible: rows.count === 0
                width: parent.width
                topPadding: 36
                spacing: 8
                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 56
                    height: 56
                    AccountIcon {
                        anchors.fill: parent
                        visible: !AppState.account.loadingSessions
                        name: "devices"
                        color: Theme.alpha(Theme.textMuted, 0.6)
                    }
                    ProgressRing {
                        objectName: "devicesBusy"
                        anchors.centerIn: parent
                        size: 40
                        running: AppState.account.loadingSessions
                    }
                }
                Item { width: 1; height: 4 }
                Text {
                    objectName: "emptyTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: AppState.account.deviceEmptyTitle
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "emptyLine"
                    visible: text.length > 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: AppState.account.deviceEmptyLine
                    color: Theme.textMuted
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }

            Flow {
                objectName: "deviceTiles"
                width: parent.width
                spacing: 12
                Repeater {
                    id: rows
                    model: AppState.account.deviceRows
                    DeviceTile {
                        objectName: "deviceRow" + index
                        width: column.twoColumns ? (column.width - 12) / 2 : column.width
                        row: modelData
                        busy: screen.stopping
                        onStopRequested: screen.forceStop(modelData)
                    }
                }
            }
        }
    }

    ConfirmDialog {
        id: stopDialog
        objectName: "stopDialog"
        parent: T.Overlay.overlay
        title: "기기 연결 종료"
        confirmText: "종료"
        onConfirmed: {
            if (!screen.pendingRow) return
            screen.stopping = true
            AppState.forceStopDeviceAsync(screen.pendingRow)
            screen.pendingRow = null
        }
        onClosed: if (!screen.stopping) screen.pendingRow = null
    }
}
