import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmora

// "Запущенные процессы": the running programs with a search field and "Исключить системные". A click on
// a row emits picked(entry) and closes; "ОК" or a click outside closes without a pick.
DialogCard {
    id: dialog

    signal picked(var entry)

    function show() {
        processes.load()
        search.text = ""
        open()
    }

    width: Math.min(parent ? parent.width - 40 : 480, 520)
    height: Math.min(parent ? parent.height - 40 : 600, 640)

    ProcessListModel {
        id: processes
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            text: "Запущенные процессы"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 20
        }
        TextField {
            id: search
            objectName: "search"
            Layout.fillWidth: true
            placeholderText: "Поиск..."
            placeholderTextColor: AppThemes.secondaryText
            color: AppThemes.text
            selectionColor: AppThemes.selection
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            leftPadding: 12
            background: Rectangle {
                implicitHeight: 38
                radius: 6
                color: "transparent"
                border.color: search.activeFocus ? AppThemes.accent : AppThemes.secondaryText
            }
            onTextEdited: processes.search = text
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Исключить системные"
                color: AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: 16
            }
            CustomSwitch {
                objectName: "excludeSystem"
                value: processes.excludeSystem
                onSwitched: (value) => processes.excludeSystem = value
            }
        }
        ListView {
            id: list
            objectName: "processList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: processes
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: row
                required property int index
                required property string label
                required property string path
                required property var iconBytes
                width: list.width
                height: 56

                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: mouse.containsMouse ? AppThemes.selection : "transparent"
                    opacity: 0.4
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.rightMargin: 8
                    spacing: 8
                    AppIcon {
                        Layout.margins: 5
                        size: 38
                        png: row.iconBytes
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.label
                            color: AppThemes.text
                            font.family: AppThemes.fontFamily
                            font.pixelSize: 15
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.path
                            color: AppThemes.secondaryText
                            font.family: AppThemes.fontFamily
                            font.pixelSize: 12
                            elide: Text.ElideMiddle
                        }
                    }
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        const entry = processes.entryAt(row.index)
                        dialog.close()
                        dialog.picked(entry)
                    }
                }
            }
        }
        CustomElevatedButton {
            objectName: "okButton"
            Layout.alignment: Qt.AlignRight
            label: "ОК"
            onClicked: dialog.close()
        }
    }
}
