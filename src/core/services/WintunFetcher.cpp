/*
 * Downloads a zip, checks it and writes the library and its licence into a folder. fetch awaits
 * the network reply and passes the body to install, which compares the digest, calls unpack to
 * pick the two members, has the library's signature checked and only then writes. The helpers
 * above parse the zip from memory and report bad data by throwing WintunFetchError, which fetch
 * turns into a returned, logged Failure. The optional test source is the only state kept between
 * calls, and it must be set before source() is asked.
 */
#include "WintunFetcher.h"

#include "FileSignature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <QCoro/QCoroNetworkReply>

#include <zlib.h>

#include <memory>

namespace {

const QString kCorrupt = QStringLiteral("Архив Wintun повреждён. Ничего не записано.");
// Compared with the size the directory states, before any buffer of that size is allocated.
constexpr qint64 kMaxLibraryBytes = 8LL * 1024 * 1024;

// Returns a reference, so setTestSource can assign through it; an empty optional means the
// official source applies.
std::optional<WintunFetcher::Source>& testSource() {
    static std::optional<WintunFetcher::Source> source;
    return source;
}

// Building the value byte by byte makes it independent of the host's byte order and of alignment:
// 50 4b 05 06 gives 0x06054b50. There is no bounds check, so the caller must know that four bytes
// exist at this offset.
quint32 le32(const QByteArray& data, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint16 le16(const QByteArray& data, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

// Every malformed archive gives the user the same text, while the precise reason goes only into
// the log text. Being noreturn, it can stand where a function would otherwise need a return value.
[[noreturn]] void corrupt(const QString& why) {
    throw WintunFetchError(kCorrupt, QStringLiteral("wintun: ") + why);
}

// The fields of one central directory record that extract needs. localOffset leads to the member's
// local header, not to its data.
struct Entry {
    QString name;
    quint16 method = 0;
    quint16 flags = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint32 localOffset = 0;
};

// The central directory: the one index of a zip that says where each member's data starts and how long it is.
QList<Entry> centralDirectory(const QByteArray& zip) {
    // The end record without its trailing comment; an archive shorter than this cannot hold one.
    constexpr qsizetype endSize = 22;
    if (zip.size() < endSize)
        corrupt(QStringLiteral("the archive is too short"));
    qsizetype end = -1;
    // The record is sought from the back because a comment of up to 65535 bytes may follow it. The
    // comment length must also reach exactly to the end of the archive, so signature bytes inside
    // a comment are normally passed over. With 1000 bytes and no comment, the first try is at 978,
    // and 978 + 22 + 0 = 1000 matches.
    for (qsizetype at = zip.size() - endSize; at >= 0 && at >= zip.size() - endSize - 0xffff; --at) {
        if (le32(zip, at) == 0x06054b50 && at + endSize + le16(zip, at + 20) == zip.size()) {
            end = at;
            break;
        }
    }
    if (end < 0)
        corrupt(QStringLiteral("no end of central directory"));
    const quint16 count = le16(zip, end + 10);
    const quint32 size = le32(zip, end + 12);
    const quint32 offset = le32(zip, end + 16);
    // Widened to 64 bits because a 32-bit sum could wrap: 0xffffffff + 2 would become 1 and pass.
    // Once this holds, a read that stays inside the directory also stays inside the buffer.
    if (qint64(offset) + size > end)
        corrupt(QStringLiteral("the central directory lies outside the archive"));
    QList<Entry> entries;
    qsizetype at = offset;
    for (quint16 i = 0; i < count; ++i) {
        // The room for the 46 fixed bytes is tested first, so neither the signature nor the fields
        // below are read past the directory.
        if (at + 46 > offset + qsizetype(size) || le32(zip, at) != 0x02014b50)
            corrupt(QStringLiteral("a malformed central directory entry"));
        Entry entry;
        entry.flags = le16(zip, at + 8);
        entry.method = le16(zip, at + 10);
        entry.crc = le32(zip, at + 16);
        entry.compressedSize = le32(zip, at + 20);
        entry.size = le32(zip, at + 24);
        const quint16 nameLength = le16(zip, at + 28);
        const qsizetype skip = 46 + nameLength + le16(zip, at + 30) + le16(zip, at + 32);
        entry.localOffset = le32(zip, at + 42);
        if (at + skip > offset + qsizetype(size))
            corrupt(QStringLiteral("a central directory entry runs past its end"));
        entry.name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        entries.append(entry);
        at += skip;
    }
    return entries;
}

// Takes sizes, method and CRC from the directory entry and uses the local header only to find
// where the data starts. It returns the complete member or throws, never a partial result.
QByteArray extract(const QByteArray& zip, const Entry& entry, qint64 maxSize) {
    // Bit 0 of the flags marks an encrypted member.
    if (entry.flags & 1)
        corrupt(entry.name + QStringLiteral(" is encrypted"));
    // Must come before the resize below, so that a stated size cannot ask for more memory than the
    // caller allows.
    if (entry.size > maxSize)
        corrupt(entry.name + QStringLiteral(" is larger than expected"));
    const qsizetype local = entry.localOffset;
    if (local + 30 > zip.size() || le32(zip, local) != 0x04034b50)
        corrupt(QStringLiteral("no local header for ") + entry.name);
    // The local header carries its own name and extra lengths, which may differ from the
    // directory's, so the start is computed from these. A header at 0 with an 18-byte name and no
    // extra field puts the data at 48.
    const qsizetype data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + qsizetype(entry.compressedSize) > zip.size())
        corrupt(entry.name + QStringLiteral(" runs past the end of the archive"));
    QByteArray out;
    if (entry.method == 0) {
        // A stored member is a plain copy, so two different sizes mean the entry contradicts
        // itself.
        if (entry.compressedSize != entry.size)
            corrupt(entry.name + QStringLiteral(": stored sizes differ"));
        out = zip.mid(data, entry.size);
    } else if (entry.method == 8) {
        out.resize(qsizetype(entry.size));
        z_stream stream{};
        // Negative window bits select raw deflate, since zip members carry no zlib header or
        // trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            corrupt(QStringLiteral("zlib could not start"));
        // The cast only satisfies zlib's non-const pointer type; inflate does not write to its
        // input.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.constData() + data));
        stream.avail_in = entry.compressedSize;
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = entry.size;
        // All input and the full output buffer are present, so one call has to finish the stream.
        // Data that expands beyond the stated size does not reach Z_STREAM_END, and data that ends
        // early fails the comparison with produced.
        const int status = inflate(&stream, Z_FINISH);
        const uLong produced = stream.total_out;
        // Runs before the check that may throw, so zlib's state is freed on both paths.
        inflateEnd(&stream);
        if (status != Z_STREAM_END || produced != entry.size)
            corrupt(entry.name + QStringLiteral(" does not inflate to its stated size"));
    } else {
        corrupt(entry.name + QStringLiteral(": compression method %1").arg(entry.method));
    }
    // Covers stored and inflated members alike; the inner call with a null buffer yields the CRC's
    // start value.
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.constData()), uInt(out.size()));
    if (crc != entry.crc)
        corrupt(entry.name + QStringLiteral(": CRC mismatch"));
    return out;
}

// QSaveFile writes to a temporary file and puts it in place at commit, so a failed or short write
// leaves a file already at this path as it was.
void writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw WintunFetchError(QStringLiteral("Не удалось записать Wintun в папку программы: ") + file.errorString(),
                               QStringLiteral("wintun: writing ") + QDir::toNativeSeparators(path) +
                                   QStringLiteral(": ") + file.errorString());
}

} // namespace

// The address and the digest belong together: if only one is changed, install refuses the
// download.
WintunFetcher::Source WintunFetcher::officialSource() {
    return {QUrl(QStringLiteral("https://www.wintun.net/builds/wintun-0.14.1.zip")),
            QByteArrayLiteral("07c256185d6ee3652e09fa55c0b673e2624b565e02c4b9091c79ca7d2f24ef51"), false};
}

WintunFetcher::Source WintunFetcher::source() {
    return testSource().value_or(officialSource());
}

void WintunFetcher::setTestSource(Source source) {
    testSource() = std::move(source);
}

QString WintunFetcher::programFolder() {
    return QCoreApplication::applicationDirPath();
}

// Looks only for the name; the file's content and signature are not examined.
bool WintunFetcher::isPresent(const QString& folder) {
    return QFileInfo::exists(folder + QStringLiteral("/wintun.dll"));
}

// The first entry that matches decides, and the licence must lie in the same top folder, which
// group 1 captures. From wintun/bin/amd64/wintun.dll it takes "wintun/" and looks for
// wintun/LICENSE.txt; with no top folder it looks for LICENSE.txt. A missing licence is refused
// just like a missing library.
WintunFetcher::Contents WintunFetcher::unpack(const QByteArray& zip) {
    // The release zip holds wintun/bin/<architecture>/wintun.dll and wintun/LICENSE.txt.
    static const QRegularExpression library(QStringLiteral("^((?:[^/]+/)?)bin/amd64/wintun\\.dll$"));
    const QList<Entry> entries = centralDirectory(zip);
    for (const Entry& entry : entries) {
        const QRegularExpressionMatch match = library.match(entry.name);
        if (!match.hasMatch())
            continue;
        const QString licenceName = match.captured(1) + QStringLiteral("LICENSE.txt");
        for (const Entry& other : entries) {
            if (other.name == licenceName)
                return {extract(zip, entry, kMaxLibraryBytes), extract(zip, other, 1024 * 1024)};
        }
        corrupt(QStringLiteral("no ") + licenceName);
    }
    corrupt(QStringLiteral("no bin/amd64/wintun.dll"));
}

// source and folder are taken by value because the coroutine is suspended during the download and
// must not depend on the caller's variables.
QCoro::Task<std::optional<WintunFetcher::Failure>> WintunFetcher::fetch(Source source, QString folder,
                                                                        Progress progress) {
    qInfo().noquote() << QStringLiteral("wintun: downloading ") + source.url.toString();
    QNetworkAccessManager network;
    QNetworkRequest request(source.url);
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(60000);
    // Declared after network, so the reply is destroyed before the manager it came from.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&, raw = reply.get()](qint64 received, qint64 total) {
                         // total is -1 while unknown, so the received count is tested as well. The
                         // flag is set before abort, which ends the wait with an error that would
                         // otherwise be reported as a network failure.
                         if (received > maxArchiveBytes || total > maxArchiveBytes) {
                             tooLarge = true;
                             raw->abort();
                             return;
                         }
                         if (progress)
                             progress(received, total);
                     });
    co_await qCoro(reply.get()).waitForFinished(std::chrono::minutes(5));
    // Stays 0 when no HTTP answer came at all, which separates a missing connection from an error
    // sent by the server.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<Failure> failure;
    if (tooLarge)
        failure = Failure{QStringLiteral("Сервер загрузки прислал не архив Wintun. Ничего не записано."),
                          QStringLiteral("wintun: the answer is larger than %1 bytes").arg(maxArchiveBytes)};
    else if (reply->error() != QNetworkReply::NoError && status == 0)
        failure = Failure{QStringLiteral("Не удалось загрузить Wintun: нет связи с сервером загрузки. "
                                         "Проверьте подключение к интернету."),
                          QStringLiteral("wintun: ") + reply->errorString()};
    else if (status != 200)
        failure = Failure{QStringLiteral("Не удалось загрузить Wintun: сервер ответил ошибкой %1.").arg(status),
                          QStringLiteral("wintun: HTTP status %1").arg(status)};
    else {
        try {
            install(source, reply->readAll(), folder);
        } catch (const WintunFetchError& error) {
            failure = Failure{error.userText(), error.logText()};
        }
    }
    if (failure)
        qWarning().noquote() << failure->logText;
    co_return failure;
}

// Each step throws on failure, so reaching a step means the earlier ones passed. The folder must
// already exist, as writeFile creates none.
void WintunFetcher::install(const Source& source, const QByteArray& zip, const QString& folder) {

    // Nothing of the archive is read before it is known to be the published one.
    const QByteArray digest = QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex();
    // toHex gives lower-case digits and the comparison is exact, so an expected digest in upper
    // case would never match.
    if (digest != source.sha256)
        throw WintunFetchError(QStringLiteral("Загруженный архив Wintun не совпадает с опубликованным "
                                              "(контрольная сумма SHA-256). Ничего не записано."),
                               QStringLiteral("wintun: SHA-256 ") + QString::fromLatin1(digest) +
                                   QStringLiteral(", expected ") + QString::fromLatin1(source.sha256));
    const Contents contents = unpack(zip);

    if (source.skipSignature) {
        qWarning().noquote() << "wintun: test build: the Authenticode signature check is skipped";
    } else {
        // The signature check takes a path, so the library goes into a temporary folder first.
        // That folder is removed when this block is left, also by an exception.
        QTemporaryDir scratch;
        const QString checked = scratch.filePath(QStringLiteral("wintun.dll"));
        QFile file(checked);
        if (!scratch.isValid() || !file.open(QIODevice::WriteOnly) ||
            file.write(contents.library) != contents.library.size())
            throw WintunFetchError(
                QStringLiteral("Не удалось проверить подпись wintun.dll: нет места во временной папке."),
                QStringLiteral("wintun: temporary file: ") + file.errorString());
        // Closing flushes the buffered bytes, so the check sees the whole file.
        file.close();
        std::string reason;
        if (!platform::verifyFileSignature(QDir::toNativeSeparators(checked).toStdString(), reason))
            throw WintunFetchError(QStringLiteral("Подпись wintun.dll не подтверждена. Ничего не записано."),
                                   QStringLiteral("wintun: signature: ") + QString::fromStdString(reason));
    }

    // The bytes written are the ones checked above, never read back from the scratch copy.
    const QString licencePath = folder + QStringLiteral("/wintun-LICENSE.txt");
    // The licence goes first, so wintun.dll, the file isPresent looks for, appears only once its
    // licence is there.
    writeFile(licencePath, contents.licence);
    try {
        writeFile(folder + QStringLiteral("/wintun.dll"), contents.library);
    } catch (...) {
        // Without the library the licence should not stay behind; the original exception then goes
        // on to the caller.
        QFile::remove(licencePath);
        throw;
    }
    qInfo().noquote() << QStringLiteral("wintun: wintun.dll (%1 bytes) is in ").arg(contents.library.size()) +
                             QDir::toNativeSeparators(folder);
}
