// A corpus of share links of every kind read into configurations, each compared with what the
// program made of it before: the stored record, the document the generator writes, and the share link
// written back. Any change to one of them is a change to stored data or to what the core receives.
// KELMORA_WRITE_GOLDEN=1 writes the expected file afresh (after a change that is meant).
#include "../bridge/GeneratorFixture.h"
#include "singbox/models/shared/ShareLinkWriter.h"
#include "subscription/ImportService.h"
#include "utils/Errors.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString dataDir = QStringLiteral(KELMORA_SHARE_DATA);

QStringList corpus() {
    QFile file(dataDir + QStringLiteral("/links.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the program makes of one link, as one JSON line.
std::string outcome(GeneratorFixture& f, const QString& link) {
    Json line = Json::object();
    line["link"] = link.toStdString();
    std::optional<Configuration> configuration;
    try {
        configuration = ImportService::createConfigFromUrl(link);
    } catch (const KelmoraError& e) {
        line["error"] = e.message().toStdString();
        return line.dump();
    }
    if (!configuration) {
        line["error"] = "not a share link";
        return line.dump();
    }
    configuration->addedTime = 1;
    line["stored"] = configuration->toJsonText().toStdString();
    line["outbound"] = VpnConfigService::outboundDocument(*configuration->singBoxOutbound).dump();
    QString document = QString::fromUtf8(readAll(f.generator.updateConfig(*configuration)));
    line["document"] = document.replace(f.core.workingDirectory(), QStringLiteral("@WORK@")).toStdString();
    try {
        line["shared"] = ShareLinkWriter::link(*configuration).toStdString();
    } catch (const KelmoraError& e) {
        line["shareError"] = e.message().toStdString();
    }
    return line.dump();
}

} // namespace

TEST(ShareLinkCorpusTest, RecordDocumentAndLinkStayAsTheyWere) {
    const QStringList links = corpus();
    ASSERT_FALSE(links.isEmpty());
    GeneratorFixture f;
    std::vector<std::string> lines;
    for (const QString& link : links)
        lines.push_back(outcome(f, link));

    const QString goldenPath = dataDir + QStringLiteral("/links.golden");
    if (qEnvironmentVariableIsSet("KELMORA_WRITE_GOLDEN")) {
        QFile file(goldenPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const std::string& line : lines)
            file.write(QByteArray::fromStdString(line + '\n'));
        return;
    }
    const QList<QByteArray> expected = readAll(goldenPath).split('\n');
    ASSERT_GE(expected.size(), qsizetype(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[qsizetype(i)].toStdString()) << links[qsizetype(i)].toStdString();
}

// Stored records written by earlier versions read and write back unchanged.
TEST(ShareLinkCorpusTest, StoredRecordsWriteBackUnchanged) {
    for (const char* name : {"configuration.json"}) {
        const QByteArray text = readAll(QStringLiteral(KELMORA_RECORD_FIXTURES "/") + QLatin1String(name)).trimmed();
        ASSERT_FALSE(text.isEmpty()) << name;
        EXPECT_EQ(Configuration::fromJsonText(QString::fromUtf8(text)).toJsonText().toUtf8(), text) << name;
    }
    for (const char* name : {"shadowsocks.json", "selector.json"}) {
        const QByteArray text = readAll(QStringLiteral(KELMORA_RECORD_FIXTURES "/") + QLatin1String(name)).trimmed();
        ASSERT_FALSE(text.isEmpty()) << name;
        EXPECT_EQ(SingBoxOutbound::fromJson(Json::parse(text.toStdString()))->toJson().dump(), text.toStdString())
            << name;
    }
}
