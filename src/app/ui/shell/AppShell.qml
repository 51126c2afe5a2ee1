import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tovar

// Three pages kept alive behind the navigation bar; the home menu and the
// pages pushed over the shell.
Item {
    id: shell
    objectName: "appShell"
    property ShellNavigator shellNavigator: ShellNavigator {}
    property TransientMessage message: null
    property UpdateFlow updates: null
    property ClipboardAction copyAction: null
    readonly property int index: shellNavigator.index
    readonly property alias homeMenu: menu
    readonly property alias pageStack: stack

    function openHomeMenu() { menu.open() }
    // A page by its QML file; its back() signal pops it. The keyboard goes
    // with the page and comes back to where it was.
    function pushUrl(url, properties) { return pushReturningTo(url, properties, null) }
    // The same, with the keys coming back to `returnTo` when it is given.
    function pushReturningTo(url, properties, returnTo) {
        const w = shell.Window.window
        const before = returnTo ? returnTo : (w ? w.activeFocusItem : null)
        const page = stack.push(url, properties || {})
        if (page && page.back)
            page.back.connect(function() {
                if (stack.currentItem !== page) return
                stack.pop()
                if (stack.depth !== 1) return
                // Back where the keyboard was when the page opened.
                if (before && before.visible && before.Window.window) before.forceActiveFocus(Qt.OtherFocusReason)
                else tabs.forceActiveFocus(Qt.OtherFocusReason)
            })
        if (page) page.forceActiveFocus(Qt.OtherFocusReason)
        return page
    }
    // A tab from anywhere in the shell: pages pushed over it close.
    function showTab(i) {
        if (menu.opened) menu.close()
        if (stack.depth > 1) stack.pop(null)
        shellNavigator.go(i)
    }
    function stepTab(from, by) {
        const to = from + by
        if (to < 0 || to >= navItems.count) return
        navItems.itemAt(to).forceActiveFocus(Qt.TabFocusReason)
        shellNavigator.go(to)
    }

    // Keys go to what the user sees: a hidden tab keeps no focus. The focus
    // moves into the shown tab, unless it is on the navigation bar itself.
    function focusShownTab() {
        if (stack.depth > 1) return  // a page over the tabs has the keys
        const page = [homePage, kestoPassTab.item, settingsTab.item][shell.index]
        const w = shell.Window.window
        const focused = w ? w.activeFocusItem : null
        for (let i = focused; i; i = i.parent)
            if (i === nav || i === page) return
        if (page) page.forceActiveFocus(Qt.OtherFocusReason)
    }
    Connections {
        target: shell.shellNavigator
        function onIndexChanged() { Qt.callLater(shell.focusShownTab) }
    }

    Shortcut { sequence: "Ctrl+1"; enabled: shell.visible; onActivated: shell.showTab(0) }
    Shortcut { sequence: "Ctrl+2"; enabled: shell.visible; onActivated: shell.showTab(1) }
    Shortcut { sequence: "Ctrl+3"; enabled: shell.visible; onActivated: shell.showTab(2) }
    Shortcut { sequence: "Ctrl+R"; enabled: shell.visible; onActivated: AppState.refreshServersAsync() }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: shell.visible
        onActivated: {
            shell.showTab(0)
            homePage.searchRequested()
        }
    }
    Shortcut { sequence: "Ctrl+Shift+C"; enabled: shell.visible; onActivated: AppState.toggleConnectionAsync() }
    // A new sheet on each opening, gone with its inputs once closed.
    function openLoginEditSheet() {
        const sheet = loginEditSheet.createObject(T.Overlay.overlay, { message: shell.message })
        sheet.closed.connect(function() { sheet.destroy() })
        sheet.open()
        return sheet
    }
    // Runs once the shell has drawn its first frame.
    function promptStartupUpdate() {
        if (updates)
            updates.promptStartupFor(shell)
    }

    StackView {
        id: stack
        objectName: "shellStack"
        anchors.fill: parent
        initialItem: tabs
    }

    Item {
        id: tabs
        objectName: "shellTabs"

        Item {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: nav.top

            HomeScreen {
                id: homePage
                objectName: "homePage"
                updates: shell.updates
                anchors.fill: parent
                visible: shell.index === 0
            }
            // The other tabs are made on their first visit and kept, so a
            // start holds only the home and a tab keeps its scroll position.
            KeptLoader {
                id: kestoPassTab
                anchors.fill: parent
                visible: shell.index === 1
                wanted: visible
                sourceComponent: Component {
                    SplitTunnelScreen { objectName: "kestoPassPage" }
                }
            }
            KeptLoader {
                id: settingsTab
                anchors.fill: parent
                visible: shell.index === 2
                wanted: visible
                sourceComponent: Component {
                    SettingsScreen { objectName: "settingsPage" }
                }
            }
        }

        Rectangle {
            id: nav
            objectName: "navigationBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 64
            color: Theme.surface
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 1
                color: Theme.outline
            }
            // Centred, and no wider apart than a thumb's reach on a wide window.
            Row {
                objectName: "navigationItems"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.topMargin: 1
                Accessible.role: Accessible.PageTabList
                Accessible.name: "탐색"
                Repeater {
                    id: navItems
                    model: [
                        { label: "홈", icon: "homeOutline", selectedIcon: "home" },
                        { label: "케스토패스", icon: "globeOff", selectedIcon: "globe" },
                        { label: "설정", icon: "settingsOutline", selectedIcon: "settings" }
                    ]
                    NavItem {
                        objectName: "navItem" + index
                        width: Math.min(nav.width / 3, 200)
                        height: nav.height - 1
                        label: modelData.label
                        icon: modelData.icon
                        selectedIcon: modelData.selectedIcon
                        selected: shell.index === index
                        onTapped: shell.shellNavigator.go(index)
                        // The arrows move along the bar.
                        Keys.onLeftPressed: shell.stepTab(index, -1)
                        Keys.onRightPressed: shell.stepTab(index, 1)
                    }
                }
            }
        }
    }

    Component {
        id: loginEditSheet
        LoginEditSheet {}
    }

    HomeMenu {
        id: menu
        parent: T.Overlay.overlay
        onAccountChosen: shell.pushReturningTo("qrc:/Tovar/ui/account/AccountScreen.qml", {}, menu.opener)
        onSupportChosen: shell.pushReturningTo("qrc:/Tovar/ui/support/SupportScreen.qml", {}, menu.opener)
        onTabChosen: (tab) => ShellScope.goTo(shell, tab)
    }

    // Made when an update first asks for it, then kept.
    KeptLoader {
        wanted: shell.updates !== null && shell.updates.dialogShown
        sourceComponent: Component {
            UpdateDialog {
                parent: T.Overlay.overlay
                flow: shell.updates
            }
        }
    }

    // State changes reach a screen reader wherever the focus is.
    Announcer {
        objectName: "stateAnnouncer"
        width: 1
        height: 1
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
        text: AppState.account.signedIn ? AppState.connection.stateHeadline : ""
    }

    SnackBar {
        id: snack
        message: shell.message
    }
    // Over the dialogs once the shell is in a window, so a message about an
    // open dialog is not dimmed. (A binding to the overlay would be evaluated
    // before the shell has a window and never again.)
    function liftSnackBar() {
        const overlay = T.Overlay.overlay
        if (overlay && snack.parent !== overlay)
            snack.parent = overlay
    }
    onWindowChanged: liftSnackBar()

    Component.onCompleted: {
        liftSnackBar()
        const w = shell.Window.window
        if (w)
            w.frameSwapped.connect(function once() {
                w.frameSwapped.disconnect(once)
                if (shell.visible) shell.promptStartupUpdate()
            })
    }
}
