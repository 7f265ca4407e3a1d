#pragma once

#include <QDebug>
#include <QString>

#include <stdexcept>
#include <utility>

// Errors carry the exact text a user or the log sees; what() is that text in UTF-8.
class KelmoraError : public std::runtime_error {
public:
    explicit KelmoraError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    [[nodiscard]] const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Malformed input: a share link, a stored record, a document.
class FormatError : public KelmoraError {
public:
    using KelmoraError::KelmoraError;
};

// A call with a value the operation does not accept.
class ArgumentError : public KelmoraError {
public:
    using KelmoraError::KelmoraError;
};

// A stored value of another type than the one asked for.
class TypeError : public KelmoraError {
public:
    using KelmoraError::KelmoraError;
};

// The preferences store could not be opened, read or written.
class StoreError : public KelmoraError {
public:
    using KelmoraError::KelmoraError;
};

// Text form of any exception, as the log shows it.
QString errorText(const std::exception_ptr& error);

// Runs a write that a form asked for. A failure is logged and comes back as the "Ошибка: …" text the form shows;
// the text is empty when the write succeeded.
template <typename F> QString failureNotice(F&& write) {
    try {
        std::forward<F>(write)();
        return {};
    } catch (...) {
        const QString error = errorText(std::current_exception());
        qWarning().noquote() << error;
        return QStringLiteral("Ошибка: ") + error;
    }
}

// The core library refused or failed an operation; the message is the core's own text.
class CoreError : public KelmoraError {
public:
    using KelmoraError::KelmoraError;
};
