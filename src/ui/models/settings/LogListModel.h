#pragma once

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QUrl>

// The lines of the application log for a virtualised list, oldest first. Changes of the log are
// gathered and shown once per turn of the event loop, so a burst of lines costs one update of the
// view; lines dropped at the front of the log leave the list in the same update.
class LogListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Where the save dialog starts: "Kelmora-Logs.txt" in the user's documents folder.
    Q_PROPERTY(QUrl suggestedFile READ suggestedFile CONSTANT)

public:
    enum Role { StyledRole = Qt::UserRole + 1, TextRole };

    explicit LogListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return m_count; }
    [[nodiscard]] static QUrl suggestedFile();

    // Shows what the log holds now (normally done on the next turn of the event loop).
    Q_INVOKABLE void flush();
    // The lines of rows from..to (either order, inclusive) without colour codes, joined with "\n".
    Q_INVOKABLE QString plainText(int from, int to) const;
    // Puts plainText(from, to) on the clipboard.
    Q_INVOKABLE void copy(int from, int to) const;
    // The text between two places (row and character position in that row's text without colour codes;
    // either order): the end of the first row, the rows between, the start of the last, joined with "\n".
    // Positions beyond a row's end mean its end.
    Q_INVOKABLE QString plainRange(int fromRow, int fromPosition, int toRow, int toPosition) const;
    // Puts plainRange(...) on the clipboard.
    Q_INVOKABLE void copyRange(int fromRow, int fromPosition, int toRow, int toPosition) const;
    Q_INVOKABLE static void clearLog();
    // Writes every line of the log, joined with "\n" and exactly as stored, to the file (a local file
    // address or a path) in UTF-8. Gives the notice to show: "Успешно" or "Ошибка: " + the error.
    Q_INVOKABLE static QString saveTo(const QString& file);

    // One log line as rich text: its coloured runs, the default colour left to the view.
    static QString styledLine(const QString& line);
    static QString plainLine(const QString& line);

signals:
    void countChanged();

private:
    void schedule();
    [[nodiscard]] const QString* lineAt(int row) const;

    qint64 m_first = 0; // sequence number of row 0
    int m_count = 0;
    bool m_scheduled = false;
};
