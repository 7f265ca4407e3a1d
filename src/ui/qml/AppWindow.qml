import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// The main window's content: the title strip over the stack of screens. The stack's root is the two
// tabs, the connection screen and the settings screen, each made once for the program's life; a tab
// switches between them, and the other routes open their screens on top (NavigationRouteManager).
Item {
    id: appWindow

    function openRoute(route, argument) {
        const properties = {}
        if (NavigationRouteManager.takesArgument(route))
            properties.argument = argument
        stack.push(NavigationRouteManager.screenUrl(route), properties)
    }

    TitleStrip {
        id: titleStrip
        width: parent.width
        z: 1
    }

    StackView {
        id: stack
        objectName: "stack"
        anchors.top: titleStrip.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        pushEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 } }
        pushExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 1; duration: 200 } }
        popEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 } }
        popExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 } }

        initialItem: Item {
            id: tabs
            readonly property bool onSettings: NavigationRouteManager.currentRoute === "/settings"

            // An editor opened from the connection screen has closed: its lists are read again.
            StackView.onActivated: connectionScreen.activated()

            ConnectionScreen {
                id: connectionScreen
                objectName: "connectionScreen"
                anchors.fill: parent
                visible: !tabs.onSettings
                // A tab fades in as a pushed screen does.
                opacity: visible ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
            // Made when the tab is first shown, then kept.
            Loader {
                anchors.fill: parent
                active: tabs.onSettings || item !== null
                visible: tabs.onSettings
                opacity: visible ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                sourceComponent: SettingsScreen {}
            }
        }
    }

    ProxyDialog {
        id: proxyDialog
        objectName: "proxyDialog"
        onAnswered: (result) => WindowShell.answerProxyQuestion(result)
    }

    WintunDialog {
        id: wintunDialog
        objectName: "wintunDialog"
        onAnswered: (result) => WindowShell.answerWintunQuestion(result)
    }

    Connections {
        target: NavigationRouteManager
        function onPushRequested(route, argument) { appWindow.openRoute(route, argument) }
        function onTabRequested() { stack.pop(null) }
    }

    Connections {
        target: WindowShell
        function onProxyQuestionAsked(startup) {
            proxyDialog.skipHidden = !startup
            proxyDialog.open()
        }
        function onNoticeRequested(text) { Toast.show(text, appWindow) }
        function onWintunQuestionAsked() { wintunDialog.ask() }
        function onWintunProgress(received, total) { wintunDialog.progress(received, total) }
        function onWintunFetchEnded(failure) { wintunDialog.ended(failure) }
    }
}
