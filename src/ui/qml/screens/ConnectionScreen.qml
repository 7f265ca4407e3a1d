import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kelmora

// The home screen: the connection's time, button and status, the routing shortcuts, and the
// subscriptions and configurations as one list (only the rows on screen exist). It also executes
// deep links: the handler asks before imports and resets; an import shows the loading dialog and its
// notice as the screen's own import entries do.
Item {
    id: screen

    // An editor opened from this screen: the lists are read again when it closes.
    property bool editorOpen: false

    // Tests the delay through these configurations; the rows show the results as they come.
    function testLatency(ids) {
        if (ids.length > 0 && !LatencyBoard.test(ids))
            Toast.show(LatencyBoard.running ? "Проверка задержки уже идёт" : "Ошибка", screen)
    }

    function openEditor(route, id) {
        screen.editorOpen = true
        NavigationRouteManager.push(route, id)
    }

    // The screen is shown again after the screens opened over it have closed.
    function activated() {
        if (screen.editorOpen) {
            screen.editorOpen = false
            screenModel.loadData()
        }
    }

    // The lists are read once the window has drawn this screen, so that a large profile never holds up
    // the window; until then the lists and the connect button say they are loading.
    Connections {
        target: screenModel.rows.loaded ? null : screen.Window.window
        function onFrameSwapped() { Qt.callLater(screenModel.loadFirst) }
    }

    ConnectionScreenModel {
        id: screenModel
        onNotice: (text) => Toast.show(text, screen)
        onLoadingChanged: (shown) => shown ? loadingDialog.open() : loadingDialog.close()
        onConfirmationRequested: (question) => {
            clearDialog.question = question
            clearDialog.open()
        }
        onTextRequested: manualDialog.open()
        onFileRequested: fileDialog.open()
    }

    ScreenFrame {
        id: frame
        anchors.fill: parent
        showBack: false
        footer: Navigation { id: navigation }
        actions: [
            ToolbarAction {
                objectName: "latencyTest"
                icon: "network_check"
                tooltip: "Проверить задержку"
                onTriggered: screen.testLatency(screenModel.rows.configIds())
            },
            ConnectionMenu {
                objectName: "importMenu"
                icon: "add"
                tooltip: "Импорт"
                items: [
                    { label: "Импорт из буфера обмена", icon: "content_copy" },
                    { label: "Ручной ввод", icon: "edit" },
                    { label: "Импорт из файла", icon: "upload_file" }
                ].concat(share.qrReadable ? [
                    { label: "Импорт QR-кода с экрана", icon: "qr_code_scanner" },
                    { label: "Импорт QR-кода из файла", icon: "image" }
                ] : [])
                onChosen: (position) => [screenModel.importClipboard, screenModel.importManually, screenModel.importLocal,
                                         screenModel.importQrScreen, qrFileDialog.open][position]()
            },
            ConnectionMenu {
                objectName: "moreMenu"
                icon: "more_vert"
                tooltip: "Ещё"
                // Without a tray the program is ended here.
                items: [
                    { label: "Обновить подписки", icon: "sync" },
                    { label: "Очистить данные", icon: "delete_forever" }
                ].concat(WindowShell.trayAvailable ? [] : [{ label: "Выход", icon: "exit_to_app" }])
                onChosen: (position) => [screenModel.updateSubs, screenModel.clearData, WindowShell.requestExit][position]()
            }
        ]
    }

    ListView {
        id: list
        objectName: "configList"
        anchors.fill: parent
        anchors.topMargin: 50
        anchors.bottomMargin: navigation.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: screenModel.rows
        reuseItems: true
        cacheBuffer: 600
        ScrollBar.vertical: ScrollBar {}

        // The head grows and shrinks (the traffic panel shows while connected), which moves the list's
        // origin but not its position: a list shown from its top stays at its top.
        property bool atTop: true
        onContentYChanged: atTop = contentY <= originY + 1
        onOriginYChanged: if (atTop) contentY = originY

        // A reload replaces every row: the list keeps its scroll position, and a selected row that was
        // on screen stays on screen.
        property real keptOffset: 0
        property bool selectedShown: false

        function rowShown(row) {
            const item = row >= 0 ? list.itemAtIndex(row) : null
            return item !== null && item.y + item.height > list.contentY && item.y < list.contentY + list.height
        }
        function restorePosition() {
            list.forceLayout()
            const end = list.originY + Math.max(0, list.contentHeight - list.height)
            list.contentY = Math.max(list.originY, Math.min(list.originY + list.keptOffset, end))
            const row = screenModel.rows.selectedRow()
            if (list.selectedShown && row >= 0 && !list.rowShown(row))
                list.positionViewAtIndex(row, ListView.Contain)
        }

        Connections {
            target: screenModel.rows
            function onModelAboutToBeReset() {
                list.keptOffset = list.contentY - list.originY
                list.selectedShown = list.rowShown(screenModel.rows.selectedRow())
            }
            function onModelReset() { Qt.callLater(list.restorePosition) }
        }

        header: Item {
            width: list.width
            height: head.height
            ConnectionHead {
                id: head
                anchors.horizontalCenter: parent.horizontalCenter
                model: screenModel
            }
        }
        footer: Item { width: list.width; height: 10 }

        delegate: Item {
            id: row
            required property var model
            width: list.width
            height: row.model.gap + (loader.item ? loader.item.height : 0)

            Loader {
                id: loader
                y: row.model.gap
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: {
                    switch (row.model.kind) {
                    case "config": return configRow
                    case "subscription": return subscriptionHead
                    case "subscriptionEnd": return cardEnd
                    case "configsTitle": return configsTitle
                    case "loading": return loadingRow
                    default: return configsEnd
                    }
                }
            }

            Component {
                id: configRow
                ConfigItem {
                    id: configItem
                    configId: row.model.rowId ?? ""
                    remarks: row.model.remarks ?? ""
                    typeName: row.model.typeName ?? ""
                    selected: row.model.selected === true
                    divider: row.model.divider === true
                    onClicked: screenModel.selectConfig(configId)
                    onInfoClicked: screen.openEditor("/edit_config", configId)
                    onMenuRequested: (x, y) => rowMenu.openFor(configId, remarks, configItem, x, y)
                }
            }
            Component {
                id: subscriptionHead
                SubscriptionItem {
                    subscriptionId: row.model.rowId ?? ""
                    title: row.model.title ?? ""
                    logo: row.model.logo ?? ""
                    hasProvider: row.model.hasProvider === true
                    trafficText: row.model.trafficText ?? ""
                    fraction: row.model.fraction ?? 0
                    expiryText: row.model.expiryText ?? ""
                    expired: row.model.expired === true
                    announce: row.model.announce ?? ""
                    announceUrl: row.model.announceUrl ?? ""
                    onEditRequested: screen.openEditor("/edit_sub", subscriptionId)
                    onUpdateRequested: screenModel.updateSub(subscriptionId)
                    onAnnounceClicked: screenModel.openUrl(announceUrl)
                    onLatencyRequested: screen.testLatency(screenModel.rows.cardConfigIds(subscriptionId))
                    onSortRequested: screenModel.rows.sortCard(subscriptionId)
                }
            }
            Component {
                id: cardEnd
                SubscriptionEnd {
                    lastUpdate: row.model.lastUpdate ?? ""
                }
            }
            Component {
                id: loadingRow
                Rectangle {
                    width: 360
                    height: 56
                    color: AppThemes.cardSurface
                    Text {
                        objectName: "listsLoading"
                        anchors.centerIn: parent
                        text: "Загрузка…"
                        color: "#9e9e9e"
                        font.family: AppThemes.fontFamily
                        font.pixelSize: 14
                    }
                }
            }
            Component {
                id: configsEnd
                SubscriptionEnd {
                    showUpdate: false
                }
            }
            Component {
                id: configsTitle
                Rectangle {
                    width: 360
                    height: row.model.hasConfigs ? 56 : 50
                    radius: 16
                    color: AppThemes.cardSurface
                    Rectangle {
                        y: 16
                        width: parent.width
                        height: parent.height - 16
                        color: AppThemes.cardSurface
                    }
                    Text {
                        objectName: "configsTitle"
                        x: 16
                        height: 50
                        verticalAlignment: Text.AlignVCenter
                        text: "КОНФИГУРАЦИИ"
                        color: AppThemes.text
                        font.family: "Inter"
                        font.pixelSize: 16
                    }
                    MaterialIcon {
                        objectName: "sortConfigsByLatency"
                        visible: row.model.hasConfigs && screenModel.rows.loaded
                        x: parent.width - width - 16
                        y: 13
                        name: "sort"
                        size: 24
                        color: AppThemes.accent
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -6
                            cursorShape: Qt.PointingHandCursor
                            onClicked: screenModel.rows.sortCard("")
                        }
                    }
                    Rectangle {
                        visible: row.model.hasConfigs
                        y: 50
                        width: parent.width
                        height: 1
                        color: AppThemes.divider
                    }
                }
            }
        }
    }

    // The deep links the single-instance channel receives; the first screen also gets those that
    // arrived before it existed.
    Connections {
        target: SingleInstanceChannel
        function onDeepLinkReceived(link) { screenModel.deepLinks.handle(link) }
    }
    Connections {
        target: screenModel.deepLinks
        function onConfirmationRequested(question) {
            WindowShell.showWindow(screen.Window.window)
            confirmDialog.question = question
            confirmDialog.open()
        }
        function onConnectionScreenRequested() { NavigationRouteManager.push("/connection", "") }
    }

    ConfirmDialog {
        id: confirmDialog
        objectName: "deepLinkConfirm"
        onAnswered: (result) => screenModel.deepLinks.answer(result)
        onClosed: screenModel.deepLinks.answer(false)
    }

    ConfirmDialog {
        id: clearDialog
        objectName: "clearConfirm"
        onAnswered: (result) => screenModel.answer(result)
        onClosed: screenModel.answer(false)
    }

    InputDialog {
        id: manualDialog
        objectName: "manualInput"
        title: "Ручной ввод"
        property bool entered: false
        onAboutToShow: entered = false
        onConfirmed: (text) => { entered = true; screenModel.answerText(true, text) }
        onClosed: Qt.callLater(() => { if (!entered) screenModel.answerText(false, "") })
    }

    FileDialog {
        id: fileDialog
        nameFilters: ["Текст (*.txt *.json)"]
        onAccepted: screenModel.answerFile(true, selectedFile.toString())
        onRejected: screenModel.answerFile(false, "")
    }

    LoadingDialog {
        id: loadingDialog
    }

    ConfigShare {
        id: share
        onNotice: (text) => Toast.show(text, screen)
    }
    ConfigRowMenu {
        id: rowMenu
        qrAvailable: share.qrDrawable
        onCopyLinkRequested: (id) => share.copyLink(id)
        onQrCodeRequested: (id, remarks) => qrDialog.show(remarks, share.link(id))
    }
    QrCodeDialog {
        id: qrDialog
        function show(remarks, text) {
            if (text.length === 0)
                return
            qrDialog.title = remarks
            qrDialog.link = text
            qrDialog.open()
        }
    }
    FileDialog {
        id: qrFileDialog
        nameFilters: ["Изображения (*.png *.jpg *.jpeg)"]
        onAccepted: screenModel.importQrFile(selectedFile.toString())
    }
}
