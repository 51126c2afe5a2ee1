import QtQuick
import Tovar

// The one status text and the number of visible servers. A long text expands
// in place, and an error can be copied whole.
Item {
    id: line
    objectName: "statusLine"
    property bool expanded: false
    // At the smallest height a folded error keeps to one line, with its one
    // action (전체 보기, or the copy when nothing is cut) at the line's end.
    property bool compact: false
    readonly property bool isError: AppState.connection.statusLineIsError
    readonly property bool cut: message.truncated
    readonly property bool toolsInline: compact && isError && !expanded
    implicitHeight: Math.max(message.implicitHeight, count.implicitHeight)
                    + (tools.visible ? tools.implicitHeight + 2 : 0)

    component ExpandButton: TextButton {
        objectName: "statusExpandButton"
        padding: 6
        leftPadding: 10
        text: line.expanded ? "접기" : "전체 보기"
        Accessible.name: line.expanded ? "상태 문구 접기" : "상태 문구 전체 보기"
        onClicked: line.expanded = !line.expanded
    }
    component CopyButton: TextButton {
        objectName: "statusCopyButton"
        padding: 6
        leftPadding: 10
        text: "오류 내용 복사"
        onClicked: {
            const action = ShellScope.copyActionOf(line)
            if (action) action.copyWith(AppState.connection.statusLine, "오류 내용을 복사했습니다.")
        }
    }

    Text {
        id: message
        objectName: "statusText"
        anchors.left: parent.left
        anchors.right: line.toolsInline ? inlineTool.left : count.left
        anchors.rightMargin: line.toolsInline ? 0 : 10
        anchors.top: parent.top
        text: AppState.connection.statusLine
        color: line.isError ? Theme.danger : Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 13
        wrapMode: Text.Wrap
        maximumLineCount: line.expanded ? 40 : line.toolsInline ? 1 : 2
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        // A new text starts folded again.
        onTextChanged: line.expanded = false
    }
    // As wide as the wider of its two buttons, so the text's width (and so
    // whether it is cut) does not hang on which one shows.
    Item {
        id: inlineTool
        visible: line.toolsInline
        anchors.right: count.left
        anchors.rightMargin: 4
        anchors.verticalCenter: message.verticalCenter
        width: visible ? Math.max(inlineExpand.implicitWidth, inlineCopy.implicitWidth) : 0
        height: inlineExpand.implicitHeight
        ExpandButton {
            id: inlineExpand
            anchors.right: parent.right
            visible: line.cut
        }
        CopyButton {
            id: inlineCopy
            anchors.right: parent.right
            visible: !line.cut
        }
    }
    Text {
        id: count
        objectName: "visibleCount"
        anchors.right: parent.right
        anchors.top: parent.top
        text: AppState.serverList.visibleCountLabel
        color: Theme.textMuted
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Accessible.role: Accessible.StaticText
        Accessible.name: "서버 " + text
    }
    Row {
        id: tools
        objectName: "statusTools"
        anchors.top: message.bottom
        anchors.topMargin: 2
        anchors.left: parent.left
        anchors.leftMargin: -10
        visible: !line.toolsInline && (line.cut || line.expanded || line.isError)
        spacing: 0
        ExpandButton { visible: line.cut || line.expanded }
        CopyButton { visible: line.isError }
    }
}
