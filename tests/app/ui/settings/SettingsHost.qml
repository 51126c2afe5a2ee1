import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// What a shell offers its pages, around the settings tab: the tab index,
// the update flow, pages pushed by file with back to pop.
Item {
    id: host
    property ShellNavigator shellNavigator: ShellNavigator {}
    property UpdateFlow updates: null
    property TransientMessage message: null
    property string deviceManagerPage: "qrc:/Tovar/ui/shell/PlaceholderPage.qml"
    readonly property alias pageStack: stack
    readonly property alias screen: settings

    function pushUrl(url, properties) {
        const page = stack.push(url, properties || {})
        if (page && page.back)
            page.back.connect(function() { if (stack.currentItem === page) stack.pop() })
        return page
    }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: settings
    }
    SettingsScreen {
        id: settings
        deviceManagerPage: host.deviceManagerPage
    }
    UpdateDialog {
        parent: T.Overlay.overlay
        flow: host.updates
    }
}
