import QtQuick
import Kelmora

// The home screen. It executes deep links: the handler asks before imports and resets, shows the
// loading dialog while it works and reports with a notice.
ScreenFrame {
    id: screen

    property UrlSchemeService deepLinkNotifier

    showBack: false

    footer: Navigation {}

    DeepLinkHandler {
        id: deepLinks
        deepLinkNotifier: screen.deepLinkNotifier
        onConfirmationRequested: (question) => {
            WindowShell.showWindow(screen.Window.window)
            confirmDialog.question = question
            confirmDialog.open()
        }
        onLoadingChanged: (shown) => shown ? loadingDialog.open() : loadingDialog.close()
        onNotice: (text) => Toast.show(text, screen)
        onConnectionScreenRequested: {
            NavigationRouteManager.setCurrentRoute("/connection")
            NavigationRouteManager.push("/connection", "")
        }
    }

    ConfirmDialog {
        id: confirmDialog
        objectName: "deepLinkConfirm"
        onAnswered: (result) => deepLinks.answer(result)
        onClosed: deepLinks.answer(false)
    }

    LoadingDialog {
        id: loadingDialog
    }
}
