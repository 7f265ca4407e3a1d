import QtQuick
import QtQuick.Layouts
import Kelmora

// One user rule in the routing list: lock, name and switch; a tap opens its editor.
ContainerBox {
    id: item

    property string ruleId
    property int generation

    onGenerationChanged: rule.load()

    RulesetItemModel {
        id: rule
        ruleId: item.ruleId
    }

    Item {
        width: parent.width
        height: 48

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: NavigationRouteManager.push("/edit_routing", item.ruleId)
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 10

            AssetIcon {
                objectName: "lock"
                visible: rule.locked
                name: "ic_lock"
                size: 25
                color: AppThemes.icon
            }
            Text {
                objectName: "remarks"
                Layout.fillWidth: true
                text: rule.remarks
                color: AppThemes.text
                font.family: AppThemes.fontFamily
                font.pixelSize: 16
                elide: Text.ElideRight
            }
            CustomSwitch {
                objectName: "switch"
                value: rule.enabled
                onSwitched: (value) => rule.setEnabled(value)
            }
        }
    }
}
