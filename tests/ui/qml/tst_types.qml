import QtQuick
import QtTest
import Kelmora
import KelmoraTest

// Every QML type of the module, as its qmldir lists it, loads without errors and makes an object.
TestCase {
    id: root
    name: "EveryType"
    when: windowShown
    width: 480
    height: 650
    visible: true

    // The types whose own required properties an object cannot do without.
    readonly property var required: ({
        "ConfigSection": () => ({ editor: editorModel }),
        "ConnectionHead": () => ({ model: connectionModel })
    })

    ConfigEditModel { id: editorModel }
    ConnectionScreenModel { id: connectionModel }

    function test_types_data() {
        const types = ModuleTypes.types()
        return types.map(t => ({ tag: t.name, type: t.name, file: t.file }))
    }
    function test_types(data) {
        const component = Qt.createComponent("qrc:/qt/qml/Kelmora/" + data.file)
        verify(component.status === Component.Ready, data.file + ": " + component.errorString())
        const properties = root.required[data.type] ? root.required[data.type]() : {}
        const obj = component.createObject(root, properties)
        verify(obj !== null, data.file + ": the object could not be made")
        obj.destroy()
    }
    // The list comes from the module: a module whose qmldir could not be read would pass with no types.
    function test_listIsTheModules() {
        const names = ModuleTypes.types().map(t => t.name)
        verify(names.length > 40, "types: " + names.length)
        verify(names.indexOf("ConnectionScreen") >= 0 && names.indexOf("ConfigSection") >= 0)
        verify(names.indexOf("AppThemes") < 0, "a singleton is not made with createObject")
    }
}
