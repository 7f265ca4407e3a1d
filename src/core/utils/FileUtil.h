#pragma once

#include <QByteArray>
#include <QString>

// Whole-file reads and owner-only writes.
namespace FileUtil {

// Throws KelmoraError naming the file when it cannot be read.
QByteArray readFile(const QString& path);

// Writes through a temporary file and a rename, so no reader ever sees half a file; the result is
// readable and writable by the owner only. Throws KelmoraError on failure.
void writePrivateFile(const QString& path, const QByteArray& bytes);

// Replaces the file's content in place, owner-only, without waiting for the disk: for files that are
// written anew before every use. Throws KelmoraError on failure.
void writePrivateFileQuick(const QString& path, const QByteArray& bytes);

} // namespace FileUtil
