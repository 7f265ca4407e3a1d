#include "Platform.h"
#include "linux/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

const QByteArray pngBytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("rest of the image");

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A data folder with one desktop entry for a program in the same folder, and its icon.
class DesktopFixture : public testing::Test {
protected:
    void SetUp() override {
        program = dir.filePath(QStringLiteral("bin/my-program")).toStdString();
        writeFile(QString::fromStdString(program), "#!/bin/sh\n");
        writeFile(dir.filePath(QStringLiteral("applications/my.desktop")),
                  "[Desktop Entry]\nType=Application\nName=My Program\nName[ru]=Моя программа\n"
                  "Icon=my-icon\nExec=env LANG=C \"" + QByteArray::fromStdString(program) + "\" --new %U\n"
                  "[Desktop Action Other]\nName=Other\nExec=other\n");
        writeFile(dir.filePath(QStringLiteral("applications/fake.desktop")),
                  "[Desktop Entry]\nName=Not a PNG\nIcon=fake-icon\nExec=fake-program\n");
        writeFile(dir.filePath(QStringLiteral("icons/hicolor/48x48/apps/my-icon.png")), pngBytes);
        writeFile(dir.filePath(QStringLiteral("pixmaps/fake-icon.png")), "GIF89a");
    }

    QTemporaryDir dir;
    std::string program;
};

} // namespace

TEST(ProcessListLinux, ListsThisProcessWithItsExecutable) {
    const auto list = platform::processList();
    const auto self = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.pid == static_cast<std::uint32_t>(::getpid()); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->processName, platform::fileNameOf(self->path));
    EXPECT_TRUE(self->displayName.has_value());
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& e) { return e.pid == 0 || e.path.empty(); }));
}

TEST(ProcessListLinux, ExecLineNamesItsProgram) {
    const std::pair<const char*, const char*> cases[] = {
        {"firefox %u", "firefox"},
        {"/usr/bin/app --flag", "/usr/bin/app"},
        {"\"/opt/My App/app\" %F", "/opt/My App/app"},
        {"env GDK_BACKEND=x11 FOO=1 prog %U", "prog"},
        {"/usr/bin/env -u X prog", "prog"},
        {"", ""},
    };
    for (const auto& [exec, program] : cases)
        EXPECT_EQ(platform::detail::execProgram(exec), program) << exec;
}

TEST_F(DesktopFixture, EntryGivesNameAndIcon) {
    const platform::detail::DesktopEntries entries({dir.filePath(QStringLiteral("applications")).toStdString()});
    const auto* entry = entries.find(program);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "Моя программа");
    EXPECT_EQ(entry->icon, "my-icon");
    EXPECT_EQ(entries.find("/somewhere/else/my-program"), entry) << "matched by file name as well";
    EXPECT_EQ(entries.find("/usr/bin/unknown-program"), nullptr);

    const std::vector<std::string> dataDirs{dir.path().toStdString()};
    const auto icon = platform::detail::iconPng("my-icon", dataDirs);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(icon->data()), static_cast<qsizetype>(icon->size())), pngBytes);
    EXPECT_FALSE(platform::detail::iconPng("fake-icon", dataDirs)) << "not a PNG file";
    EXPECT_FALSE(platform::detail::iconPng("missing", dataDirs));
    EXPECT_FALSE(platform::detail::iconPng("../../etc/passwd", dataDirs));
}

TEST_F(DesktopFixture, PublicCallsReadTheUsersDataFolder) {
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    const QByteArray previousDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("none")).toUtf8());

    EXPECT_EQ(platform::fileDescription(program), std::optional<std::string>("Моя программа"));
    EXPECT_TRUE(platform::exeIconPng(program).has_value());
    EXPECT_FALSE(platform::exeIconPng("").has_value());
    EXPECT_EQ(platform::fileDescription("/usr/bin/unknown-program"), std::nullopt);
    EXPECT_FALSE(platform::iconToPng(nullptr).has_value());

    qputenv("XDG_DATA_HOME", previousHome);
    qputenv("XDG_DATA_DIRS", previousDirs);
}
