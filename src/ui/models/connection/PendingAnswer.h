#pragma once

#include <functional>
#include <utility>

// The action behind a question the screen answers later: it runs once, and only on "yes". A new
// question replaces an unanswered one.
class PendingAnswer {
public:
    void ask(std::function<void()> action) { m_action = std::move(action); }
    void answer(bool yes) {
        auto action = std::exchange(m_action, {});
        if (yes && action)
            action();
    }

private:
    std::function<void()> m_action;
};
