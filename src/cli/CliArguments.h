#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The command line of kelmora-cli: [--profile DIR] COMMAND OPERANDS...
struct CliArguments {
    std::optional<QString> profile;
    QString command;
    QStringList operands;

    // The usage text, ending with a line break.
    static QString usage();

    // Reads the arguments after the program name. A command line that does not fit the usage gives
    // none, with the reason in error.
    static std::optional<CliArguments> parse(const QStringList& arguments, QString* error);
};
