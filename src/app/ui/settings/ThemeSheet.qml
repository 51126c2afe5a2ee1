import QtQuick
import Tovar

// Picks the theme: follow the system, light or dark.
BottomSheet {
    id: sheet
    objectName: "themeSheet"
    title: "화면 테마"
    cornerRadius: 20

    contentItem: Item {
        implicitHeight: rows.implicitHeight
        Column {
            id: rows
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(520, parent.width)
            spacing: 2
            SheetTitle {
                objectName: "themeSheetTitle"
                width: parent.width
                leftPadding: 14
                bottomPadding: 8
                text: sheet.title
            }
            Repeater {
                id: rowsRepeater
                model: AppState.settings.themeOptions
                Item {
                    id: row
                    objectName: "themeOption_" + modelData.value
                    readonly property bool current: modelData.current
                    width: rows.width
                    height: 52
                    function choose() {
                        const value = modelData.value
                        sheet.close()
                        AppState.setThemeModeAsync(value)
                    }
                    activeFocusOnTab: true
                    // The keyboard starts on the current mode.
                    focus: current
                    Keys.onSpacePressed: choose()
                    Keys.onReturnPressed: choose()
                    Keys.onEnterPressed: choose()
                    Keys.onUpPressed: if (index > 0) rowsRepeater.itemAt(index - 1).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onDownPressed: if (index < rowsRepeater.count - 1) rowsRepeater.itemAt(index + 1).forceActiveFocus(Qt.TabFocusReason)
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: current
                    Accessible.focusable: true
                    Accessible.onPressAction: choose()
                    FocusRing { gap: -1; targetRadius: 12 }
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: area.pressed ? Theme.splash : (area.containsMouse ? Theme.highlight : "transparent")
                    }
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 14
                        anchors.right: mark.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: row.current ? Font.Bold : Font.Normal
                    }
                    AppIcon {
                        id: mark
                        objectName: "themeOptionCheck"
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        name: "check"
                        color: Theme.accent
                        visible: row.current
                    }
                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        // Close first: the new mode rebuilds these rows.
                        onClicked: row.choose()
                    }
                }
            }
        }
    }
}
