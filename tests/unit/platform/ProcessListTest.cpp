/*
 * Checks the process listing against the running test process, and the lookup of program names and
 * icons against desktop entries and icon themes written into a temporary data folder. Some tests
 * hand that folder straight to the parsing functions in platform::detail. Others point
 * XDG_DATA_HOME and XDG_DATA_DIRS at it and go through the public calls; these need a
 * processList() call after the variables change, because names and icons are answered from what
 * the last listing read. The variables belong to the whole process, so the tests that change them
 * set them back before they end.
 */
#include "Platform.h"
#include "linux/DesktopEntries.h"
#include "utils/SystemUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// The eight signature bytes of a PNG followed by plain text. That is enough for code that tells
// formats by their first bytes, but it is no decodable image, so comparing it shows that icon
// bytes are handed on untouched.
const QByteArray pngBytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("rest of the image");

// Parent folders are made first, so callers can name a path of any depth. A failed ASSERT here
// leaves only this helper, and the calling test runs on with the failure recorded. QFile closes as
// it goes out of scope, so the content is on disk when the call returns.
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
        // The program stands quoted behind "env LANG=C", so finding this entry by program needs
        // the Exec line to be taken apart. The action group at the end has its own Name and Exec,
        // which must not replace those of the main group.
        writeFile(dir.filePath(QStringLiteral("applications/my.desktop")),
                  "[Desktop Entry]\nType=Application\nName=My Program\nName[ru]=Моя программа\n"
                  "Icon=my-icon\nExec=env LANG=C \"" +
                      QByteArray::fromStdString(program) +
                      "\" --new %U\n"
                      "[Desktop Action Other]\nName=Other\nExec=other\n");
        // The icon file of this entry has a .png name but starts like a GIF, so an icon accepted
        // by its extension alone would show up in the tests.
        writeFile(dir.filePath(QStringLiteral("applications/fake.desktop")),
                  "[Desktop Entry]\nName=Not a PNG\nIcon=fake-icon\nExec=fake-program\n");
        writeFile(dir.filePath(QStringLiteral("icons/hicolor/48x48/apps/my-icon.png")), pngBytes);
        writeFile(dir.filePath(QStringLiteral("pixmaps/fake-icon.png")), "GIF89a");
    }

    // QTemporaryDir deletes the folder with its destructor, and GoogleTest builds a new fixture
    // object for each test, so files added by one test are not seen by the next.
    QTemporaryDir dir;
    std::string program;
};

} // namespace

TEST(ProcessListLinux, ListsThisProcessWithItsExecutable) {
    const auto list = platform::processList();
    const auto self = std::find_if(list.begin(), list.end(),
                                   [](const auto& e) { return e.pid == static_cast<std::uint32_t>(::getpid()); });
    // An assertion rather than an expectation, because the lines below dereference the iterator.
    ASSERT_NE(self, list.end());
    // The kernel offers the running executable as the link /proc/self/exe, which gives a path to
    // compare with that does not come from the code under test.
    EXPECT_EQ(self->path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->processName, platform::fileNameOf(self->path));
    EXPECT_TRUE(self->displayName.has_value());
    // Kernel threads have no executable to resolve in /proc, so entries without a path have to be
    // left out of the list instead of being returned half filled.
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& e) { return e.pid == 0 || e.path.empty(); }));
}

TEST(ProcessListLinux, ExecLineNamesItsProgram) {
    // Quotes are removed and the spaces inside them kept, while arguments and field codes after
    // the program are dropped. A leading env is passed over together with its assignments and
    // options: in "env -u X prog" the X belongs to -u, so the answer is prog. An empty line gives
    // an empty program.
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
    // The entry has both Name and Name[ru]; the Russian one is expected here.
    EXPECT_EQ(entry->name, "Моя программа");
    EXPECT_EQ(entry->icon, "my-icon");
    // The pointers are compared, so this must be the very entry found above, reached through
    // another folder with the same file name.
    EXPECT_EQ(entries.find("/somewhere/else/my-program"), entry) << "matched by file name as well";
    EXPECT_EQ(entries.find("/usr/bin/unknown-program"), nullptr);

    const std::vector<std::string> dataDirs{dir.path().toStdString()};
    const auto icon = platform::detail::iconFile("my-icon", dataDirs);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(icon->data()), static_cast<qsizetype>(icon->size())), pngBytes);
    EXPECT_FALSE(platform::detail::iconFile("fake-icon", dataDirs)) << "neither PNG nor SVG";
    EXPECT_FALSE(platform::detail::iconFile("missing", dataDirs));
    EXPECT_FALSE(platform::detail::iconFile("../../etc/passwd", dataDirs));
}

TEST_F(DesktopFixture, IconsComeFromTheIconThemeAndTheThemesItInherits) {
    const QByteArray svg =
        "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"/>";
    // The tag makes the content of each icon file different, so the bytes returned tell which
    // folder they were read from.
    const auto png = [](const char* tag) { return pngBytes + tag; };
    // A theme in the layout many themes use ("apps/48"), described by its index.theme.
    writeFile(dir.filePath(QStringLiteral("icons/Mine/index.theme")),
              "[Icon Theme]\nName=Mine\nInherits=Base\nDirectories=apps/16,apps/48,apps/scalable\n"
              "[apps/16]\nSize=16\nType=Fixed\n[apps/48]\nSize=48\nType=Fixed\n"
              "[apps/scalable]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    writeFile(dir.filePath(QStringLiteral("icons/Mine/apps/48/both.png")), png("mine"));
    writeFile(dir.filePath(QStringLiteral("icons/Mine/apps/scalable/vector.svg")), svg);
    // This icon exists in the 16-pixel folder alone, so a search that accepted nothing but 48
    // pixels would miss it.
    writeFile(dir.filePath(QStringLiteral("icons/Mine/apps/16/small.png")), png("small"));
    // Base is not in the list of themes passed below; the Inherits line of Mine is what leads to
    // it.
    writeFile(dir.filePath(QStringLiteral("icons/Base/index.theme")),
              "[Icon Theme]\nName=Base\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\n");
    writeFile(dir.filePath(QStringLiteral("icons/Base/48x48/apps/inherited.png")), png("base"));
    writeFile(dir.filePath(QStringLiteral("icons/hicolor/48x48/apps/both.png")), png("hicolor"));
    writeFile(dir.filePath(QStringLiteral("icons/hicolor/scalable/apps/other.svg")), svg);
    writeFile(dir.filePath(QStringLiteral("pixmaps/old.png")), png("pixmap"));

    const std::vector<std::string> dataDirs{dir.path().toStdString()};
    // The order is the order of preference: "both" exists in Mine and in hicolor, and the copy in
    // Mine has to win.
    const std::vector<std::string> themes{"Mine", "hicolor"};
    // A missing icon becomes the text "none", so hits and misses fit into one table of expected
    // bytes.
    const auto text = [](const std::optional<platform::Bytes>& bytes) {
        return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()))
                     : QByteArray("none");
    };
    const std::pair<const char*, QByteArray> cases[] = {
        {"both", png("mine")},      // the desktop's theme before hicolor
        {"vector", svg},            // an SVG icon of the theme, as it is
        {"small", png("small")},    // no 48-pixel one: the nearest size
        {"inherited", png("base")}, // from the theme the theme inherits
        {"other", svg},             // hicolor's scalable icons
        {"old.png", png("pixmap")}, // a file name, found in "pixmaps"
        {"missing", "none"},
    };
    for (const auto& [icon, expected] : cases)
        EXPECT_EQ(text(platform::detail::iconFile(icon, dataDirs, themes)), expected) << icon;
    EXPECT_EQ(text(platform::detail::iconFile(
                  dir.filePath(QStringLiteral("icons/Mine/apps/scalable/vector.svg")).toStdString(), dataDirs)),
              svg)
        << "an absolute path";
    EXPECT_EQ(text(platform::detail::iconFile("both", dataDirs)), png("hicolor")) << "hicolor alone";
}

TEST_F(DesktopFixture, OneListingParsesTheDesktopEntriesOnceForItsNamesAndIcons) {
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    const QByteArray previousDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    // This folder does not exist, which keeps the desktop entries installed on the machine out of
    // the result.
    qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("none")).toUtf8());
    const QString entry = dir.filePath(QStringLiteral("applications/my.desktop"));

    (void)platform::processList();
    QFile::remove(entry); // read by the listing already: the calls that follow it still find it
    const auto nameAfterFirst = platform::fileDescription(program);
    // The icon's name comes from the deleted entry, so it too has to be remembered from the
    // listing; the image file itself is still in place.
    const bool iconAfterFirst = platform::exeIconPng(program).has_value();
    (void)platform::processList(); // a new listing reads the folders again
    const auto nameAfterSecond = platform::fileDescription(program);

    // Put back before the expectations. A variable that was unset comes back empty, which the XDG
    // base directory rules treat alike.
    qputenv("XDG_DATA_HOME", previousHome);
    qputenv("XDG_DATA_DIRS", previousDirs);
    EXPECT_EQ(nameAfterFirst, std::optional<std::string>("Моя программа"));
    EXPECT_TRUE(iconAfterFirst);
    EXPECT_EQ(nameAfterSecond, std::nullopt);
}

TEST_F(DesktopFixture, AnIconThatIsNotPngGoesThroughTheRenderer) {
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    const QByteArray previousDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("none")).toUtf8());
    const QString vectorProgram = dir.filePath(QStringLiteral("bin/vector-program"));
    writeFile(vectorProgram, "#!/bin/sh\n");
    // Exec is written without quotes, so this works as long as the path of the temporary folder
    // has no spaces.
    writeFile(dir.filePath(QStringLiteral("applications/vector.desktop")),
              "[Desktop Entry]\nName=Vector\nIcon=vector-icon\nExec=" + vectorProgram.toUtf8() + "\n");
    writeFile(dir.filePath(QStringLiteral("icons/hicolor/scalable/apps/vector-icon.svg")),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>");
    (void)platform::processList();

    // Taken before a renderer is set: an SVG icon then gives no result rather than raw SVG bytes.
    const auto withoutRenderer = SystemUtil::extractExeIconToPng(vectorProgram);
    QList<QByteArray> rendered;
    // A fake renderer: rendering itself is the image library's business.
    SystemUtil::setIconRenderer([&](const QByteArray& image) -> std::optional<QByteArray> {
        rendered.append(image);
        return QByteArray("rendered");
    });
    const auto vector = SystemUtil::extractExeIconToPng(vectorProgram);
    const auto png = SystemUtil::extractExeIconToPng(QString::fromStdString(program));
    // The renderer outlives this test unless it is removed, and the lambda holds a reference to
    // the local list, so it must be gone before the function returns.
    SystemUtil::setIconRenderer({});

    qputenv("XDG_DATA_HOME", previousHome);
    qputenv("XDG_DATA_DIRS", previousDirs);
    EXPECT_EQ(withoutRenderer, std::nullopt);
    EXPECT_EQ(vector, std::optional<QByteArray>("rendered"));
    // The list is asserted to hold one image before first() is called, which needs a list that is
    // not empty.
    ASSERT_EQ(rendered.size(), 1) << "PNG icons are not rendered again";
    EXPECT_TRUE(rendered.first().startsWith("<svg"));
    EXPECT_EQ(png, std::optional<QByteArray>(pngBytes));
}

TEST_F(DesktopFixture, PublicCallsReadTheUsersDataFolder) {
    const QByteArray previousHome = qgetenv("XDG_DATA_HOME");
    const QByteArray previousDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("none")).toUtf8());

    (void)platform::processList(); // names and icons come from the folders of the last listing
    EXPECT_EQ(platform::fileDescription(program), std::optional<std::string>("Моя программа"));
    EXPECT_TRUE(platform::exeIconPng(program).has_value());
    // An empty path and, further down, a null icon handle give no icon instead of an error.
    EXPECT_FALSE(platform::exeIconPng("").has_value());
    EXPECT_EQ(platform::fileDescription("/usr/bin/unknown-program"), std::nullopt);
    EXPECT_FALSE(platform::iconToPng(nullptr).has_value());

    qputenv("XDG_DATA_HOME", previousHome);
    qputenv("XDG_DATA_DIRS", previousDirs);
}
