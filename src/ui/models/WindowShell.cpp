#include "WindowShell.h"

#include <QCoro/QCoroSignal>
#include "log/PrintHook.h"
#include "services/WintunFetcher.h"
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

QCoro::Task<bool> WindowShell::provideWintun() {
    const QString folder = WintunFetcher::programFolder();
    if (WintunFetcher::isPresent(folder))
        co_return true;
    emit wintunQuestionAsked();
    if (!co_await qCoro(this, &WindowShell::wintunQuestionAnswered))
        co_return false;
    emit wintunProgress(0, -1);
    // Named arguments: GCC 12 has destroyed temporaries of a co_await's full expression twice.
    const auto source = WintunFetcher::source();
    const auto progress = [this](qint64 received, qint64 total) {
        emit wintunProgress(double(received), double(total));
    };
    const auto failure = co_await WintunFetcher::fetch(source, folder, progress);
    if (failure) {
        emit wintunFetchEnded(failure->userText);
        co_return false;
    }
    emit wintunFetchEnded(QString());
    showNotice(QStringLiteral("Wintun установлен"));
    co_return true;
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
