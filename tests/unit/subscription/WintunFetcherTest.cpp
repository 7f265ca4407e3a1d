#include "LoopbackHttpServer.h"
#include "services/WintunFetcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// A zip of our own, written member by member: stored or deflated, with the CRC the reader checks.
class ZipWriter {
public:
    void add(const QString& name, const QByteArray& content, bool compress = true) {
        QByteArray data = content;
        if (compress) {
            data.resize(qsizetype(compressBound(uLong(content.size()))) + 64);
            z_stream stream{};
            deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
            stream.avail_in = uInt(content.size());
            stream.next_out = reinterpret_cast<Bytef*>(data.data());
            stream.avail_out = uInt(data.size());
            deflate(&stream, Z_FINISH);
            data.resize(qsizetype(stream.total_out));
            deflateEnd(&stream);
        }
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
        const QByteArray utf8 = name.toUtf8();
        const quint32 offset = quint32(m_data.size());
        const auto fields = [&](QByteArray& out) {
            put16(out, 20);
            put16(out, 0);
            put16(out, compress ? 8 : 0);
            put16(out, 0);
            put16(out, 0x21);
            put32(out, crc);
            put32(out, quint32(data.size()));
            put32(out, quint32(content.size()));
            put16(out, quint16(utf8.size()));
            put16(out, 0);
        };
        put32(m_data, 0x04034b50);
        fields(m_data);
        m_data += utf8 + data;
        put32(m_central, 0x02014b50);
        put16(m_central, 20);
        fields(m_central);
        put16(m_central, 0);
        put16(m_central, 0);
        put16(m_central, 0);
        put32(m_central, 0);
        put32(m_central, offset);
        m_central += utf8;
        ++m_count;
    }
    [[nodiscard]] QByteArray bytes() const {
        QByteArray out = m_data + m_central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, m_count);
        put16(out, m_count);
        put32(out, quint32(m_central.size()));
        put32(out, quint32(m_data.size()));
        put16(out, 0);
        return out;
    }

private:
    static void put16(QByteArray& out, quint16 value) { out.append(char(value & 0xff)).append(char(value >> 8)); }
    static void put32(QByteArray& out, quint32 value) {
        put16(out, quint16(value & 0xffff));
        put16(out, quint16(value >> 16));
    }
    QByteArray m_data;
    QByteArray m_central;
    quint16 m_count = 0;
};

const QByteArray library = QByteArray("MZ") + QByteArray(40000, 'w') + QByteArray("end of the test library");
const QByteArray licence = "Prebuilt Binaries License\n";

QByteArray releaseZip() {
    ZipWriter zip;
    zip.add(QStringLiteral("wintun/"), {}, false);
    zip.add(QStringLiteral("wintun/bin/arm64/wintun.dll"), "not this one");
    zip.add(QStringLiteral("wintun/bin/amd64/wintun.dll"), library);
    zip.add(QStringLiteral("wintun/LICENSE.txt"), licence, false);
    return zip.bytes();
}

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct FetchFixture {
    FetchFixture() { LoopbackHttpServer::trustTestAuthority(); }

    // The fetch's failure text for the user; empty when it succeeded.
    QString fetch(WintunFetcher::Source source) {
        const auto failure = QCoro::waitFor(WintunFetcher::fetch(
            std::move(source), folder.path(), [this](qint64 received, qint64) { lastReceived = received; }));
        if (!failure)
            return {};
        logText = failure->logText;
        return failure->userText;
    }
    [[nodiscard]] QStringList written() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir folder;
    LoopbackHttpServer server{LoopbackHttpServer::Tls::Trusted};
    qint64 lastReceived = 0;
    QString logText;
};

} // namespace

TEST(WintunFetcherTest, TheCheckedArchivePutsTheLibraryAndItsLicenceInTheFolder) {
    FetchFixture f;
    const QByteArray zip = releaseZip();
    f.server.serve({200, {{"Content-Type", "application/zip"}}, zip});
    EXPECT_EQ(f.fetch({QUrl(f.server.url(QStringLiteral("/builds/wintun-0.14.1.zip"))), sha256(zip), true}), QString());
    EXPECT_EQ(f.written(), (QStringList{QStringLiteral("wintun-LICENSE.txt"), QStringLiteral("wintun.dll")}));
    EXPECT_EQ(readFile(f.folder.filePath(QStringLiteral("wintun.dll"))), library);
    EXPECT_EQ(readFile(f.folder.filePath(QStringLiteral("wintun-LICENSE.txt"))), licence);
    EXPECT_EQ(f.lastReceived, zip.size());
    EXPECT_TRUE(WintunFetcher::isPresent(f.folder.path()));
}

TEST(WintunFetcherTest, EveryFailedCheckWritesNothing) {
    const QByteArray zip = releaseZip();
    QByteArray damaged = zip;
    // A byte inside the DLL's deflated data (just after its name in its local header): the licence is intact.
    const QByteArray dllName = "wintun/bin/amd64/wintun.dll";
    damaged[damaged.indexOf(dllName) + dllName.size() + 10] ^= 0x5a;
    ZipWriter otherArchitecture;
    otherArchitecture.add(QStringLiteral("wintun/bin/x86/wintun.dll"), library);
    otherArchitecture.add(QStringLiteral("wintun/LICENSE.txt"), licence);
    ZipWriter noLicence;
    noLicence.add(QStringLiteral("wintun/bin/amd64/wintun.dll"), library);
    struct Case {
        const char* name;
        QByteArray served;
        QByteArray expectedSha;
        bool skipSignature;
        const char* userText; // the start of the window's text
    };
    const Case cases[] = {
        {"wrong checksum", zip, QByteArray(64, 'a'), true, "Загруженный архив Wintun не совпадает с опубликованным"},
        {"damaged member", damaged, {}, true, "Архив Wintun повреждён"},
        {"cut short", zip.left(zip.size() - 30), {}, true, "Архив Wintun повреждён"},
        {"other architecture", otherArchitecture.bytes(), {}, true, "Архив Wintun повреждён"},
        {"no licence", noLicence.bytes(), {}, true, "Архив Wintun повреждён"},
        // Linux has no Authenticode policy: the check fails as an unsigned file does on Windows.
        {"signature", zip, {}, false, "Подпись wintun.dll не подтверждена"},
    };
    for (const Case& c : cases) {
        FetchFixture f;
        f.server.serve({200, {}, c.served});
        const QString text = f.fetch(
            {QUrl(f.server.url()), c.expectedSha.isEmpty() ? sha256(c.served) : c.expectedSha, c.skipSignature});
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.userText))) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(f.written().isEmpty()) << c.name << ": " << f.written().join(' ').toStdString();
        EXPECT_TRUE(f.logText.startsWith(QStringLiteral("wintun: "))) << c.name << ": " << f.logText.toStdString();
    }
}

TEST(WintunFetcherTest, NoServerAndAnErrorAnswerAreSaidInRussian) {
    FetchFixture f;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl nobody(QStringLiteral("https://127.0.0.1:%1/wintun.zip").arg(closed.serverPort()));
    closed.close();
    EXPECT_TRUE(f.fetch({nobody, sha256(releaseZip()), true})
                    .startsWith(QStringLiteral("Не удалось загрузить Wintun: нет связи")));
    f.server.serve({404, {}, "gone"});
    EXPECT_EQ(f.fetch({QUrl(f.server.url()), sha256(releaseZip()), true}),
              QStringLiteral("Не удалось загрузить Wintun: сервер ответил ошибкой 404."));
    // A server whose certificate does not verify is no server of the publisher's.
    LoopbackHttpServer untrusted(LoopbackHttpServer::Tls::Untrusted);
    untrusted.serve({200, {}, releaseZip()});
    EXPECT_TRUE(f.fetch({QUrl(untrusted.url()), sha256(releaseZip()), true})
                    .startsWith(QStringLiteral("Не удалось загрузить Wintun")));
    EXPECT_TRUE(f.written().isEmpty());
}
