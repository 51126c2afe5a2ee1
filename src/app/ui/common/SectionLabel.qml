import QtQuick
import Tovar

// A small muted heading above a group of rows.
Text {
    color: Theme.textMuted
    font.family: Theme.fontFamily
    font.pixelSize: 13
    font.weight: Font.Bold
    font.letterSpacing: 0.2
    topPadding: 4
    bottomPadding: 10
    elide: Text.ElideRight
    maximumLineCount: 1
}
