import QtQuick
import QtQuick.Layouts
import Kelmora

// The tunnel mode on Windows needs Wintun: the question whether to fetch it ("Загрузить" emits
// answered(true), "Отмена" answered(false)), then the download's progress, then, when it failed, the reason
// with "Закрыть". Only a finished download closes it by itself.
DialogCard {
    id: dialog

    // "question", "progress" or "failed"
    property string stage: "question"
    property real received: 0
    property real total: -1
    property string failure

    signal answered(bool result)

    function ask() {
        stage = "question"
        received = 0
        total = -1
        open()
    }
    function progress(receivedBytes, totalBytes) {
        stage = "progress"
        received = receivedBytes
        total = totalBytes
    }
    function ended(failureText) {
        if (failureText === "") {
            close()
            return
        }
        failure = failureText
        stage = "failed"
    }
    function megabytes(bytes) {
        return (bytes / (1024 * 1024)).toLocaleString(Qt.locale("ru_RU"), "f", 1)
    }

    dismissible: false

    contentItem: ColumnLayout {
        spacing: 16

        Text {
            text: "Wintun"
            color: AppThemes.text
            font.family: AppThemes.fontFamily
            font.pixelSize: 22
        }
        Text {
            objectName: "wintunText"
            Layout.preferredWidth: Math.min(420, dialog.parent ? dialog.parent.width - 88 : 420)
            text: dialog.stage === "question"
                  ? "Для режима \"Туннель\" нужен драйвер Wintun, его нет в папке программы. "
                    + "Загрузить официальный выпуск Wintun 0.14.1 с сайта wintun.net? "
                    + "Архив будет проверен по контрольной сумме и подписи."
                  : dialog.stage === "progress" ? "Загрузка Wintun…" : dialog.failure
            color: dialog.stage === "failed" ? AppThemes.text : AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        CustomProgressbar {
            objectName: "wintunProgress"
            visible: dialog.stage === "progress"
            Layout.fillWidth: true
            fraction: dialog.total > 0 ? dialog.received / dialog.total : 0
        }
        Text {
            objectName: "wintunBytes"
            visible: dialog.stage === "progress"
            text: dialog.total > 0 ? dialog.megabytes(dialog.received) + " из " + dialog.megabytes(dialog.total) + " МБ"
                                   : dialog.megabytes(dialog.received) + " МБ"
            color: AppThemes.secondaryText
            font.family: AppThemes.fontFamily
            font.pixelSize: 12
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            visible: dialog.stage !== "progress"
            CustomElevatedButton {
                objectName: "wintunCancelButton"
                visible: dialog.stage === "question"
                label: "Отмена"
                onClicked: { dialog.answered(false); dialog.close() }
            }
            CustomElevatedButton {
                objectName: "wintunFetchButton"
                visible: dialog.stage === "question"
                label: "Загрузить"
                primary: true
                onClicked: dialog.answered(true)
            }
            CustomElevatedButton {
                objectName: "wintunCloseButton"
                visible: dialog.stage === "failed"
                label: "Закрыть"
                onClicked: dialog.close()
            }
        }
    }
}
