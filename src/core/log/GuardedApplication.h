#pragma once

#include "log/PrintHook.h"

#include <QEvent>
#include <QObject>

#include <exception>

// An application object whose event delivery is guarded: an exception that escapes an event
// handler becomes one "ERROR[" line in the log and the program carries on.
template <typename Base> class GuardedApplication : public Base {
public:
    using Base::Base;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Base::notify(receiver, event);
        } catch (...) {
            PrintHook::reportUncaught(std::current_exception());
            return false;
        }
    }
};
