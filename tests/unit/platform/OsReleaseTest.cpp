/*
 * Checks how system identification is read, first by parsing os-release text held in memory, then
 * from files in a temporary directory. Quotes and escapes are resolved in the parsed values, and
 * whatever is missing comes back as an empty string.
 */
#include "linux/OsRelease.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>

TEST(OsRelease, ValuesAreUnquotedLikeAShellReadsThem) {
    // C++ escaping lies on top of the text's own: \\n is a backslash and the letter n there, not a
    // line break.
    const auto values = platform::detail::parseOsRelease("# a comment\n"
                                                         "\n"
                                                         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                                         "VERSION_ID='12'\n"
                                                         "VERSION_CODENAME=bookworm\n"
                                                         "ESCAPED=\"say \\\"hi\\\" for \\$5 \\n\"\n"
                                                         "SINGLE='a \\\"b'\n"
                                                         "  SPACED=\"x\"  \n"
                                                         "not an assignment\n"
                                                         "BAD KEY=1\n");
    // Within double quotes the backslash disappears before a quote or a dollar sign but stays
    // before n; single quotes keep everything as written. The whole map is compared, so an entry
    // made from the comment, the line without an equals sign or the name with a space would fail
    // the test.
    const std::map<std::string, std::string> expected = {
        {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
        {"VERSION_ID", "12"},
        {"VERSION_CODENAME", "bookworm"},
        {"ESCAPED", "say \"hi\" for $5 \\n"},
        {"SINGLE", "a \\\"b"},
        {"SPACED", "x"},
    };
    EXPECT_EQ(values, expected);
}

TEST(OsRelease, DeviceDataAndMachineIdFromFiles) {
    QTemporaryDir dir;
    const std::string osRelease = dir.filePath(QStringLiteral("os-release")).toStdString();
    const std::string machine = dir.filePath(QStringLiteral("machine-id")).toStdString();
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before it is read below.
    std::ofstream(osRelease) << "NAME=\"Fedora Linux\"\nPRETTY_NAME=\"Fedora Linux 40 (Workstation Edition)\"\n"
                                "VERSION_ID=40\n";
    std::ofstream(machine) << "0123456789abcdef0123456789abcdef\n";

    const platform::DeviceData data = platform::detail::deviceDataFromFile(osRelease);
    // PRETTY_NAME supplies the product name, although NAME comes first in the file.
    EXPECT_EQ(data.productName, "Fedora Linux 40 (Workstation Edition)");
    EXPECT_EQ(data.displayVersion, "40");
    EXPECT_EQ(data.releaseId, ""); // no VERSION_CODENAME
    // The line break that ends the file is not part of the identifier.
    EXPECT_EQ(platform::detail::machineIdFromFile(machine), "0123456789abcdef0123456789abcdef");

    const std::string absent = dir.filePath(QStringLiteral("absent")).toStdString();
    // An absent file is not an error: both readers return empty strings instead of throwing.
    EXPECT_EQ(platform::detail::deviceDataFromFile(absent).productName, "");
    EXPECT_EQ(platform::detail::machineIdFromFile(absent), "");
}
