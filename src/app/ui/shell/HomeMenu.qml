import QtQuick
import Tovar

// The home menu: account, the split tunnel tab, support and settings.
BottomSheet {
    id: sheet
    objectName: "homeMenu"
    signal accountChosen()
    signal supportChosen()
    signal tabChosen(int tab)

    cornerRadius: 22
    topPadding: 10

    function choose(action) {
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
        Item { width: 1; height: 8 }
        MenuTile {
            objectName: "menuAccount"
            width: parent.width
            icon: "person"
            title: "계정"
            subtitle: "계정 정보 · 내 기기 관리"
            onTapped: sheet.choose(() => sheet.accountChosen())
        }
        MenuTile {
            objectName: "menuKestoPass"
            width: parent.width
            icon: "globe"
            title: "케스토패스"
            subtitle: "앱별 분할 터널링"
            onTapped: sheet.choose(() => sheet.tabChosen(1))
        }
        MenuTile {
            objectName: "menuSupport"
            width: parent.width
            icon: "alert"
            title: "고객지원"
            subtitle: "앱 체크 · 자주 묻는 질문 · 카카오톡"
            onTapped: sheet.choose(() => sheet.supportChosen())
        }
        MenuTile {
            objectName: "menuSettings"
            width: parent.width
            icon: "settings"
            title: "설정"
            subtitle: "연결 방식 · 테마 · 버전"
            onTapped: sheet.choose(() => sheet.tabChosen(2))
        }
    }
}
