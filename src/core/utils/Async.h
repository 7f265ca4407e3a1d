#pragma once

#include "log/PrintHook.h"

#include <QCoro/QCoroTask>

#include <utility>

// Starts an asynchronous task without waiting for it. An error that escapes the task becomes one
// "ERROR[" line in the log and the program carries on.
inline void runDetached(QCoro::Task<> task) {
    [](QCoro::Task<> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            PrintHook::reportUncaught(std::current_exception());
        }
    }(std::move(task));
}

// Runs a callable from an event handler or a view model; an escaping error is reported, not thrown
// across Qt.
template <typename F> void runGuarded(F&& action) {
    try {
        std::forward<F>(action)();
    } catch (...) {
        PrintHook::reportUncaught(std::current_exception());
    }
}
