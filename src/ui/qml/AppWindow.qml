import QtQuick
import QtQuick.Controls.Basic
import Kelmora

// The main window's content: the title strip over the stack of screens, which starts at the
// connection screen. Screens are opened by route through NavigationRouteManager.
Item {
    id: appWindow

    property UrlSchemeService urlSchemeService

    function openRoute(route, argument) {
        const properties = {}
        if (NavigationRouteManager.screenFor(route) === "ConnectionScreen")
            properties.deepLinkNotifier = appWindow.urlSchemeService
        else if (NavigationRouteManager.takesArgument(route))
            properties.argument = argument
        const url = NavigationRouteManager.screenUrl(route)
        if (url.toString().endsWith("/PendingScreen.qml"))
            properties.route = route
        stack.push(url, properties)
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

        Component.onCompleted: appWindow.openRoute("/connection", "")
    }

    ProxyDialog {
        id: proxyDialog
        objectName: "proxyDialog"
        onAnswered: (result) => WindowShell.answerProxyQuestion(result)
    }

    Connections {
        target: NavigationRouteManager
        function onPushRequested(route, argument) { appWindow.openRoute(route, argument) }
    }

    Connections {
        target: WindowShell
        function onProxyQuestionAsked(startup) {
            proxyDialog.skipHidden = !startup
            proxyDialog.open()
        }
        function onNoticeRequested(text) { Toast.show(text, appWindow) }
    }
}
