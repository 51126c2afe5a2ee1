import QtQuick
import QtQuick.Controls.Basic
import Tovar

// A filled input with an outline that turns accent while focused.
TextField {
    id: control
    leftPadding: Theme.inputPaddingH
    rightPadding: Theme.inputPaddingH
    topPadding: Theme.inputPaddingV
    bottomPadding: Theme.inputPaddingV
    color: Theme.text
    placeholderTextColor: Theme.textMuted
    selectionColor: Theme.alpha(Theme.accent, 0.35)
    selectedTextColor: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: 15
    // A field without a label is named by its hint.
    Accessible.name: placeholderText
    background: Rectangle {
        radius: 12
        color: Theme.surfaceAlt
        border.width: control.activeFocus ? Theme.inputFocusedBorderWidth : Theme.inputBorderWidth
        border.color: control.activeFocus ? Theme.accent : Theme.controlBorder
    }
}
