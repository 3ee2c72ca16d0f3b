// Text holding U+0000 never reaches a statement: a parameter, an edited column or the SQL
// text itself is refused before it is bound or pasted, with a message that names the field
// and never shows the value, on the SQLite file and on SQL Server through FreeTDS.

#include "support/tds_standin.h"
#include "support/test_database.h"

#include "foundation/pubs.h"
#include "platform/db/db.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform;
using testsupport::TestDatabase;

namespace {

// A name with a NUL inside, and text outside ASCII around it (a national literal on SQL
// Server, where the statement would have ended inside the literal).
const QString kValue = QStringLiteral("张") + QChar(0) + QStringLiteral("Secret-tail");

struct Refusal {
    const char* label;
    const char* names; // what the message must name
    std::function<void(TADOConnection&)> run;
};

const Refusal kRefusals[] = {
    {"command parameter", ":DA_XingMing",
     [](TADOConnection& c) {
         TADOCommand cmd;
         cmd.SetConnection(&c);
         cmd.SetCommandText(QStringLiteral(
             "Insert Into RS_DangAn (DA_ID, DA_XingMing) Values (:DA_ID, :DA_XingMing)"));
         cmd.Parameters().ParamByName(QStringLiteral("DA_ID")).SetValue(7);
         cmd.Parameters().ParamByName(QStringLiteral("DA_XingMing")).SetValue(kValue);
         cmd.Execute();
     }},
    {"query parameter", ":Name",
     [](TADOConnection& c) {
         TADOQuery q;
         q.SetConnection(&c);
         q.SQL().SetText(QStringLiteral("Select DA_ID From RS_DangAn Where DA_XingMing=:Name"));
         q.Parameters().ParamByName(QStringLiteral("Name")).SetValue(kValue);
         q.Open();
     }},
    {"SQL text", "SQL text",
     [](TADOConnection& c) {
         c.Execute(QStringLiteral("Update RS_DangAn Set DA_XingMing=") + QuotedStr(kValue));
     }},
};

void expectRefused(const Refusal& r, TADOConnection& c) {
    SCOPED_TRACE(r.label);
    try {
        r.run(c);
        ADD_FAILURE() << "went through";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.ErrorCode(), DB_E_CANTCONVERTVALUE) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QLatin1String(r.names))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QStringLiteral("Secret-tail")));
        EXPECT_FALSE(e.message().contains(QStringLiteral("张")));
    }
}

TEST(NulInText, RefusedOnTheSqliteFile) {
    TestDatabase db;
    db.insert(QStringLiteral("RS_DangAn"),
              {{QStringLiteral("DA_ID"), 1}, {QStringLiteral("DA_XingMing"), QStringLiteral("a")}});
    for (const Refusal& r : kRefusals)
        expectRefused(r, db.connection());

    // An edited column: named by the column, and the row keeps what it held.
    TADOQuery q;
    q.SetConnection(&db.connection());
    q.SQL().SetText(QStringLiteral("Select * From RS_DangAn Where DA_ID=1"));
    q.Open();
    q.Edit();
    q.FieldByName(QStringLiteral("DA_XingMing")).SetAsString(kValue);
    expectRefused({"edited column", "column DA_XingMing", [&q](TADOConnection&) { q.Post(); }},
                  db.connection());
    q.Cancel();

    EXPECT_EQ(db.scalar(QStringLiteral("Select Count(*) From RS_DangAn")).toInt(), 1);
    EXPECT_EQ(db.scalar(QStringLiteral("Select DA_XingMing From RS_DangAn")).toString(),
              QStringLiteral("a"));
    // The connection goes on.
    EXPECT_TRUE(db.connection().Connected());
}

TEST(NulInText, NeverSentToSqlServer) {
    const DbSettings previous = GetDbSettings();
    testsupport::UseFreeTds();
    {
        testsupport::TdsStandIn server;
        ASSERT_TRUE(server.started());
        TADOConnection c;
        c.SetConnectionString(
            foundation::GetConnectionString(server.server(), "DAZuz", "SQL", "pw"));
        c.Open();
        for (const Refusal& r : kRefusals)
            expectRefused(r, c);
        for (const QString& sent : server.statements())
            EXPECT_FALSE(sent.contains(QStringLiteral("张")) || sent.contains(QChar(0)))
                << sent.toStdString();
        EXPECT_TRUE(c.Connected());
    }
    SetDbSettings(previous);
}

} // namespace
