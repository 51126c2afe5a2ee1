import QtQuick
import Tovar

// A country's flag in a rounded box 0.76 times as high as it is wide.
FlagPainter {
    property real size: 34
    width: size
    height: size * 0.76
    outlineColor: Theme.outline
}
