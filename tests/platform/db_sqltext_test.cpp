// The SQL text helpers: safe values, placeholders, the table of a statement, connection
// strings, the canonical date-time texts and the lines of a statement.

#include "platform/db/sqltext.h"
#include "platform/db/strings.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// SqlInt returns the text unchanged only for ASCII digits with an optional leading minus; 18
// digits pass and 19 are refused. Blanks, a lone sign, a plus sign, hex, exponents, full-width
// digits and trailing SQL all throw EConvertError. The int64 overload prints the plain number.
TEST(SqlInt, AcceptsOnlyWholeNumbers) {
    for (const char* ok : {"0", "12", "-7", "007", "123456789012345678"})
        EXPECT_EQ(SqlInt(QString(ok)), QString(ok));
    for (const char* bad : {"", "-", "1.5", " 1", "1 ", "1;Delete From RS_DangAn", "0x10", "+1",
                            "1234567890123456789", "１２", "1e3"})
        EXPECT_THROW(SqlInt(QString(bad)), EConvertError) << bad;
    EXPECT_EQ(SqlInt(int64_t{-42}), QString("-42"));
}

// Wrapping the value in single quotes and doubling each inner quote keeps text like x' Or '1'='1
// inside one literal.
TEST(QuotedStr, DoublesInnerQuotes) {
    EXPECT_EQ(QuotedStr(""), QString("''"));
    EXPECT_EQ(QuotedStr("abc"), QString("'abc'"));
    EXPECT_EQ(QuotedStr("O'Brien"), QString("'O''Brien'"));
    EXPECT_EQ(QuotedStr("x' Or '1'='1"), QString("'x'' Or ''1''=''1'"));
}

// Each :name outside quotes, double quotes, brackets and comments becomes ?. occurrences keeps
// every use in order, while names lists each name once, ignoring case: :type and :TYPE are one
// name, spelled as first seen. "::" becomes one colon, and ": x" with a blank is no placeholder.
TEST(ParseParameters, FindsPlaceholdersOutsideQuotesAndComments) {
    struct Case {
        const char* sql;
        const char* text;
        QStringList occurrences;
        QStringList names;
    } const cases[] = {
        {"Insert Into T (A,B) Values (:A,:B)",
         "Insert Into T (A,B) Values (?,?)",
         {"A", "B"},
         {"A", "B"}},
        {"where x=:type And y=:ASN_SysDate And z=:TYPE",
         "where x=? And y=? And z=?",
         {"type", "ASN_SysDate", "TYPE"},
         {"type", "ASN_SysDate"}},
        {"Select ':no', \"a:b\", [c:d] -- :e\n/* :f */ :g",
         "Select ':no', \"a:b\", [c:d] -- :e\n/* :f */ ?",
         {"g"},
         {"g"}},
        {"Select 'it''s :x', :y", "Select 'it''s :x', ?", {"y"}, {"y"}},
        {"Select a::b, : x", "Select a:b, : x", {}, {}},
        {"Values (:参数1)", "Values (?)", {"参数1"}, {"参数1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const ParsedStatement p = ParseParameters(c.sql);
        EXPECT_EQ(p.text, QString(c.text));
        EXPECT_EQ(p.occurrences, c.occurrences);
        EXPECT_EQ(p.names, c.names);
    }
}

// N goes only before single-quoted literals holding characters outside ASCII. Literals already
// marked N or n, names in brackets or double quotes, and comments are left alone. A literal right
// after a word, as in like'…' or IN'…', gets a blank before its N.
TEST(WithNationalLiterals, MarksLiteralsOutsideAsciiOnly) {
    struct Case {
        const char* sql;
        const char* text;
    } const cases[] = {
        {"Where SP_Name='系统日期'", "Where SP_Name=N'系统日期'"},
        {"Where SP_Name='SysDate'", "Where SP_Name='SysDate'"},
        {"Where a=N'已标' And b=n'已标'", "Where a=N'已标' And b=n'已标'"},
        {"Where a like'%日%'", "Where a like N'%日%'"},
        {"Where IN'日'", "Where IN N'日'"},
        {"Where a='it''s 日'", "Where a=N'it''s 日'"},
        {"Select [名'称], \"别'名\" From T", "Select [名'称], \"别'名\" From T"},
        {"Select 1 -- '注释'\n, '值'", "Select 1 -- '注释'\n, N'值'"},
        {"Select /* '注释' */ '值'", "Select /* '注释' */ N'值'"},
        {"Select 'a','日','b'", "Select 'a',N'日','b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(WithNationalLiterals(c.sql), QString(c.text));
    }
}

// ? marks outside quotes, brackets and comments are matched to values in order. Each non-ASCII
// string replaces its mark as an N literal with its quotes doubled and leaves the list, so five
// values become three: 7, "0001" and the null string.
TEST(InlineNationalText, PutsTextOutsideAsciiIntoTheStatement) {
    QList<QVariant> values{7, QString("张'三"), QString("0001"),
                           QVariant(QMetaType::fromType<QString>()), QString("李")};
    EXPECT_EQ(InlineNationalText("Values (?,?,'?',?,[?],?) -- ?\n Where x=?", values),
              QString("Values (?,N'张''三','?',?,[?],?) -- ?\n Where x=N'李'"));
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0], QVariant(7));
    EXPECT_EQ(values[1], QVariant(QString("0001")));
    EXPECT_TRUE(values[2].isNull());

    // With only ASCII values, both the text and the list stay unchanged.
    QList<QVariant> ascii{QString("a"), 1};
    EXPECT_EQ(InlineNationalText("x=? And y=?", ascii), QString("x=? And y=?"));
    EXPECT_EQ(ascii.size(), 2);
}

// The result is the one table a plain select reads: brackets are dropped, the schema is kept, and
// aliases, table hints and subqueries in the column list are skipped. Joins, comma lists, unions,
// derived tables, other statements and selects without FROM give empty text.
TEST(SingleTableOf, NamesTheOneTableOfASelect) {
    struct Case {
        const char* sql;
        const char* table;
    } const cases[] = {
        {"Select * from RS_KaoQinPaiBan  Where (DA_ID=1) And (YGPB_RiQi='2024-01-01')",
         "RS_KaoQinPaiBan"},
        {"select * from RS_DangAn", "RS_DangAn"},
        {"Select a,b From dbo.[RS_DangAn] DA Where DA.DA_ID=1", "dbo.RS_DangAn"},
        {"Select ASN_NO from AutoSerialNo_BillNo with(ROWLOCK )  Where ASN_Type=:type",
         "AutoSerialNo_BillNo"},
        {"Select x From T As A Order By x", "T"},
        {"Select (Select max(a) From U) m From T", "T"},
        {"Select * from A, B", ""},
        {"Select * From RS_BuMen BM INNER JOIN RS_DangAn DA ON BM.BM_No=DA.DA_BuMenBianHao", ""},
        {"Select * From A Union Select * From B", ""},
        {"Select * From (Select 1) X", ""},
        {"Update T Set a=1", ""},
        {"Select GetDate() as DataServerDate", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleTableOf(c.sql), QString(c.table)) << c.sql;
}

TEST(ParseConnectionString, ReadsTheProviderText) {
    const ConnectionParts p = ParseConnectionString(
        "Provider=SQLOLEDB;Password=pw;Persist Security Info=True;User ID=sa;Initial "
        "Catalog=DAZuz;Data Source=192.168.1.5");
    EXPECT_EQ(p.provider, QString("SQLOLEDB"));
    EXPECT_EQ(p.password, QString("pw"));
    EXPECT_EQ(p.login, QString("sa"));
    EXPECT_EQ(p.catalog, QString("DAZuz"));
    EXPECT_EQ(p.dataSource, QString("192.168.1.5"));
}

// A password keeps ";" and "=" up to the next key it recognises, and keeps its blanks. Double
// quotes wrap a value, with "" standing for one quote. Keys match without regard to case, so "user
// id" works.
TEST(ParseConnectionString, KeepsPasswordsWithSeparatorsAndBlanks) {
    struct Case {
        const char* text;
        const char* password;
        const char* login;
    } const cases[] = {
        {"Provider=SQLOLEDB;Password=a;b=c;Persist Security Info=True;User ID=sa", "a;b=c", "sa"},
        {"Provider=SQLOLEDB;Password= sp ;User ID=x;", " sp ", "x"},
        {"Provider=SQLOLEDB;Password=;User ID=", "", ""},
        {"Provider=SQLOLEDB;Password=\"q;\"\"x\";user id=\"a b\"", "q;\"x", "a b"},
        {"Password=a;;b;Persist Security Info=True", "a;;b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ConnectionParts p = ParseConnectionString(c.text);
        EXPECT_EQ(p.password, QString(c.password));
        EXPECT_EQ(p.login, QString(c.login));
    }
}

TEST(ParseDbDateTime, ReadsTheAcceptedForms) {
    struct Case {
        const char* text;
        QDateTime expected;
    } const cases[] = {
        {"2024-01-02", QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        {"2024-1-2", QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        {"2024-01-02 08:30", QDateTime(QDate(2024, 1, 2), QTime(8, 30))},
        {"2024-01-02 8:30", QDateTime(QDate(2024, 1, 2), QTime(8, 30))},
        {"2024-01-02 08:30:15", QDateTime(QDate(2024, 1, 2), QTime(8, 30, 15))},
        {"2024-01-02T08:30:15.5", QDateTime(QDate(2024, 1, 2), QTime(8, 30, 15, 500))},
        {" 2024-01-02 08:30:15.123456 ", QDateTime(QDate(2024, 1, 2), QTime(8, 30, 15, 123))},
        {"08:30", QDateTime(QDate(1899, 12, 30), QTime(8, 30))},
    };
    for (const Case& c : cases) {
        QDateTime out;
        ASSERT_TRUE(ParseDbDateTime(c.text, out)) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
    // Refused: an empty text, a year alone, two-digit years, slashes, impossible dates or times,
    // and trailing text.
    for (const char* bad : {"", "2024", "2024-02-30", "2024-01-02 25:00", "2024-01-02 08:60",
                            "2024-01-02x", "24-01-02", "2024/01/02", "2024-01-02 08:30:15x"}) {
        QDateTime out;
        EXPECT_FALSE(ParseDbDateTime(bad, out)) << bad;
    }
}

// Milliseconds are cut, not rounded, so 08:09:10.999 gives 08:09:10; the value built from
// EncodeDate and EncodeTime gives the same text.
TEST(CanonicalTexts, AreTheStoredForms) {
    EXPECT_EQ(CanonicalDateTime(QDateTime(QDate(2024, 3, 5), QTime(8, 9, 10, 999))),
              QString("2024-03-05 08:09:10"));
    EXPECT_EQ(CanonicalDateTime(EncodeDate(2024, 3, 5) + EncodeTime(23, 59, 59, 0)),
              QString("2024-03-05 23:59:59"));
    EXPECT_EQ(CanonicalDate(QDate(2024, 3, 5)), QString("2024-03-05"));
}

// Lines split at CRLF, LF or a lone CR, and a final break adds no empty line. Text puts CRLF after
// every line, and Add appends after the last one.
TEST(StatementLines, SplitAtEveryLineBreakAndJoinWithCrLf) {
    const struct {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"Select 1", {"Select 1"}},
        {"Select 1\r\n", {"Select 1"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {"张三\n 'x' ", {"张三", " 'x' "}},
    };
    for (const auto& t : cases) {
        TStrings lines;
        lines.SetText(QString::fromUtf8(t.text));
        EXPECT_EQ(lines.Lines(), t.lines) << t.text;
        QString joined;
        for (const QString& line : t.lines)
            joined += line + QStringLiteral("\r\n");
        EXPECT_EQ(lines.Text(), joined) << t.text;
        lines.Add(QStringLiteral("x"));
        EXPECT_EQ(lines.Text(), joined + QStringLiteral("x\r\n"));
    }
}

} // namespace
