import QtQuick
import Tovar

// The visible title at the top of a sheet.
Text {
    color: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: 17
    font.weight: Font.Bold
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
