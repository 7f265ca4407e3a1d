#include "LogListModel.h"

#include "log/LogUtil.h"
#include "utils/AnsiUtil.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

LogListModel::LogListModel(QObject* parent) : QAbstractListModel(parent) {
    LogUtil& log = LogUtil::shared();
    m_first = log.firstSequence();
    m_count = log.count();
    connect(&log, &LogUtil::appended, this, &LogListModel::schedule);
    connect(&log, &LogUtil::cleared, this, &LogListModel::schedule);
    connect(&log, &LogUtil::trimmed, this, &LogListModel::schedule);
}

void LogListModel::schedule() {
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &LogListModel::flush, Qt::QueuedConnection);
}

void LogListModel::flush() {
    m_scheduled = false;
    const LogUtil& log = LogUtil::shared();
    const qint64 first = log.firstSequence();
    const qint64 end = log.endSequence();
    const int before = m_count;

    const qint64 dropped = std::clamp<qint64>(first - m_first, 0, m_count);
    if (m_count > 0 && dropped == m_count) {
        // Nothing shown is left (a clear, or more new lines than the log keeps): start over.
        beginResetModel();
        m_first = first;
        m_count = static_cast<int>(end - first);
        endResetModel();
    } else {
        if (dropped > 0) {
            beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
            m_first += dropped;
            m_count -= static_cast<int>(dropped);
            endRemoveRows();
        }
        if (m_count == 0)
            m_first = first;
        const qint64 added = end - (m_first + m_count);
        if (added > 0) {
            beginInsertRows({}, m_count, m_count + static_cast<int>(added) - 1);
            m_count += static_cast<int>(added);
            endInsertRows();
        }
    }
    if (m_count != before)
        emit countChanged();
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_count;
}

const QString* LogListModel::lineAt(int row) const {
    const LogUtil& log = LogUtil::shared();
    const qint64 index = m_first + row - log.firstSequence();
    if (row < 0 || row >= m_count || index < 0 || index >= log.count())
        return nullptr; // dropped since the last update; the next one removes the row
    return &log.line(static_cast<int>(index));
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    const QString* line = index.isValid() ? lineAt(index.row()) : nullptr;
    if (line == nullptr)
        return QString();
    switch (role) {
    case StyledRole:
        return styledLine(*line);
    case TextRole:
        return plainLine(*line);
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const {
    return {{StyledRole, "styled"}, {TextRole, "text"}};
}

QString LogListModel::styledLine(const QString& line) {
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const AnsiUtil::Run& run : AnsiUtil::parseAnsi(line)) {
        const QString text = run.text.toHtmlEscaped();
        if (run.color == AnsiUtil::white)
            html += text;
        else
            html += QStringLiteral("<span style=\"color:#%1\">%2</span>")
                        .arg(run.color & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                        .arg(text);
    }
    return html + QStringLiteral("</span>");
}

QString LogListModel::plainLine(const QString& line) {
    QString text;
    for (const AnsiUtil::Run& run : AnsiUtil::parseAnsi(line))
        text += run.text;
    return text;
}

QString LogListModel::plainText(int from, int to) const {
    QStringList lines;
    for (int row = std::min(from, to); row <= std::max(from, to); ++row) {
        if (const QString* line = lineAt(row))
            lines.append(plainLine(*line));
    }
    return lines.join(QLatin1Char('\n'));
}

void LogListModel::copy(int from, int to) const {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(plainText(from, to));
}

QString LogListModel::plainRange(int fromRow, int fromPosition, int toRow, int toPosition) const {
    if (std::pair(toRow, toPosition) < std::pair(fromRow, fromPosition)) {
        std::swap(fromRow, toRow);
        std::swap(fromPosition, toPosition);
    }
    QStringList parts;
    for (int row = fromRow; row <= toRow; ++row) {
        const QString* line = lineAt(row);
        if (line == nullptr)
            continue;
        const QString text = plainLine(*line);
        const qsizetype start = row == fromRow ? std::clamp<qsizetype>(fromPosition, 0, text.size()) : 0;
        const qsizetype end = row == toRow ? std::clamp<qsizetype>(toPosition, start, text.size()) : text.size();
        parts.append(text.mid(start, end - start));
    }
    return parts.join(QLatin1Char('\n'));
}

void LogListModel::copyRange(int fromRow, int fromPosition, int toRow, int toPosition) const {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(plainRange(fromRow, fromPosition, toRow, toPosition));
}

QUrl LogListModel::suggestedFile() {
    // The documents folder where there is one, the home folder otherwise.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder + QStringLiteral("/Kelmora-Logs.txt"));
}

void LogListModel::clearLog() {
    LogUtil::clearLogs();
}

QString LogListModel::saveTo(const QString& file) {
    const QUrl url(file);
    const QString path = url.isLocalFile() ? url.toLocalFile() : file;
    // Plain text, as the screen shows it, and for the owner alone: the log names servers and addresses.
    QStringList lines;
    for (const QString& line : LogUtil::logs())
        lines.append(plainLine(line));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(lines.join(QLatin1Char('\n')).toUtf8()) < 0 || !out.commit())
        return QStringLiteral("Ошибка: ") + out.errorString();
    return QStringLiteral("Успешно");
}
