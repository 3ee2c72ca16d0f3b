/*
 * Tests TIniFile, the reader for station configuration files. Each test writes raw bytes into a
 * temporary folder, mostly GBK with CR LF line ends, and then reads them back. The file is read
 * when the TIniFile is constructed, which is where an oversized file throws EReadError. A missing
 * file or a folder in its place reads as empty. The other calls look up the loaded text: section
 * and key names match in any letter case, values are trimmed, lose one pair of quotes and are cut
 * to 2047 characters, and integer reads fall back to their default on text they cannot parse.
 */
#include "platform/convert.h"
#include "platform/errors.h"
#include "platform/ini/inifile.h"
#include "platform/text/encoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class IniFileTest : public testing::Test {
protected:
    // Truncate lets tests write the same path more than once; f closes when it goes out of scope,
    // so the bytes are on disk before the caller opens path.
    QString write(const QByteArray& bytes) {
        const QString path = dir_.filePath(QStringLiteral("Sysconf.ini"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }
    // The file as the venue's tools write it: GBK with CR LF line ends.
    QString writeGbk(const QString& text) {
        QString crlf = text;
        // Only \n is replaced, so the text passed in must use bare \n line ends.
        crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        return write(platform::ToGbk(crlf));
    }

    QTemporaryDir dir_;
};

// Chosen to cover blanks around '=', an empty value, a padded value, a hex value, a value above 16
// bits and a quoted value, under both ASCII and Chinese names.
const QString kStation = QStringLiteral("; station configuration\n"
                                        "[ZR]\n"
                                        "TCPPORT=34567\n"
                                        "\n"
                                        "[Server]\n"
                                        "UDPPORT = 23456 \n"
                                        "主控IP=\n"
                                        "数据库登录密码_SA=  3A4B5C  \n"
                                        "[考勤]\n"
                                        "读卡器串口号=3\n"
                                        "罚款单打印次数=0x2\n"
                                        "台票打印次数=65538\n"
                                        "[人事]\n"
                                        "考勤机类型=\"1\"\n");

} // namespace

TEST_F(IniFileTest, ReadsTheStationFileInGbk) {
    const QString path = writeGbk(kStation);
    // The names must really be stored as GBK bytes, not UTF-8.
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_TRUE(bytes.contains(QByteArray("\xBF\xBC\xC7\xDA", 4))); // 考勤
    EXPECT_FALSE(bytes.contains(QStringLiteral("考勤").toUtf8()));

    platform::TIniFile ini(path);
    EXPECT_EQ(platform::StrToInt(ini.ReadString("ZR", "TCPPORT", "34567")), 34567);
    EXPECT_EQ(platform::StrToInt(ini.ReadString("Server", "UDPPORT", "23456")), 23456);
    EXPECT_EQ(ini.ReadString("Server", QStringLiteral("数据库登录密码_SA"), ""), "3A4B5C");
    EXPECT_EQ(ini.ReadString(QStringLiteral("考勤"), QStringLiteral("读卡器串口号"), "1"), "3");
    // ReadInteger takes "0x2" as 2. For 65538 (0x10002) the expected 2 is the low 16 bits, which
    // LowInt16 keeps.
    EXPECT_EQ(platform::LowInt16(
                  ini.ReadInteger(QStringLiteral("考勤"), QStringLiteral("罚款单打印次数"), 1)),
              2);
    EXPECT_EQ(platform::LowInt16(
                  ini.ReadInteger(QStringLiteral("考勤"), QStringLiteral("台票打印次数"), 1)),
              2);
    // Present but empty is empty, not the default.
    EXPECT_TRUE(ini.ValueExists("Server", QStringLiteral("主控IP")));
    EXPECT_EQ(ini.ReadString("Server", QStringLiteral("主控IP"), "dflt"), "");
    EXPECT_EQ(ini.ReadString(QStringLiteral("人事"), QStringLiteral("考勤机类型"), "0"), "1");
    // Sections are listed in file order, with the names as written.
    EXPECT_EQ(ini.ReadSections(),
              QStringList({"ZR", "Server", QStringLiteral("考勤"), QStringLiteral("人事")}));
}

// A file past 1 MiB is refused before more than that is read: a link to a device that
// never ends must not fill the memory.
TEST_F(IniFileTest, FilesLargerThanOneMegabyteAreRefused) {
    // Header plus ';' padding makes the file exactly MaxFileSize bytes, the largest size that is
    // accepted.
    QByteArray atBound = "[ZR]\nTCPPORT=5\n";
    atBound.append(platform::TIniFile::MaxFileSize - atBound.size(), ';');
    const QString path = write(atBound);
    EXPECT_EQ(
        platform::TIniFile(path).ReadInteger(QStringLiteral("ZR"), QStringLiteral("TCPPORT"), 0),
        5);

    // One byte more than MaxFileSize makes the constructor throw.
    write(atBound + ';');
    EXPECT_THROW(platform::TIniFile{path}, platform::EReadError);

    const QString endless = dir_.filePath(QStringLiteral("endless.ini"));
    // A link to /dev/zero is a file that never ends; the message must name the path that was
    // opened.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), endless));
    try {
        platform::TIniFile ini(endless);
        ADD_FAILURE() << "an endless file was read";
    } catch (const platform::EReadError& e) {
        EXPECT_TRUE(e.message().contains(endless)) << e.message().toStdString();
    }
}

TEST_F(IniFileTest, NamesMatchInAnyLetterCase) {
    platform::TIniFile ini(writeGbk(kStation));
    EXPECT_EQ(ini.ReadString("server", "udpport", ""), "23456");
    EXPECT_EQ(ini.ReadString("SERVER", "UdpPort", ""), "23456");
    EXPECT_EQ(ini.ReadInteger("zr", "tcpport", 0), 34567);
    EXPECT_TRUE(ini.SectionExists("sErVeR"));
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault) {
    // A missing file does not throw; every read gives its default and no section exists.
    platform::TIniFile none(dir_.filePath("absent.ini"));
    EXPECT_EQ(none.ReadString("ZR", "TCPPORT", "34567"), "34567");
    EXPECT_EQ(none.ReadInteger(QStringLiteral("考勤"), QStringLiteral("罚款单打印次数"), 1), 1);
    EXPECT_FALSE(none.SectionExists("ZR"));

    platform::TIniFile ini(writeGbk(kStation));
    EXPECT_EQ(ini.ReadString("Nowhere", "TCPPORT", "d"), "d");
    EXPECT_EQ(ini.ReadString("ZR", "UDPPORT", "d"), "d"); // key of another section
    EXPECT_FALSE(ini.ValueExists("ZR", "UDPPORT"));

    // A folder in the file's place reads like a missing file.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.ini"));
    platform::TIniFile folder(dir_.filePath("folder.ini"));
    EXPECT_EQ(folder.ReadString("ZR", "TCPPORT", "34567"), "34567");
}

TEST_F(IniFileTest, ValuesLoseBlanksAndOnePairOfQuotes) {
    // Key k<i> is written with cases[i].line, and the read loop counts i in the same order to find
    // it again.
    struct Case {
        const char* line; // value part as written in the file
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"   padded\t ", "padded"},
        {"\"double\"", "double"},
        {"'single'", "single"},
        {"  \" inner blanks \"  ", " inner blanks "},
        {"\"\"", ""},
        {"''", ""},
        {"\"", "\""},
        {"'", "'"},
        {"\"unbalanced", "\"unbalanced"},
        {"unbalanced'", "unbalanced'"},
        {"\"mixed'", "\"mixed'"},
        {"\"\"twice\"\"", "\"twice\""},
        {"a = b", "a = b"},
        {"34567 ; port", "34567 ; port"}, // no comments after a value
    };
    QString text = QStringLiteral("[S]\n");
    int i = 0;
    for (const Case& c : cases)
        text += QStringLiteral("k%1=%2\n").arg(i++).arg(QString::fromLatin1(c.line));
    platform::TIniFile ini(writeGbk(text));
    i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ini.ReadString("S", QStringLiteral("k%1").arg(i++), "?"),
                  QString::fromLatin1(c.expected));
    }
}

// 3000 characters of U+8003 take 6000 GBK bytes, yet the cut is at 2047 characters. The quoted
// value has the 2048 characters of 2047 'a' and one 'b' inside its quotes: the quotes go first,
// then the cut drops the 'b'.
TEST_F(IniFileTest, LongValuesAreCutAt2047Characters) {
    const QString chinese = QString(3000, QChar(0x8003)); // 考, two bytes each in GBK
    const QString ascii = QString(2047, QLatin1Char('a'));
    platform::TIniFile ini(
        writeGbk(QStringLiteral("[S]\nlong=") + chinese + QStringLiteral("\nexact=") + ascii +
                 QStringLiteral("\nquoted=\"") + ascii + QStringLiteral("b\"\n")));
    EXPECT_EQ(ini.ReadString("S", "long", ""), chinese.left(2047));
    EXPECT_EQ(ini.ReadString("S", "exact", ""), ascii);
    EXPECT_EQ(ini.ReadString("S", "quoted", ""), ascii);
}

TEST_F(IniFileTest, ToleratesTheUsualMessInConfigurationFiles) {
    // UTF-8 with a byte-order mark, repeated keys, a repeated section, a line without '=',
    // indented lines, a spaced header and a bare CR line end.
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + QStringLiteral("[ZR]\n"
                                                                         "TCPPORT=1\n"
                                                                         "TCPPORT=2\n"
                                                                         "no equals sign\n"
                                                                         "  ; indented comment\n"
                                                                         "   indented = yes\r\n"
                                                                         "[ Spaced ]\n"
                                                                         "k=v\n"
                                                                         "[ZR]\n"
                                                                         "TCPPORT=3\n"
                                                                         "late=4\n"
                                                                         "[考勤]\r"
                                                                         "读卡器串口号=5\n")
                                                              .toUtf8();
    platform::TIniFile ini(write(bytes));
    // The byte-order mark does not hide the first section; the first of twins wins.
    EXPECT_EQ(ini.ReadString("ZR", "TCPPORT", ""), "1");
    // A repeated section header adds nothing: "late" from the second [ZR] is not found.
    EXPECT_EQ(ini.ReadString("ZR", "late", "none"), "none");
    EXPECT_EQ(ini.ReadString("ZR", "no equals sign", "d"), "d");
    EXPECT_EQ(ini.ReadString("ZR", "indented", ""), "yes");
    EXPECT_EQ(ini.ReadString("Spaced", "k", ""), "v");
    EXPECT_EQ(ini.ReadString(QStringLiteral("考勤"), QStringLiteral("读卡器串口号"), ""), "5");
    // Keys of the first [ZR] in file order, each name once.
    EXPECT_EQ(ini.ReadSection("ZR"), QStringList({"TCPPORT", "indented"}));

    // A file saved as UTF-16 with its mark.
    const QString wide = QStringLiteral("\uFEFF[考勤]\r\n罚款单打印次数=3\r\n");
    // Raw UTF-16 code units in the host's byte order, preceded by the mark U+FEFF.
    platform::TIniFile utf16(
        write(QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2)));
    EXPECT_EQ(utf16.ReadInteger(QStringLiteral("考勤"), QStringLiteral("罚款单打印次数"), 1), 3);

    // Keys before the first section belong to none; a lone header line is no section.
    platform::TIniFile orphan(writeGbk("TCPPORT=9\n[broken\nx=1\n[ZR]\nTCPPORT=8"));
    // The final TCPPORT=8 has no line end and is still read.
    EXPECT_EQ(orphan.ReadString("ZR", "TCPPORT", ""), "8");
    EXPECT_FALSE(orphan.SectionExists("broken"));
}

TEST_F(IniFileTest, LenientIntegersFallBackToTheDefault) {
    platform::TIniFile ini(writeGbk(QStringLiteral("[考勤]\n"
                                                   "a=abc\n"
                                                   "b=\n"
                                                   "c=$2\n"
                                                   "d=x2\n"
                                                   "e=12a\n"
                                                   "f=-3\n"
                                                   "g=\"7\"\n"
                                                   "h=4294967296\n"
                                                   "i=0\n")));
    const QString s = QStringLiteral("考勤");
    struct Case {
        const char* key;
        int32_t expected;
    } cases[] = {{"a", 1},  {"b", 1}, {"c", 2}, {"d", 2}, {"e", 1},
                 {"f", -3}, {"g", 7}, {"h", 1}, {"i", 0}, {"missing", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger(s, c.key, 1), c.expected);
    }
    // ReadBool goes through the same integer reading: 2 is true, 0 is false, and "abc" gives its
    // default true.
    EXPECT_TRUE(ini.ReadBool(s, "c", false));
    EXPECT_FALSE(ini.ReadBool(s, "i", true));
    EXPECT_TRUE(ini.ReadBool(s, "a", true));
    // The strict reading of the same texts fails where the lenient one fell back.
    EXPECT_THROW(platform::StrToInt(ini.ReadString(s, "a", "")), platform::EConvertError);
    EXPECT_THROW(platform::StrToInt(ini.ReadString(s, "b", "")), platform::EConvertError);
}
