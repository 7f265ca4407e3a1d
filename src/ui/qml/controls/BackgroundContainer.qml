import QtQuick
import Kelmora

// The page background of the theme behind its content.
Rectangle {
    color: AppThemes.pageBackground
}
