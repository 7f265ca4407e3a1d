#include "MainWindow.h"

#include "AppActions.h"
#include "UiInspector.h"
#include "WindowShell.h"
#include "services/SingleInstanceChannel.h"
#include "storage/WindowStateManager.h"
#include "utils/Async.h"
#include "utils/CoreOutputCapture.h"

#include <QCoreApplication>
#include <QScreen>
#include <QTimer>

MainWindow::MainWindow(QQuickWindow* window, SingleInstanceChannel& instanceChannel, WindowStateManager& state,
                       ConnectionActions& connection, QObject* parent)
    : QObject(parent), m_window(window), m_instanceChannel(instanceChannel), m_state(state), m_connection(connection),
      m_inspector(UiInspector::fromEnvironment()) {
    connect(&m_instanceChannel, &SingleInstanceChannel::wakeupRequested, this, [this] {
        WindowShell::showWindow(m_window);
        qInfo() << "Window shown on request";
    });
    connect(&WindowShell::shared(), &WindowShell::exitRequested, this, &MainWindow::exitProgram);
    connect(&m_instanceChannel, &SingleInstanceChannel::exitRequested, this, &MainWindow::exitProgram);
}

MainWindow::~MainWindow() {
    if (m_tray)
        m_tray->hide();
}

void MainWindow::prepareAndShow() {
    if (!m_window)
        return;
    m_window->setFlags(m_window->flags() | Qt::FramelessWindowHint);
    m_window->setWindowStates(Qt::WindowNoState);
    m_window->setTitle(QStringLiteral("Kelmora"));
    const WindowStateManager::State saved = m_state.savedState();
    m_window->setMinimumSize(WindowStateManager::minimumSize);
    m_window->setMaximumSize(WindowStateManager::maximumSize);
    m_window->resize(saved.size);
    if (QScreen* screen = m_window->screen()) {
        QRect frame(QPoint(), saved.size);
        frame.moveCenter(screen->availableGeometry().center());
        m_window->setPosition(frame.topLeft());
    }
    if (saved.position)
        m_window->setPosition(*saved.position);
    m_window->show();
    m_window->requestActivate();
}

void MainWindow::listenToWindowState() {
    if (!m_window)
        return;
    const auto moved = [this] { runGuarded([this] { m_state.onWindowMove(m_window->x(), m_window->y()); }); };
    const auto resized = [this] {
        runGuarded([this] { m_state.onWindowResize(m_window->width(), m_window->height()); });
    };
    connect(m_window, &QWindow::xChanged, this, moved);
    connect(m_window, &QWindow::yChanged, this, moved);
    connect(m_window, &QWindow::widthChanged, this, resized);
    connect(m_window, &QWindow::heightChanged, this, resized);
}

void MainWindow::startWindowActions() {
    QTimer::singleShot(libraryDelayMs, this, [this] { runGuarded([this] { m_connection.initLibrary(); }); });
    if (m_window) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(
            m_window, &QQuickWindow::frameSwapped, this,
            [this, connection] {
                QObject::disconnect(*connection);
                // From now on the core's standard output and error reach the log.
                runGuarded([] { CoreOutputCapture::redirectNativeOutput(); });
                WindowShell::shared().notifyFirstFrame();
                runDetached(m_connection.checkSystemProxyAtStart());
            },
            Qt::QueuedConnection);
    }
    runGuarded([this] { setUpTray(); });
}

void MainWindow::setUpTray() {
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    WindowShell::shared().setTrayAvailable(available);
    if (!available) {
        qInfo() << "No system tray: closing the window minimises it; \"Выход\" is in the connection screen's menu";
        return;
    }
    m_menu = std::make_unique<QMenu>();
    connect(m_menu->addAction(QStringLiteral("Открыть Kelmora")), &QAction::triggered, this,
            [this] { WindowShell::showWindow(m_window); });
    connect(m_menu->addAction(QStringLiteral("Выход")), &QAction::triggered, this, &MainWindow::exitProgram);
    m_tray = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/assets/icons/icon.ico")));
    m_tray->setToolTip(QStringLiteral("Kelmora"));
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            WindowShell::showWindow(m_window);
    });
    m_tray->show();
}

void MainWindow::exitProgram() {
    if (m_exiting)
        return;
    m_exiting = true;
    runDetached(exitInOrder());
}

QCoro::Task<> MainWindow::exitInOrder() {
    // A running core would leave the system proxy pointing at a port nobody serves: stop it first.
    if (m_connection.isConnected()) {
        try {
            co_await m_connection.stopVpn();
        } catch (...) {
            PrintHook::reportUncaught(std::current_exception());
        }
    }
    if (m_window)
        m_window->hide();
    if (m_tray)
        m_tray->hide();
    QCoreApplication::exit(0);
}
