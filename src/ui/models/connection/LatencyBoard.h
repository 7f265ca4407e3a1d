#pragma once

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>

class LatencyTester;

// The latest delay test result of every configuration, shared by all connection screens: a row shows
// its configuration's result until the next test of it. Tests run through LatencyTester, one batch at a
// time.
class LatencyBoard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Changes with every result; bindings pass it to text() and grade(), which makes them depend on it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    // From this delay on a result counts as slow.
    static constexpr int slowFromMs = 300;

    explicit LatencyBoard(LatencyTester& tester, QObject* parent = nullptr);
    static LatencyBoard& shared();
    static LatencyBoard* create(QQmlEngine*, QJSEngine*);

    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] bool isRunning() const;

    // Tests these configurations; false (nothing happens) while a test runs or when it cannot begin.
    Q_INVOKABLE bool test(const QStringList& ids);
    // What a row shows: "123 мс", "timeout", "ошибка", "…" while testing, "" before any test.
    Q_INVOKABLE QString text(const QString& id, int revision = 0) const;
    // "good", "slow", "failed", "testing" or "" (not tested).
    Q_INVOKABLE QString grade(const QString& id, int revision = 0) const;
    // Sort key: the delay; failures after every delay, untested ones last.
    [[nodiscard]] qint64 rank(const QString& id) const;

signals:
    void changed();
    void runningChanged();

private:
    struct Entry {
        int delayMs = -1;
        QString error; // "", "timeout", "error" or "testing"
    };
    void record(const QString& id, Entry entry);

    LatencyTester& m_tester;
    QHash<QString, Entry> m_entries;
    int m_revision = 0;
};
