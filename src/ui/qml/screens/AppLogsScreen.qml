import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kelmora

// "Журнал": the application log in a virtualised list, with pin-to-bottom, text selection for copying
// (any part of a line or across lines), clearing and saving to a file.
ScreenFrame {
    id: screen

    property bool pinned: false
    property bool selectable: false
    // The selection runs from (startRow, startPosition) to (endRow, endPosition), in either order;
    // positions count characters of a row's text without colour codes.
    property int selectionStartRow: -1
    property int selectionStartPosition: 0
    property int selectionEndRow: -1
    property int selectionEndPosition: 0
    readonly property bool hasSelection: selectionStartRow >= 0 && selectionEndRow >= 0
        && (selectionStartRow !== selectionEndRow || selectionStartPosition !== selectionEndPosition)

    function clearSelection() {
        selectionStartRow = selectionEndRow = -1
        selectionStartPosition = selectionEndPosition = 0
    }
    // The part of a row that is selected, as [start, end], or null.
    function selectedPart(row, length) {
        if (!hasSelection)
            return null
        const forward = selectionStartRow < selectionEndRow
            || (selectionStartRow === selectionEndRow && selectionStartPosition <= selectionEndPosition)
        const firstRow = forward ? selectionStartRow : selectionEndRow
        const firstPosition = forward ? selectionStartPosition : selectionEndPosition
        const lastRow = forward ? selectionEndRow : selectionStartRow
        const lastPosition = forward ? selectionEndPosition : selectionStartPosition
        if (row < firstRow || row > lastRow)
            return null
        return [row === firstRow ? Math.min(firstPosition, length) : 0,
                row === lastRow ? Math.min(lastPosition, length) : length]
    }

    function scrollTo(top) {
        scroll.stop()
        const target = top ? list.originY : Math.max(list.originY, list.originY + list.contentHeight - list.height)
        scroll.top = top
        scroll.to = target
        scroll.start()
    }
    function copySelection() {
        if (hasSelection)
            logModel.copyRange(selectionStartRow, selectionStartPosition, selectionEndRow, selectionEndPosition)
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
                    screen.clearSelection()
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
                readonly property var selectedPart: screen.selectedPart(index, text.length)
                width: list.width
                height: text.implicitHeight + 16

                // The character position under a point of the selector.
                function positionAt(x, y) {
                    const at = selector.mapToItem(text, x, y)
                    return text.positionAt(Math.max(0, Math.min(at.x, text.width)), Math.max(0, Math.min(at.y, text.height - 1)))
                }

                onSelectedPartChanged: {
                    if (selectedPart)
                        text.select(selectedPart[0], selectedPart[1])
                    else
                        text.deselect()
                }

                TextEdit {
                    id: text
                    objectName: "lineText"
                    x: 8
                    y: 8
                    width: parent.width - 16
                    text: line.styled
                    textFormat: TextEdit.RichText
                    wrapMode: TextEdit.WrapAnywhere
                    readOnly: true
                    selectByMouse: false
                    activeFocusOnPress: false
                    color: AppThemes.text
                    selectionColor: AppThemes.selection
                    selectedTextColor: AppThemes.text
                    font.family: AppThemes.monoFontFamily
                    font.pixelSize: 13
                    // The list's mouse area does the selecting.
                    enabled: false
                    persistentSelection: true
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

                // The row and character position under a point, clamped to the list's first and last.
                function placeAt(x, y) {
                    const item = list.itemAt(10, list.contentY + y)
                    if (item)
                        return { row: item.index, position: item.positionAt(x, y) }
                    if (list.count === 0)
                        return { row: -1, position: 0 }
                    return y < 0 || list.contentY + y < list.originY ? { row: 0, position: 0 }
                                                                      : { row: list.count - 1, position: 1e9 }
                }
                onPressed: (mouse) => {
                    if (mouse.button === Qt.RightButton) {
                        copyMenu.popup()
                        return
                    }
                    list.forceActiveFocus()
                    const place = placeAt(mouse.x, mouse.y)
                    if (!((mouse.modifiers & Qt.ShiftModifier) && screen.selectionStartRow >= 0)) {
                        screen.selectionStartRow = place.row
                        screen.selectionStartPosition = place.position
                    }
                    screen.selectionEndRow = place.row
                    screen.selectionEndPosition = place.position
                }
                onPositionChanged: (mouse) => {
                    if (!(pressedButtons & Qt.LeftButton))
                        return
                    const place = placeAt(mouse.x, mouse.y)
                    screen.selectionEndRow = place.row
                    screen.selectionEndPosition = place.position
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
        padding: 4
        background: Rectangle {
            implicitWidth: 200
            radius: 8
            color: AppThemes.cardSurface
            border.color: AppThemes.dark ? "#4a454c" : AppThemes.divider
        }
        MenuItem {
            id: copyItem
            objectName: "copyItem"
            text: "Копировать"
            enabled: screen.hasSelection
            implicitHeight: 40
            onTriggered: screen.copySelection()
            contentItem: Text {
                text: copyItem.text
                color: AppThemes.text
                opacity: copyItem.enabled ? 1 : 0.4
                font.family: AppThemes.fontFamily
                font.pixelSize: 14
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 6
                color: copyItem.highlighted ? AppThemes.selection : "transparent"
            }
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
        title: "Сохранить журнал"
        fileMode: FileDialog.SaveFile
        acceptLabel: "Сохранить"
        rejectLabel: "Отмена"
        nameFilters: ["Текст (*.txt)"]
        defaultSuffix: "txt"
        selectedFile: logModel.suggestedFile
        onAccepted: Toast.show(logModel.saveTo(selectedFile.toString()), screen)
    }
}
