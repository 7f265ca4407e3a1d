#pragma once

#include <QString>

// Where the program's state lives: the preferences store, the working folder (core library, geo
// databases, connection.json) and the single-instance endpoint of the window program.
//
// A profile folder DIR is laid out as the window program lays out a home whose XDG folders point
// into DIR (XDG_DATA_HOME=DIR/data, XDG_RUNTIME_DIR=DIR/runtime), so both programs meet on the same
// store when the window program is started that way.
struct CliProfile {
    QString storePath;
    QString workingDirectory;
    QString instanceEndpoint;

    // The user's own store, working folder and endpoint, as the window program uses them.
    static CliProfile user();
    // Everything under folder; creates the folder and its runtime folder (owner-only) when missing.
    // Throws KelmoraError when they cannot be made.
    static CliProfile inFolder(const QString& folder);
};
