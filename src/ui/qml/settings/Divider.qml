import QtQuick
import Kelmora

// A thin line between the rows of a card.
Rectangle {
    width: parent ? parent.width : 360
    height: 1
    color: AppThemes.divider
}
