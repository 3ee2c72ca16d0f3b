// Every table, column and alias in the station's statements is written as the SQL Server
// schema (or the statement's own alias) spells it: under a case-sensitive collation
// "Da.DA_ID" against the alias DA, or Zr_SysPara against ZR_SYSPARA, does not bind, while
// SQLite and a case-insensitive server take either.

#include "support/test_database.h"

#include <QDirIterator>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Names by their lower-case form, each with the spellings that bind.
using Spellings = QHash<QString, QSet<QString>>;

void Add(Spellings& spellings, const QString& name) {
    spellings[name.toLower()].insert(name);
}

struct Schema {
    Spellings names; // tables and columns
    QSet<QString> tables;
};

Schema ReadSchema() {
    const QString text =
        testsupport::TestDatabase::readSource(QStringLiteral("db/schema.mssql.sql"));
    Schema schema;
    static const QRegularExpression table(QStringLiteral(R"(CREATE TABLE (\w+)\s*\((.*?)\n\);)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression column(QStringLiteral(R"(^\s*(\w+)\s+\w)"),
                                           QRegularExpression::MultilineOption);
    for (auto t = table.globalMatch(text); t.hasNext();) {
        const auto m = t.next();
        schema.tables.insert(m.captured(1).toLower());
        Add(schema.names, m.captured(1));
        for (auto c = column.globalMatch(m.captured(2)); c.hasNext();) {
            const QString name = c.next().captured(1);
            if (name.compare(QLatin1String("CONSTRAINT"), Qt::CaseInsensitive) != 0 &&
                name.compare(QLatin1String("PRIMARY"), Qt::CaseInsensitive) != 0)
                Add(schema.names, name);
        }
    }
    return schema;
}

// The string literals of a source file (raw and ordinary), each with its line.
QList<QPair<int, QString>> Literals(const QString& source) {
    static const QRegularExpression literal(
        QStringLiteral(R"__(R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)")__"),
        QRegularExpression::DotMatchesEverythingOption);
    QList<QPair<int, QString>> out;
    for (auto it = literal.globalMatch(source); it.hasNext();) {
        const auto m = it.next();
        const int line =
            static_cast<int>(source.left(m.capturedStart()).count(QLatin1Char('\n'))) + 1;
        out.append({line, m.hasCaptured(1) ? m.captured(1) : m.captured(2)});
    }
    return out;
}

// A literal that is (a piece of) a statement; field names handed to the query layer alone,
// which matches them without regard to case, are not.
bool IsStatementText(const QString& text) {
    static const QRegularExpression keyword(
        QStringLiteral(R"(\b(select|update|insert|delete|from|where|and|set|join|on)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return keyword.match(text).hasMatch();
}

QStringList Misspelled(const Schema& schema, const QString& file, const QString& source) {
    const auto literals = Literals(source);
    // Aliases: the word after a table name, unless it is a keyword.
    static const QSet<QString> keywords = {
        QStringLiteral("where"),  QStringLiteral("inner"), QStringLiteral("left"),
        QStringLiteral("join"),   QStringLiteral("on"),    QStringLiteral("with"),
        QStringLiteral("set"),    QStringLiteral("order"), QStringLiteral("group"),
        QStringLiteral("values"), QStringLiteral("as"),    QStringLiteral("and"),
        QStringLiteral("or"),     QStringLiteral("limit")};
    static const QRegularExpression pair(QStringLiteral(R"(\b(\w+)\s+(?=(\w+)\b))"));
    static const QRegularExpression word(QStringLiteral(R"(\b[A-Za-z_]\w*\b)"));
    static const QRegularExpression qualifier(QStringLiteral(R"(\b(\w+)\.(?=\w))"));
    Spellings qualifiers;
    for (const auto& [line, text] : literals) {
        for (auto it = pair.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            if (schema.tables.contains(m.captured(1).toLower())) {
                Add(qualifiers, m.captured(1));
                if (!keywords.contains(m.captured(2).toLower()))
                    Add(qualifiers, m.captured(2));
            }
        }
    }

    QStringList out;
    for (const auto& [line, text] : literals) {
        if (!IsStatementText(text))
            continue;
        auto check = [&, line = line](const Spellings& known, const QString& name,
                                      const char* what) {
            const auto spelled = known.constFind(name.toLower());
            if (spelled != known.constEnd() && !spelled->contains(name))
                out.append(QStringLiteral("%1:%2: %3 %4, spelled %5")
                               .arg(file)
                               .arg(line)
                               .arg(QLatin1String(what), name,
                                    QStringList(spelled->begin(), spelled->end()).join(u'/')));
        };
        for (auto it = word.globalMatch(text); it.hasNext();)
            check(schema.names, it.next().captured(0), "name");
        for (auto it = qualifier.globalMatch(text); it.hasNext();)
            check(qualifiers, it.next().captured(1), "qualifier");
    }
    return out;
}

TEST(SqlServerNames, StatementsSpellNamesAsTheSchemaAndTheirAliases) {
    const Schema schema = ReadSchema();
    ASSERT_TRUE(schema.tables.contains(QStringLiteral("rs_dangan")));
    ASSERT_TRUE(schema.names.value(QStringLiteral("da_id")).contains(QStringLiteral("DA_ID")));

    // The check itself finds what a case-sensitive server refuses.
    const QString faulty = QStringLiteral(
        "R\"(Select Count(YKTD_ID) From RS_DangAn DA INNER JOIN RS_YKT_Detail YKTD ON "
        "Da.DA_ID=YKTD.YKTD_DangAnID)\"\n\"Select SP_Value from Zr_SysPara Where Da_ID=1\"\n"
        "FieldByName(\"ASN_No\")");
    EXPECT_EQ(Misspelled(schema, QStringLiteral("faulty"), faulty),
              (QStringList{QStringLiteral("faulty:1: qualifier Da, spelled DA"),
                           QStringLiteral("faulty:2: name Zr_SysPara, spelled ZR_SYSPARA"),
                           QStringLiteral("faulty:2: name Da_ID, spelled DA_ID")}));

    const QString root = QStringLiteral(STATION_SOURCE_DIR);
    int files = 0;
    QStringList found;
    for (QDirIterator it(root + QStringLiteral("/src"),
                         {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        found += Misspelled(schema, relative, testsupport::TestDatabase::readSource(relative));
        ++files;
    }
    EXPECT_GT(files, 20);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

} // namespace
