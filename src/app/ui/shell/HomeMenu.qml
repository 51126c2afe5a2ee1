import QtQuick
import Tovar

// The home menu: account, the split tunnel tab, support and settings.
BottomSheet {
    id: sheet
    objectName: "homeMenu"
    title: "메뉴"
    signal accountChosen()
    signal supportChosen()
    signal tabChosen(int tab)

    cornerRadius: 22
    topPadding: 10

    // The keyboard starts on the first tile; the arrows move between tiles.
    onOpened: account.forceActiveFocus(Qt.TabFocusReason)
    function step(from, by) {
        const tiles = [account, kestoPass, support, settings]
        const to = tiles.indexOf(from) + by
        if (to >= 0 && to < tiles.length) tiles[to].forceActiveFocus(Qt.TabFocusReason)
    }

    // What held the keys before the menu opened: a page chosen here gives them back to it.
    property Item opener: null
    function choose(action) {
        opener = focusBefore
        close()
        action()
    }

    contentItem: Column {
        spacing: 4
        Rectangle {
            objectName: "grabHandle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 38
            height: 4
            radius: 2
            color: Theme.outline
        }
        SheetTitle {
            objectName: "homeMenuTitle"
            width: parent.width
            leftPadding: 12
            topPadding: 8
            bottomPadding: 4
            text: sheet.title
        }
        MenuTile {
            id: account
            objectName: "menuAccount"
            Keys.onDownPressed: sheet.step(account, 1)
            width: parent.width
            icon: "person"
            title: "계정"
            subtitle: "계정 정보 · 내 기기 관리"
            onTapped: sheet.choose(() => sheet.accountChosen())
        }
        MenuTile {
            id: kestoPass
            objectName: "menuKestoPass"
            Keys.onUpPressed: sheet.step(kestoPass, -1)
            Keys.onDownPressed: sheet.step(kestoPass, 1)
            width: parent.width
            icon: "globe"
            title: "케스토패스"
            subtitle: "앱별 분할 터널링"
            onTapped: sheet.choose(() => sheet.tabChosen(1))
        }
        MenuTile {
            id: support
            objectName: "menuSupport"
            Keys.onUpPressed: sheet.step(support, -1)
            Keys.onDownPressed: sheet.step(support, 1)
            width: parent.width
            icon: "alert"
            title: "고객지원"
            subtitle: "앱 체크 · 자주 묻는 질문 · 카카오톡"
            onTapped: sheet.choose(() => sheet.supportChosen())
        }
        MenuTile {
            id: settings
            objectName: "menuSettings"
            Keys.onUpPressed: sheet.step(settings, -1)
            width: parent.width
            icon: "settings"
            title: "설정"
            subtitle: "연결 방식 · 테마 · 버전"
            onTapped: sheet.choose(() => sheet.tabChosen(2))
        }
    }
}
