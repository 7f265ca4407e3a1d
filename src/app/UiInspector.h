#pragma once

#include <QLocalServer>
#include <QObject>

#include <memory>

// A read-only view of what the windows show, for the interface tests that drive the running program
// with real input events: a local socket that answers every line it receives with one line of JSON
// naming each visible item (object name, type, text, selected text, checked state, whether it has the
// keyboard focus, the visible part of its rectangle in screen coordinates) and each window's geometry, with
// the number of screens on the window's stack ("screens") and of passes over the stored records so far
// ("recordPasses"). It only exists when the environment variable KELMORA_UI_INSPECTOR names an absolute
// socket path; in normal use nothing is opened.
class UiInspector : public QObject {
    Q_OBJECT

public:
    static constexpr const char* variable = "KELMORA_UI_INSPECTOR";

    // Starts listening when the variable is set; null otherwise (or when the path cannot be used).
    static std::unique_ptr<UiInspector> fromEnvironment();

    // The answer for the current state of all windows.
    [[nodiscard]] static QByteArray snapshot();

private:
    explicit UiInspector(QObject* parent = nullptr);
    void answer(QLocalSocket* socket);

    QLocalServer m_server;
};
