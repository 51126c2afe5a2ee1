import QtQuick
import Tovar

// The brand mark at the login screen's size.
BrandMark {
    width: 74
    height: 74
}
