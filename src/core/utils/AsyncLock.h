#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>

// Lets asynchronous operations on the event loop run one at a time, in the order they asked.
// `co_await lock.lock()` waits for the turn; unlock() hands it to the next waiter, which resumes
// from the event loop (never inside the caller's stack).
class AsyncLock {
public:
    struct Awaiter {
        AsyncLock& lock;
        bool await_ready() {
            if (lock.m_locked)
                return false;
            lock.m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { lock.m_waiters.push_back(handle); }
        void await_resume() {}
    };

    [[nodiscard]] Awaiter lock() { return Awaiter{*this}; }
    [[nodiscard]] bool isLocked() const { return m_locked; }

    void unlock() {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        const std::coroutine_handle<> next = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

private:
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
