import QtQuick
import Tovar

// One pill per server tab; the arrows choose the tab beside the focused one.
Row {
    id: tabs
    objectName: "protocolTabs"
    spacing: 6
    readonly property var entries: [
        { tab: "all", label: "전체", icon: "apps", role: "accent" },
        { tab: "prx", label: "PRX", icon: "bolt", role: "violet" },
        { tab: "ikev2", label: "IKEv2", icon: "key", role: "cyan" },
        { tab: "wide", label: "WIDE", icon: "globe", role: "amber" }
    ]
    Accessible.role: Accessible.PageTabList
    Accessible.name: "프로토콜"
    function step(from, by) {
        const to = from + by
        if (to < 0 || to >= pills.count) return
        pills.itemAt(to).forceActiveFocus(Qt.TabFocusReason)
        AppState.setServerTabByName(entries[to].tab)
    }
    Repeater {
        id: pills
        model: tabs.entries
        ProtocolPill {
            objectName: "tab_" + modelData.tab
            width: (tabs.width - 3 * tabs.spacing) / 4
            label: modelData.label
            icon: modelData.icon
            tone: Theme[modelData.role]
            selected: AppState.serverList.serverTab === modelData.tab
            onTapped: AppState.setServerTabByName(modelData.tab)
            Keys.onLeftPressed: tabs.step(index, -1)
            Keys.onRightPressed: tabs.step(index, 1)
        }
    }
}
