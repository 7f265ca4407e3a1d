#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <QCoro/QCoroTask>

#include <memory>

class ConnectionActions;
class UiInspector;
class SingleInstanceChannel;
class WindowStateManager;

// The main window's life outside QML: preparing and showing it with its saved size and position,
// saving them as they change, the tray icon and its menu, waking up for a second start, the start-up
// actions after the window exists, and the orderly exit.
class MainWindow : public QObject {
    Q_OBJECT

public:
    static constexpr int libraryDelayMs = 500;

    MainWindow(QQuickWindow* window, SingleInstanceChannel& instanceChannel, WindowStateManager& state,
               ConnectionActions& connection, QObject* parent = nullptr);
    ~MainWindow() override;

    // Applies the saved state (size always, position when saving it is on), then shows the window and
    // gives it the focus.
    void prepareAndShow();
    // Saves the window's position and size on every move and resize.
    void listenToWindowState();
    // The window's own start-up actions: the core library 500 ms later, the first-frame check, the
    // tray.
    void startWindowActions();

    // "Выход": stops a running connection, hides the window and the tray icon, ends the program.
    void exitProgram();

    [[nodiscard]] QSystemTrayIcon* tray() const { return m_tray.get(); }

private:
    void setUpTray();
    QCoro::Task<> exitInOrder();

    QPointer<QQuickWindow> m_window;
    SingleInstanceChannel& m_instanceChannel;
    WindowStateManager& m_state;
    ConnectionActions& m_connection;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<UiInspector> m_inspector;
    bool m_exiting = false;
};
