import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Kelmora

// Dialogs inside a real ApplicationWindow, so that they open over its overlay as in the program.
TestCase {
    id: testCase
    name: "Dialogs"
    when: windowShown

    ApplicationWindow {
        id: window
        width: 480
        height: 650
        visible: true

        ConfirmDialog { id: confirm; question: "Вы точно хотите всё удалить?" }
        InputDialog { id: input; title: "Значение"; initialText: "" }
        ProxyDialog { id: proxy }
        SettingsListButton { id: listButton; title: "Режим"; value: "b"; options: ["a", "b", "c"] }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function openAndWait(dialog) {
        dialog.open()
        tryCompare(dialog, "opened", true)
    }

    function closeAndWait(dialog) {
        tryCompare(dialog, "visible", false)
    }

    function test_confirm_closed_from_outside_gives_no_answer() {
        const answered = spy(confirm, "answered")
        openAndWait(confirm)
        mouseClick(window.contentItem, 5, 5)
        closeAndWait(confirm)
        compare(answered.count, 0)
    }

    function test_confirm_buttons_data() {
        return [ { tag: "Да", button: "yesButton", result: true },
                 { tag: "Отмена", button: "cancelButton", result: false } ]
    }
    function test_confirm_buttons(data) {
        const answered = spy(confirm, "answered")
        openAndWait(confirm)
        mouseClick(findChild(confirm.contentItem, data.button))
        closeAndWait(confirm)
        compare(answered.count, 1)
        compare(answered.signalArguments[0][0], data.result)
    }

    function test_input_ok_with_empty_field_gives_empty_text() {
        const confirmed = spy(input, "confirmed")
        openAndWait(input)
        compare(findChild(input.contentItem, "field").text, "")
        mouseClick(findChild(input.contentItem, "okButton"))
        closeAndWait(input)
        compare(confirmed.count, 1)
        compare(confirmed.signalArguments[0][0], "")
    }

    function test_input_cancel_and_outside_call_nothing() {
        const confirmed = spy(input, "confirmed")
        input.initialText = "8.8.8.8"
        openAndWait(input)
        compare(findChild(input.contentItem, "field").text, "8.8.8.8")
        mouseClick(findChild(input.contentItem, "cancelButton"))
        closeAndWait(input)
        openAndWait(input)
        mouseClick(window.contentItem, 5, 5)
        closeAndWait(input)
        compare(confirmed.count, 0)
        input.initialText = ""
    }

    function test_proxy_dialog_buttons_data() {
        return [ { tag: "start-up form", skipHidden: false, skipShown: true },
                 { tag: "connect form", skipHidden: true, skipShown: false } ]
    }
    function test_proxy_dialog_buttons(data) {
        proxy.skipHidden = data.skipHidden
        const answered = spy(proxy, "answered")
        openAndWait(proxy)
        compare(findChild(proxy.contentItem, "skipButton").visible, data.skipShown)
        verify(findChild(proxy.contentItem, "disableButton").visible)
        // Not dismissible: a click outside leaves it open.
        mouseClick(window.contentItem, 5, 5)
        wait(200)
        verify(proxy.visible)
        mouseClick(findChild(proxy.contentItem, "disableButton"))
        closeAndWait(proxy)
        compare(answered.count, 1)
        compare(answered.signalArguments[0][0], true)
    }

    function test_list_button_marks_value_and_reports_position() {
        const selected = spy(listButton, "selected")
        mouseClick(listButton)
        const dialog = findChild(listButton, "dialog")
        tryCompare(dialog, "opened", true)
        verify(findChild(dialog.contentItem, "option1").checked)
        verify(!findChild(dialog.contentItem, "option0").checked)
        mouseClick(findChild(dialog.contentItem, "option2"))
        closeAndWait(dialog)
        compare(selected.count, 1)
        compare(selected.signalArguments[0][0], 2)
    }
}
