pragma Singleton
import QtQuick
import Kelmora

// The two colour themes and the colours in use now. The colours in use follow ThemeManager.isDark and
// change over 200 ms when the theme changes. (An Item, so that it can hold the colour animations.)
Item {
    id: themes

    readonly property string fontFamily: "Inter"
    // The log's lines: the embedded DejaVu Sans Mono, the same on every system.
    readonly property string monoFontFamily: "DejaVu Sans Mono"
    readonly property string iconFontFamily: "Material Icons"

    readonly property QtObject darkTheme: QtObject {
        readonly property color accent: "#1a7bff"
        readonly property color pageBackground: "#020003"
        readonly property color cardSurface: "#1b171c"
        readonly property color card: "#1e1e1e"
        readonly property color text: "#ffffff"
        readonly property color secondaryText: "#9e9e9e"
        readonly property color secondAccent: "#ee4444"
        readonly property color icon: "#ffffff"
        readonly property color filledButtonText: "#000000"
        readonly property color switchOffTrack: "#d6d6d6"
        readonly property color switchKnob: "#1b1b1b"
        readonly property color progressTrack: "#66505050"
        readonly property color divider: "#2e2a30"
        readonly property color latencyGood: "#00ed44"
        readonly property color latencySlow: "#ffb300"
        readonly property color latencyFailed: "#ee4444"
    }

    readonly property QtObject lightTheme: QtObject {
        readonly property color accent: "#1a7bff"
        readonly property color pageBackground: "#ececec"
        readonly property color cardSurface: "#ffffff"
        readonly property color card: "#ffffff"
        readonly property color text: "#000000"
        readonly property color secondaryText: "#9e9e9e"
        readonly property color secondAccent: "#ee4444"
        readonly property color icon: "#000000"
        readonly property color filledButtonText: "#ffffff"
        // Darker than the dark theme's: an off switch must stand out from the white card.
        readonly property color switchOffTrack: "#b4b4b4"
        readonly property color switchKnob: "#fafafa"
        readonly property color progressTrack: "#ffffff"
        readonly property color divider: "#e3e3e3"
        // Darker than the dark theme's, to read on white.
        readonly property color latencyGood: "#00a832"
        readonly property color latencySlow: "#d98200"
        readonly property color latencyFailed: "#e03030"
    }

    readonly property bool dark: ThemeManager.isDark
    readonly property QtObject theme: dark ? darkTheme : lightTheme

    property color accent: theme.accent
    property color pageBackground: theme.pageBackground
    property color cardSurface: theme.cardSurface
    property color card: theme.card
    property color text: theme.text
    property color secondaryText: theme.secondaryText
    property color secondAccent: theme.secondAccent
    property color icon: theme.icon
    property color filledButtonText: theme.filledButtonText
    property color switchOffTrack: theme.switchOffTrack
    property color switchKnob: theme.switchKnob
    property color progressTrack: theme.progressTrack
    property color divider: theme.divider
    // A delay test's result: good, slow, failed.
    property color latencyGood: theme.latencyGood
    property color latencySlow: theme.latencySlow
    property color latencyFailed: theme.latencyFailed
    readonly property color selection: Qt.rgba(accent.r, accent.g, accent.b, 0.5)

    Behavior on pageBackground { ColorAnimation { duration: 200 } }
    Behavior on cardSurface { ColorAnimation { duration: 200 } }
    Behavior on card { ColorAnimation { duration: 200 } }
    Behavior on text { ColorAnimation { duration: 200 } }
    Behavior on icon { ColorAnimation { duration: 200 } }
    Behavior on switchKnob { ColorAnimation { duration: 200 } }
    Behavior on progressTrack { ColorAnimation { duration: 200 } }
    Behavior on divider { ColorAnimation { duration: 200 } }
}
