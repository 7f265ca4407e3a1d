// The share-link corpus opened in the editor: the fields it shows, and the record that saving them
// unchanged stores, compared with what the program gave before (KELMORA_WRITE_GOLDEN=1 writes the
// expected file afresh).
#include "ConfigEditModel.h"
#include "ConnectionFixture.h"
#include "subscription/ImportService.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// The build has to define KELMORA_SHARE_DATA as a string literal, since QStringLiteral takes
// nothing else.
const QString dataDir = QStringLiteral(KELMORA_SHARE_DATA);

// A file that cannot be opened reads as empty, so a missing links.txt shows up as the failed check
// that lines is not empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ConfigEditCorpusTest, FieldsAndSavedRecordStayAsTheyWere) {
    TempStore temp;
    ConfigsManager configs{temp.store()};
    std::vector<std::string> lines;
    for (const QString& link : QString::fromUtf8(readAll(dataDir + QStringLiteral("/links.txt")))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        std::optional<Configuration> configuration;
        try {
            configuration = ImportService::createConfigFromUrl(link);
        } catch (const KelmoraError&) {
            // A link the import refuses leaves no line, so line numbers in the expected file count
            // accepted links, not lines of links.txt.
            continue;
        }
        // A constant time keeps the saved record equal from run to run.
        configuration->addedTime = 1;
        const QString id = configs.encodeConfig(QString(), *configuration);
        ConfigEditModel editor{configs};
        editor.load(id);
        Json line = Json::object();
        line["link"] = link.toStdString();
        Json fields = Json::object();
        for (auto it = editor.fields().cbegin(); it != editor.fields().cend(); ++it)
            fields[it.key().toStdString()] = it.value().toString().toStdString();
        line["fields"] = fields;
        line["rows"] = editor.transportRows().join(QLatin1Char(',')).toStdString();
        // The record is read back after this save, so the line below holds what the editor wrote
        // and not what the import stored.
        EXPECT_TRUE(editor.saveConfig()) << link.toStdString();
        line["saved"] = configs.decodeConfig(id)->toJsonText().toStdString();
        lines.push_back(line.dump());
    }
    ASSERT_FALSE(lines.empty());

    const QString goldenPath = dataDir + QStringLiteral("/editor.golden");
    if (qEnvironmentVariableIsSet("KELMORA_WRITE_GOLDEN")) {
        QFile file(goldenPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const std::string& line : lines)
            file.write(QByteArray::fromStdString(line + '\n'));
        // A run that writes the expected file compares nothing.
        return;
    }
    const QList<QByteArray> expected = readAll(goldenPath).split('\n');
    // Each written line ends in a line break, so splitting gives one empty piece more: 3 links
    // make 4 pieces. The check also guards the indexing below.
    ASSERT_GE(expected.size(), qsizetype(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[qsizetype(i)].toStdString());
}
