// The one check of a folder that must be this user's alone (the working folder, the instance socket's).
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
    return info.st_mode & 0777;
}

platform::PrivateFolder claim(const QString& path) {
    return platform::claimPrivateFolder(path.toUtf8().toStdString());
}

} // namespace

TEST(PrivateFolderTest, MadeClosedOrRefused) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    // missing, with a missing parent: made, owner-only
    const QString fresh = root.filePath(QStringLiteral("a/b"));
    EXPECT_EQ(claim(fresh), platform::PrivateFolder::Ready);
    EXPECT_EQ(modeOf(fresh), 0700u);

    // open to others: closed
    const QString open = root.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    EXPECT_EQ(claim(open), platform::PrivateFolder::Ready);
    EXPECT_EQ(modeOf(open), 0700u);

    // a symbolic link to a folder of ours is not taken for the folder
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(open, link));
    EXPECT_EQ(claim(link), platform::PrivateFolder::NotAFolder);

    // a file in its place
    const QString file = root.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_NE(claim(file), platform::PrivateFolder::Ready);

    EXPECT_EQ(claim(QString()), platform::PrivateFolder::CannotCreate);
}

TEST(PrivateFolderTest, AnotherUsersFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    QTemporaryDir root;
    const QString theirs = root.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    EXPECT_EQ(claim(theirs), platform::PrivateFolder::OtherOwner);
}
