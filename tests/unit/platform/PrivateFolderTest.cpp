// The one check of a folder that must be this user's alone (the working folder, the instance socket's): made
// owner-only when missing, and otherwise refused, never changed, when it is not privately ours.
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

std::string make(const QString& path) {
    return platform::makePrivateFolder(path.toUtf8().toStdString());
}

} // namespace

TEST(PrivateFolderTest, MadeWhenMissingAndOtherwiseRefusedUnchanged) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    // missing, with a missing parent: made, owner-only
    const QString fresh = root.filePath(QStringLiteral("a/b"));
    EXPECT_EQ(make(fresh), "");
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(make(fresh), "") << "a folder made before is used again";

    // open to others (a shared runtime folder): refused, its mode left as it is
    const QString open = root.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 01777), 0);
    EXPECT_EQ(make(open), open.toStdString() + " is open to other users (mode 1777)");
    EXPECT_EQ(platform::checkPrivateFolder(open.toStdString()), make(open));
    EXPECT_EQ(modeOf(open), 01777u);

    // a symbolic link in its place, even to a folder of ours, is not followed
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(fresh, link));
    EXPECT_EQ(make(link), link.toStdString() + " is a symbolic link");

    // a file in its place
    const QString file = root.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_NE(make(file), "");

    // checkPrivateFolder creates nothing
    const QString absent = root.filePath(QStringLiteral("absent"));
    EXPECT_NE(platform::checkPrivateFolder(absent.toStdString()), "");
    EXPECT_FALSE(QFileInfo::exists(absent));

    EXPECT_EQ(make(QString()), "no folder is given");
}

TEST(PrivateFolderTest, AnotherUsersFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    QTemporaryDir root;
    const QString theirs = root.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    EXPECT_EQ(make(theirs), theirs.toStdString() + " belongs to another user");
}
