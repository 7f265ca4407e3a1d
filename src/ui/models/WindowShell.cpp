#include "WindowShell.h"

#include <QCoro/QCoroSignal>
#include "log/PrintHook.h"
#include "utils/Utils.h"

#include <QWindow>

#include <type_traits>

// QML would build an instance of its own from a public default constructor and never call create().
static_assert(!std::is_default_constructible_v<WindowShell>);

WindowShell& WindowShell::shared() {
    static WindowShell shell;
    return shell;
}

WindowShell* WindowShell::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void WindowShell::setTrayAvailable(bool available) {
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    emit trayAvailableChanged();
}

void WindowShell::closeWindow(QWindow* window) const {
    if (!window)
        return;
    if (m_trayAvailable)
        window->hide();
    else
        window->showMinimized();
}

void WindowShell::showWindow(QWindow* window) {
    if (!window)
        return;
    if (window->windowStates() & Qt::WindowMinimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
}

QCoro::Task<bool> WindowShell::askDisableProxy(bool startup) {
    emit proxyQuestionAsked(startup);
    const bool disable = co_await qCoro(this, &WindowShell::proxyQuestionAnswered);
    co_return disable;
}

bool WindowShell::openUrl(const QString& address) {
    try {
        Utils::openUrl(address);
        return true;
    } catch (...) {
        PrintHook::reportUncaught(std::current_exception());
        return false;
    }
}
