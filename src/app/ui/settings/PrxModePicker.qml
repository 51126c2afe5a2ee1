import QtQuick
import QtQuick.Controls.Basic
import Tovar

// The current PRX mode in a small gold box; the menu under it lists the
// three modes with the current one checked.
Item {
    id: picker
    objectName: "prxModePicker"
    readonly property alias menu: menu

    implicitWidth: box.width
    implicitHeight: box.height

    activeFocusOnTab: true
    Keys.onSpacePressed: menu.open()
    Keys.onReturnPressed: menu.open()
    Keys.onEnterPressed: menu.open()
    Keys.onDownPressed: menu.open()
    Accessible.role: Accessible.ComboBox
    Accessible.name: "PRX 연결 방식: " + AppState.settings.prxModeLabel
    Accessible.focusable: true
    Accessible.onPressAction: menu.open()
    FocusRing { target: box; parent: box; targetRadius: box.radius; shown: picker.activeFocus && InputMode.keyboard }

    Rectangle {
        id: box
        width: row.implicitWidth + 20
        height: 32
        radius: 10
        color: area.pressed ? Theme.alpha(Theme.gold, 0.12) : "transparent"
        border.width: 1
        border.color: Theme.alpha(Theme.gold, 0.7)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            Text {
                objectName: "prxModeShort"
                anchors.verticalCenter: parent.verticalCenter
                text: AppState.settings.prxModeLabel
                color: Theme.gold
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.Bold
            }
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: "chevronDown"
                color: Theme.gold
            }
        }
        MouseArea {
            id: area
            objectName: "prxModeButton"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: menu.open()
        }
    }

    Popup {
        id: menu
        objectName: "prxModeMenu"
        y: box.height + 6
        x: box.width - width
        width: 320
        padding: 6
        modal: false
        focus: true
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        onOpened: {
            for (let i = 0; i < entries.count; ++i)
                if (entries.itemAt(i).current) { entries.itemAt(i).forceActiveFocus(Qt.TabFocusReason); return }
        }
        onClosed: picker.forceActiveFocus(Qt.OtherFocusReason)
        background: Rectangle {
            radius: 14
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
        contentItem: Column {
            spacing: 2
            Repeater {
                id: entries
                model: AppState.settings.prxModeOptions
                Item {
                    id: entry
                    objectName: "prxOption_" + modelData.name
                    readonly property bool current: modelData.current
                    width: menu.availableWidth
                    height: entryTexts.implicitHeight + 20
                    function choose() {
                        const mode = modelData.name
                        menu.close()
                        AppState.setPrxModeByName(mode)
                    }
                    activeFocusOnTab: true
                    Keys.onSpacePressed: choose()
                    Keys.onReturnPressed: choose()
                    Keys.onEnterPressed: choose()
                    Keys.onUpPressed: if (index > 0) entries.itemAt(index - 1).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onDownPressed: if (index < entries.count - 1) entries.itemAt(index + 1).forceActiveFocus(Qt.TabFocusReason)
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.label
                    Accessible.description: modelData.description
                    Accessible.checkable: true
                    Accessible.checked: current
                    Accessible.onPressAction: choose()
                    FocusRing { gap: -1; targetRadius: 10 }
                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: entryArea.pressed ? Theme.splash : (entryArea.containsMouse ? Theme.highlight : "transparent")
                    }
                    Column {
                        id: entryTexts
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.right: mark.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            width: parent.width
                            text: modelData.label
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.Bold
                        }
                        Text {
                            width: parent.width
                            text: modelData.description
                            color: Theme.textMuted
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            lineHeight: 1.3
                            wrapMode: Text.Wrap
                        }
                    }
                    AppIcon {
                        id: mark
                        objectName: "prxOptionCheck"
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                        name: "check"
                        color: Theme.accent
                        visible: entry.current
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        // Close first: the new mode rebuilds these entries.
                        onClicked: entry.choose()
                    }
                }
            }
        }
    }
}
