import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kelmora

// "Журнал": the application log in a virtualised list, with pin-to-bottom, line selection for copying,
// clearing and saving to a file.
ScreenFrame {
    id: screen

    property bool pinned: false
    property bool selectable: false
    property int selectionStart: -1
    property int selectionEnd: -1
    readonly property bool hasSelection: selectionStart >= 0 && selectionEnd >= 0

    function scrollTo(top) {
        scroll.stop()
        const target = top ? list.originY : Math.max(list.originY, list.originY + list.contentHeight - list.height)
        scroll.top = top
        scroll.to = target
        scroll.start()
    }
    function copySelection() {
        if (hasSelection)
            logModel.copy(selectionStart, selectionEnd)
    }

    title: "Журнал"
    spacing: 0

    // Seven actions: closer together than the frame's usual gap, so that the title stays readable.
    actions: [
        Row {
            spacing: 4
            ToolbarAction {
                objectName: "topAction"
                icon: "keyboard_double_arrow_up"
                tooltip: "Пролистать вверх"
                onTriggered: screen.scrollTo(true)
            }
            ToolbarAction {
                objectName: "bottomAction"
                icon: "keyboard_double_arrow_down"
                tooltip: "Пролистать вниз"
                onTriggered: screen.scrollTo(false)
            }
            ToolbarAction {
                objectName: "pinAction"
                icon: screen.pinned ? "file_download_off" : "download"
                tooltip: "Зафиксировать к низу"
                onTriggered: {
                    screen.pinned = !screen.pinned
                    if (screen.pinned && list.count > 0)
                        Qt.callLater(screen.scrollTo, false)
                }
            }
            Rectangle {
                width: 1
                height: 20
                y: 8
                color: AppThemes.divider
            }
            ToolbarAction {
                objectName: "selectAction"
                icon: screen.selectable ? "notes" : "edit_note"
                tooltip: "Выделить текст"
                onTriggered: {
                    screen.selectable = !screen.selectable
                    screen.selectionStart = screen.selectionEnd = -1
                }
            }
            ToolbarAction {
                objectName: "clearAction"
                icon: "playlist_remove"
                tooltip: "Очистить"
                onTriggered: clearDialog.open()
            }
            ToolbarAction {
                objectName: "saveAction"
                icon: "save_as"
                tooltip: "Записать в файл"
                onTriggered: saveDialog.open()
            }
        }
    ]

    LogListModel {
        id: logModel
    }

    Item {
        width: 360
        height: screen.height - 50

        ListView {
            id: list
            objectName: "logList"
            x: -(screen.width - 360) / 2
            width: screen.width
            height: parent.height
            clip: true
            model: logModel
            interactive: !screen.selectable
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}

            onCountChanged: {
                if (screen.pinned && count > 0)
                    Qt.callLater(screen.scrollTo, false)
            }

            delegate: Item {
                id: line
                required property int index
                required property string styled
                readonly property bool selected: screen.hasSelection
                    && index >= Math.min(screen.selectionStart, screen.selectionEnd)
                    && index <= Math.max(screen.selectionStart, screen.selectionEnd)
                width: list.width
                height: text.implicitHeight + 16

                Rectangle {
                    anchors.fill: parent
                    visible: line.selected
                    color: AppThemes.selection
                }
                Text {
                    id: text
                    x: 8
                    y: 8
                    width: parent.width - 16
                    text: line.styled
                    textFormat: Text.RichText
                    wrapMode: Text.WrapAnywhere
                    color: AppThemes.text
                    font.family: "monospace"
                    font.pixelSize: 13
                }
            }

            MouseArea {
                id: selector
                objectName: "selector"
                anchors.fill: parent
                enabled: screen.selectable
                preventStealing: true
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                cursorShape: Qt.IBeamCursor

                function rowAt(y) {
                    const row = list.indexAt(10, list.contentY + y)
                    return row >= 0 ? row : (y < 0 ? 0 : list.count - 1)
                }
                onPressed: (mouse) => {
                    if (mouse.button === Qt.RightButton) {
                        copyMenu.popup()
                        return
                    }
                    list.forceActiveFocus()
                    if ((mouse.modifiers & Qt.ShiftModifier) && screen.selectionStart >= 0)
                        screen.selectionEnd = rowAt(mouse.y)
                    else
                        screen.selectionStart = screen.selectionEnd = rowAt(mouse.y)
                }
                onPositionChanged: (mouse) => {
                    if (pressedButtons & Qt.LeftButton)
                        screen.selectionEnd = rowAt(mouse.y)
                }
            }

            Keys.onPressed: (event) => {
                if (event.matches(StandardKey.Copy)) {
                    screen.copySelection()
                    event.accepted = true
                }
            }
        }

        Text {
            objectName: "empty"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            visible: list.count === 0
            text: "Пусто..."
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            font.italic: true
        }
    }

    NumberAnimation {
        id: scroll
        property bool top
        target: list
        property: "contentY"
        duration: 300
        easing.type: Easing.InOutQuad
        // Row heights below the visible ones are estimates: settle on the real end.
        onFinished: top ? list.positionViewAtBeginning() : list.positionViewAtEnd()
    }

    Menu {
        id: copyMenu
        MenuItem {
            text: "Копировать"
            enabled: screen.hasSelection
            onTriggered: screen.copySelection()
        }
    }

    ConfirmDialog {
        id: clearDialog
        objectName: "clearDialog"
        question: "Вы точно хотите очистить журнал?"
        onAnswered: (result) => { if (result) logModel.clearLog() }
    }

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        nameFilters: ["Text Files (*.txt)"]
        defaultSuffix: "txt"
        selectedFile: logModel.suggestedFile
        onAccepted: Toast.show(logModel.saveTo(selectedFile.toString()), screen)
    }
}
