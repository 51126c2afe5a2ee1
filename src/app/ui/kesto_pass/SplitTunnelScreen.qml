import QtQuick
import QtQuick.Controls.Basic
import Tovar

// 케스토패스. The user picks desktop apps that skip the tunnel, or the only
// ones that use it; the domains below go direct in every mode. A tab of the
// shell when embedded, else a pushed page with a back arrow.
PageScaffold {
    id: screen
    objectName: "kestoPassScreen"
    title: "케스토패스"
    embedded: true
    contentWidth: Math.min(520, width - 32)
    readonly property alias flickable: flick
    readonly property bool selective: AppState.kestoPass.listState !== "hidden"

    // Once per page: the shell keeps its tabs alive, so this is not repeated on every visit.
    Component.onCompleted: Qt.callLater(AppState.loadAppsIfEmptyAsync)

    Flickable {
        id: flick
        objectName: "kestoPassFlick"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + (screen.embedded ? 24 : 40)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: AppScrollBar {}

        // Keeps the keyboard's row in view.
        function reveal(item) {
            if (!item) return
            const top = item.mapToItem(content, 0, 0).y + content.y
            if (top < contentY) contentY = top
            else if (top + item.height > contentY + height) contentY = top + item.height - height
        }

        Column {
            id: content
            objectName: "kestoPassContent"
            width: screen.contentWidth
            x: (flick.width - width) / 2
            y: screen.embedded ? 0 : 20
            spacing: 14

            SurfaceCard {
                objectName: "modeCard"
                width: parent.width
                padding: 16

                Column {
                    width: parent.width
                    spacing: 12
                    Text {
                        objectName: "modeHeading"
                        width: parent.width
                        text: "VPN 을 사용할 앱"
                        color: Theme.text
                        font: Theme.font("titleMedium")
                        wrapMode: Text.Wrap
                    }
                    ModeSegments {
                        id: segments
                        width: parent.width
                    }
                    Item {
                        width: parent.width
                        height: Math.max(pill.implicitHeight, mode.implicitHeight)
                        DomainPill {
                            id: pill
                            objectName: "domainPill"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            label: AppState.kestoPass.domainLabel
                            icon: AppState.kestoPass.domainIcon
                            tone: Theme[AppState.kestoPass.domainTone]
                        }
                        Text {
                            id: mode
                            objectName: "modeLabel"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: AppState.kestoPass.modeLabel
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.Bold
                        }
                    }
                }
            }

            AppTextField {
                id: search
                objectName: "appSearch"
                visible: screen.selective
                width: parent.width
                placeholderText: "앱 이름으로 검색"
                text: AppState.kestoPass.search
                onTextEdited: AppState.setKestoPassSearch(text)
                KeyNavigation.tab: list.count > 0 ? list : null
            }

            Text {
                objectName: "listStateText"
                visible: screen.selective && text.length > 0
                width: parent.width
                topPadding: 12
                bottomPadding: 12
                horizontalAlignment: Text.AlignHCenter
                text: AppState.kestoPass.listText
                color: Theme.textMuted
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }

            ListView {
                id: list
                objectName: "appList"
                visible: screen.selective && AppState.kestoPass.listState === "list"
                width: parent.width
                height: visible ? contentHeight : 0
                interactive: false
                // Every row is shown and the page scrolls; a list that scrolled itself (while its rows are
                // re-ordered) would draw them over the controls above it.
                clip: true
                onContentYChanged: if (contentY !== originY) contentY = originY
                keyNavigationEnabled: true
                activeFocusOnTab: true
                currentIndex: 0
                spacing: 2
                model: AppState.kestoPass.appModel
                // Rows stay where they are under the pointer; a ticked row moves up once it leaves.
                HoverHandler { id: overList }
                Binding {
                    target: AppState.kestoPass.appModel
                    property: "held"
                    value: overList.hovered
                }
                Component.onDestruction: AppState.kestoPass.appModel.held = false
                property string followId: ""
                delegate: AppRow {
                    objectName: "appRow_" + model.id
                    width: ListView.view.width
                    app: model
                    current: ListView.isCurrentItem
                    onToggled: {
                        list.currentIndex = index
                        list.toggleCurrent()
                    }
                }
                function toggleCurrent() {
                    if (!currentItem) return
                    followId = currentItem.app.id
                    AppState.toggleKestoPassApp(followId)
                }
                // The row moves when its check puts it first or takes it back; the keyboard follows it.
                Connections {
                    target: AppState.kestoPass.appModel
                    function onModelReset() {
                        if (list.followId.length === 0) return
                        const row = AppState.kestoPass.appModel.rowOf(list.followId)
                        if (row >= 0) list.currentIndex = row
                    }
                }
                Keys.onSpacePressed: toggleCurrent()
                Keys.onReturnPressed: toggleCurrent()
                onCurrentItemChanged: if (activeFocus) flick.reveal(currentItem)
                onActiveFocusChanged: if (activeFocus) flick.reveal(currentItem)
            }

            Column {
                objectName: "applyBlock"
                width: parent.width
                spacing: 4
                Text {
                    objectName: "applyLine"
                    width: parent.width
                    text: AppState.kestoPass.applyLine
                    color: AppState.connection.phase === "connected" || AppState.connection.phase === "tunnelReady" ? Theme.warning : Theme.textMuted
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                OutlinedButton {
                    objectName: "kestoPassReconnect"
                    visible: AppState.kestoPass.reconnectOffered
                    text: "지금 다시 연결"
                    onClicked: AppState.reconnectForKestoPassAsync()
                }
                Text {
                    objectName: "summaryLine"
                    width: parent.width
                    text: AppState.kestoPass.summary
                    color: Theme.textMuted
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
