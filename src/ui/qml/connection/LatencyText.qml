import QtQuick
import Kelmora

// A configuration's last delay test result, coloured by how it went (good, slow, failed); nothing
// before its first test. On a selected (accent) row the text is white and the dot keeps the colour.
Row {
    id: latency

    property string configId
    property bool onAccent: false

    readonly property string grade: LatencyBoard.grade(latency.configId, LatencyBoard.revision)
    readonly property color gradeColor: latency.grade === "good" ? AppThemes.latencyGood
                                      : latency.grade === "slow" ? AppThemes.latencySlow
                                      : latency.grade === "failed" ? AppThemes.latencyFailed
                                      : AppThemes.secondaryText

    visible: latency.grade.length > 0
    spacing: 4

    Rectangle {
        objectName: "latencyDot"
        anchors.verticalCenter: parent.verticalCenter
        width: 7
        height: 7
        radius: 3.5
        color: latency.gradeColor
        border.width: latency.onAccent ? 1 : 0
        border.color: "white"
    }
    Text {
        objectName: "latency"
        text: LatencyBoard.text(latency.configId, LatencyBoard.revision)
        color: latency.onAccent ? "white" : latency.gradeColor
        font.family: AppThemes.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
    }
}
