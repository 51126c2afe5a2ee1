import QtQuick
import Tovar

// The update dialog alone, over an empty surface.
Item {
    id: host
    property UpdateFlow flow: null
    width: 800
    height: 600
    UpdateDialog {
        flow: host.flow
    }
}
