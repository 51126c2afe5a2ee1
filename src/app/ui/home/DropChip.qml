import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A chip with the current choice that opens a menu of all choices below it.
Rectangle {
    id: chip
    property string label
    // Entries with name, label and current.
    property var options: []
    readonly property alias menu: menu
    signal chosen(string name)

    activeFocusOnTab: true
    Keys.onSpacePressed: menu.open()
    Keys.onReturnPressed: menu.open()
    Keys.onEnterPressed: menu.open()
    Keys.onDownPressed: menu.open()
    Accessible.role: Accessible.ComboBox
    Accessible.name: chip.label
    Accessible.focusable: true
    Accessible.onPressAction: menu.open()
    FocusRing { targetRadius: chip.radius }

    implicitWidth: row.implicitWidth + 22
    implicitHeight: 32
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: menu.visible ? Theme.accent : Theme.controlBorder

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            objectName: "chipLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: "chevronDown"
            color: Theme.textMuted
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: menu.open()
    }

    Popup {
        id: menu
        objectName: "chipMenu"
        y: chip.height + 4
        padding: 6
        focus: true
        // The keyboard starts on the current entry.
        onOpened: {
            for (let i = 0; i < entries.count; ++i)
                if (chip.options[i].current) { entries.itemAt(i).forceActiveFocus(Qt.TabFocusReason); return }
            if (entries.count > 0) entries.itemAt(0).forceActiveFocus(Qt.TabFocusReason)
        }
        onClosed: chip.forceActiveFocus(Qt.OtherFocusReason)
        background: Rectangle {
            radius: 12
            color: Theme.surface
            border.width: 1
            border.color: Theme.outline
        }
        contentItem: Column {
            Repeater {
                id: entries
                model: chip.options
                Rectangle {
                    id: option
                    objectName: "option_" + modelData.name
                    function choose() {
                        menu.close()
                        chip.chosen(modelData.name)
                    }
                    activeFocusOnTab: true
                    Keys.onSpacePressed: choose()
                    Keys.onReturnPressed: choose()
                    Keys.onEnterPressed: choose()
                    Keys.onUpPressed: if (index > 0) entries.itemAt(index - 1).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onDownPressed: if (index < entries.count - 1) entries.itemAt(index + 1).forceActiveFocus(Qt.TabFocusReason)
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: modelData.current
                    Accessible.onPressAction: choose()
                    FocusRing { gap: -1; targetRadius: option.radius }
                    width: Math.max(150, entry.implicitWidth + 44)
                    height: 36
                    radius: 8
                    color: optionTap.containsMouse ? Theme.highlight : "transparent"
                    Text {
                        id: entry
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: modelData.current ? Font.Bold : Font.Normal
                    }
                    AppIcon {
                        objectName: "checkMark"
                        visible: modelData.current
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        name: "check"
                        color: Theme.accent
                    }
                    MouseArea {
                        id: optionTap
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: option.choose()
                    }
                }
            }
        }
    }
}
