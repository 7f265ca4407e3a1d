import QtQuick
import Kelmora

// Shown for a route whose screen is not part of the program yet: an empty screen frame.
ScreenFrame {
    property string argument
}
