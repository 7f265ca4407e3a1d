import QtQuick
import QtTest
import Kelmora

// Notices: each has its own layer and timeline (in 50 ms, out 2 s after the call, gone 300 ms later).
TestCase {
    id: testCase
    name: "Toast"
    when: windowShown
    width: 480
    height: 650
    visible: true

    function test_two_notices_overlap_and_leave_on_their_own_schedules() {
        const first = Toast.show("Успешно", testCase)
        verify(first !== null)
        compare(first.opacity, 0)
        tryVerify(() => first.opacity === 1, 1000)
        wait(1000 - 350)
        const second = Toast.show("Ошибка", testCase)
        tryVerify(() => second.opacity === 1, 1000)
        // Both in the same place at once.
        const firstPill = findChild(first, "pill")
        const secondPill = findChild(second, "pill")
        compare(firstPill.mapToItem(null, 0, 0).y + firstPill.height, secondPill.mapToItem(null, 0, 0).y + secondPill.height)
        compare(first.parent, second.parent)
        let firstGone = false
        first.Component.destruction.connect(() => firstGone = true)
        tryVerify(() => firstGone, 2500)
        // The second is still fully there when the first has gone.
        compare(second.opacity, 1)
        let secondGone = false
        second.Component.destruction.connect(() => secondGone = true)
        tryVerify(() => secondGone, 2500)
    }

    function test_pill_stays_within_the_window() {
        const notice = Toast.show("Очень длинное сообщение ".repeat(20), testCase)
        const pill = findChild(notice, "pill")
        verify(pill.width <= testCase.width * 0.8 + 0.5)
        verify(pill.width >= 50)
        compare(testCase.height - (pill.mapToItem(null, 0, 0).y + pill.height), 80)
        notice.destroy()
    }
}
