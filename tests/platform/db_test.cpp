// The database layer's behaviour, the same table of cases on the SQLite backend and on
// the ODBC backend (through the SQLite ODBC driver).

#include "support/test_database.h"

#include "platform/db/db.h"

#include <QBuffer>
#include <QDateTime>

#include <gtest/gtest.h>

#include <memory>

using namespace platform;
using testsupport::DbBackend;
using testsupport::TestDatabase;

namespace {

// Each TEST_P below runs once per backend in the instantiation at the end of the file, so every
// case must hold on the SQLite backend and on the ODBC backend alike.
class DbLayer : public ::testing::TestWithParam<DbBackend> {
protected:
    // Builds the TestDatabase for the backend under test before every test. The tests count rows
    // as if the tables they touch start empty, so each test relies on getting its own database
    // here.
    void SetUp() override { db = std::make_unique<TestDatabase>(GetParam()); }

    // Returns a query that is already open, on c when given and on the fixture's connection
    // otherwise. Any error from Open leaves this helper as an exception, so callers can put it
    // under EXPECT_THROW.
    std::unique_ptr<TADOQuery> open(const QString& sql, TADOConnection* c = nullptr) {
        auto q = std::make_unique<TADOQuery>();
        q->SetConnection(c ? c : &db->connection());
        q->SQL().SetText(sql);
        q->Open();
        return q;
    }

    // The card defaults to an invalid QVariant, which goes in as NULL.
    // NullReadsAsEmptyZeroAndIsNull relies on this when it reads DA_CardID back.
    void addEmployee(int id, const QString& name, const QVariant& card = QVariant()) {
        db->insert("RS_DangAn", {{"DA_ID", id}, {"DA_XingMing", name}, {"DA_CardID", card}});
    }

    // Held by pointer because the backend is only known once GetParam can be called in SetUp.
    std::unique_ptr<TestDatabase> db;
};

// 768 bytes: each value from 0 to 255 appears three times in order. This covers NUL and the high
// bytes, which a text conversion anywhere on the path would mangle.
QByteArray allBytes() {
    QByteArray b;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i)
            b.append(static_cast<char>(i));
    return b;
}

TEST_P(DbLayer, TextIntegersAndDoublesReadBackAsWritten) {
    // The name carries a single quote and the card number leading zeros, so the insert has to keep
    // both as they are.
    db->insert("RS_DangAn", {{"DA_ID", 7},
                             {"DA_XingMing", "张三'丰"},
                             {"DA_TicketBalance", -35},
                             {"DA_YKT_Balance", 1234.75},
                             {"DA_CardID", "0012345678"}});
    auto q = open("Select * from RS_DangAn Where DA_ID=7");
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("DA_XingMing").AsString(), QString("张三'丰"));
    EXPECT_EQ(q->FieldByName("DA_ID").AsInteger(), 7);
    // An integer column also reads as its decimal text.
    EXPECT_EQ(q->FieldByName("DA_ID").AsString(), QString("7"));
    EXPECT_EQ(q->FieldByName("DA_TicketBalance").AsInteger(), -35);
    EXPECT_DOUBLE_EQ(q->FieldByName("DA_YKT_Balance").AsFloat(), 1234.75);
    // 1234.75 is exact in binary, so both the float and its text ("1234.75", with no trailing
    // digits) can be compared exactly.
    EXPECT_EQ(q->FieldByName("DA_YKT_Balance").AsString(), QString("1234.75"));
    // Leading zeros of a card number survive: it is text.
    EXPECT_EQ(q->FieldByName("DA_CardID").AsString(), QString("0012345678"));
    // The same text "0012345678" converts to the integer 12345678 when read through AsInteger.
    EXPECT_EQ(q->FieldByName("DA_CardID").AsInteger(), 12345678);
    EXPECT_FALSE(q->FieldByName("DA_XingMing").IsNull());
}

TEST_P(DbLayer, NullReadsAsEmptyZeroAndIsNull) {
    addEmployee(1, "李四");
    // None of these three columns was given by addEmployee, so all of them hold NULL.
    auto q = open("Select DA_CardID, DA_KaoQinShiJian, DA_Photo from RS_DangAn Where DA_ID=1");
    for (const char* name : {"DA_CardID", "DA_KaoQinShiJian", "DA_Photo"}) {
        SCOPED_TRACE(name);
        TField& f = q->FieldByName(name);
        EXPECT_TRUE(f.IsNull());
        EXPECT_EQ(f.AsString(), QString());
        EXPECT_EQ(f.AsInteger(), 0);
        EXPECT_EQ(f.AsFloat(), 0.0);
        // A NULL date-time reads as the day number 0.0 rather than raising.
        EXPECT_EQ(f.AsDateTime(), 0.0);
        EXPECT_TRUE(f.AsBytes().isEmpty());
    }
}

// Empty text is a value, as the platform's parameters pass it; only an unset or cleared
// parameter binds NULL.
TEST_P(DbLayer, EmptyTextBindsAsEmptyTextNotNull) {
    TADOCommand cmd;
    cmd.SetConnection(&db->connection());
    cmd.SetCommandText("Insert Into RS_DangAn (DA_ID, DA_CardID, DA_XingMing) Values (1, :a, :b)");
    // A null QString still binds as empty text. The select below finds row 1 by DA_CardID='' and
    // DA_XingMing=''.
    cmd.Parameters().ParamByName("a").SetAsString(QString());
    cmd.Parameters().ParamByName("b").SetAsString(QStringLiteral(""));
    cmd.Execute();
    cmd.SetCommandText("Insert Into RS_DangAn (DA_ID, DA_CardID) Values (2, :a)");
    // Clear on a parameter is what binds NULL, so row 2 is the one found by Is Null.
    cmd.Parameters().ParamByName("a").Clear();
    cmd.Execute();
    auto q = open("Select DA_ID from RS_DangAn Where DA_CardID='' And DA_XingMing=''");
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("DA_ID").AsInteger(), 1);
    q = open("Select DA_ID from RS_DangAn Where DA_CardID Is Null");
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("DA_ID").AsInteger(), 2);
}

TEST_P(DbLayer, BlobsRoundTripExactly) {
    const QByteArray bytes = allBytes();
    db->insert("Sys_ReportDesign", {{"RD_No", "00002"}, {"RD_DesignData", bytes}});
    auto q = open("Select * from Sys_ReportDesign Where RD_No='00002'");
    TField& f = q->FieldByName("RD_DesignData");
    EXPECT_EQ(f.AsBytes(), bytes);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Three read paths (AsBytes, SaveToStream and the blob stream) must each give back the same
    // 768 bytes.
    f.SaveToStream(out);
    EXPECT_EQ(out.data(), bytes);
    auto stream = q->CreateBlobStream(f);
    EXPECT_EQ(stream->readAll(), bytes);

    // And written back through Edit and Post.
    const QByteArray other = bytes.right(100) + QByteArray(10, '\0');
    q->Edit();
    f.SetAsBytes(other);
    q->Post();
    auto again = open("Select RD_DesignData from Sys_ReportDesign Where RD_No='00002'");
    EXPECT_EQ(again->FieldByName("RD_DesignData").AsBytes(), other);
}

TEST_P(DbLayer, DateTimesAreStoredCanonicallyAndReadBack) {
    const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(8, 9, 10, 0);
    TADOCommand cmd;
    cmd.SetConnection(&db->connection());
    cmd.SetCommandText(
        "Insert Into RS_KaoQinMingXi  (DA_ID,KQMX_Time)  Values  (:DA_ID,:KQMX_Time) ");
    // The id is bound as text "12" and still reads back as the integer 12 at the select below.
    cmd.Parameters().ParamByName("DA_ID").SetValue(QString("12"));
    cmd.Parameters().ParamByName("KQMX_Time").SetAsDateTime(when);
    EXPECT_EQ(cmd.Execute(), 1);

    // Concatenating with '' yields the stored value as text, which shows the canonical "YYYY-MM-DD
    // HH:MM:SS" form that the parameter binding produced.
    EXPECT_EQ(db->scalar("Select KQMX_Time || '' From RS_KaoQinMingXi").toString(),
              QString("2024-03-05 08:09:10"));
    auto q = open("Select DA_ID, KQMX_Time From RS_KaoQinMingXi");
    EXPECT_EQ(q->FieldByName("DA_ID").AsInteger(), 12);
    EXPECT_DOUBLE_EQ(q->FieldByName("KQMX_Time").AsDateTime(), when);
    EXPECT_EQ(q->FieldByName("KQMX_Time").AsString(), DateTimeToStr(when));

    // Texts in the accepted forms become canonical too.
    db->exec("Insert Into RS_KaoQinMingXi (DA_ID,KQMX_Time) Values (13,'2024-03-05 09:30')");
    EXPECT_EQ(db->scalar("Select KQMX_Time || '' From RS_KaoQinMingXi Where DA_ID=13").toString(),
              QString("2024-03-05 09:30:00"));
}

TEST_P(DbLayer, AsDateTimeReadsTheCanonicalTexts) {
    struct Case {
        const char* text;
        // The day number that AsDateTime should return for the text; a time of day adds its
        // fraction of a day.
        TDateTime expected;
    } const cases[] = {
        {"2024-01-02", EncodeDate(2024, 1, 2)},
        {"2024-01-02 08:30", EncodeDate(2024, 1, 2) + EncodeTime(8, 30, 0, 0)},
        {"2024-01-02 08:30:15", EncodeDate(2024, 1, 2) + EncodeTime(8, 30, 15, 0)},
        {"2024-01-02 08:30:15.250", EncodeDate(2024, 1, 2) + EncodeTime(8, 30, 15, 250)},
    };
    int id = 1;
    for (const Case& c : cases)
        db->insert("ZR_SYSPARA", {{"SP_ID", id++}, {"SP_Name", "t"}, {"SP_Value", c.text}});
    auto q = open("Select SP_Value from ZR_SYSPARA Order By SP_ID");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_FALSE(q->Eof());
        // The tolerance absorbs rounding in the day fraction. 250 ms is only about 2.9e-6 of a
        // day, so a double sum need not compare exactly.
        EXPECT_NEAR(q->FieldByName("SP_Value").AsDateTime(), c.expected, 1e-9);
        q->Next();
    }
}

TEST_P(DbLayer, ConversionsThatCannotWorkRaise) {
    int id = 1;
    // Trailing letters, a fraction, empty text and plain letters each fail both conversions.
    // Unlike NULL, empty text does not read as 0.
    for (const char* text : {"12a", "1.5", "", "abc"})
        db->insert("ZR_SYSPARA", {{"SP_ID", id++}, {"SP_Name", "n"}, {"SP_Value", text}});
    auto q = open("Select SP_Value from ZR_SYSPARA Order By SP_ID");
    for (; !q->Eof(); q->Next()) {
        SCOPED_TRACE(q->FieldByName("SP_Value").AsString().toStdString());
        EXPECT_THROW(q->FieldByName("SP_Value").AsInteger(), EConvertError);
        EXPECT_THROW(q->FieldByName("SP_Value").AsDateTime(), EConvertError);
    }
}

TEST_P(DbLayer, NamedParametersBindByNameAndByIndex) {
    addEmployee(1, "甲", "111");
    addEmployee(2, "乙", "222");
    addEmployee(3, "丙", "333");
    TADOQuery q;
    q.SetConnection(&db->connection());
    q.SQL().Add("Select DA_ID from RS_DangAn Where (DA_CardID=:card Or DA_ID=:id)");
    q.SQL().Add(" And DA_XingMing<>'a:b' And DA_CardID<>:card Or DA_ID=:ID");
    // Two names only: :card appears twice, :id and :ID count as one name, and the ':b' inside the
    // literal 'a:b' is no parameter.
    ASSERT_EQ(q.Parameters().Count(), 2);
    EXPECT_EQ(q.Parameters()[0].Name(), QString("card"));
    q.Parameters()[0].SetValue(QString("111"));
    // Setting "id" also fills the :ID placeholder, since both refer to the same parameter.
    q.Parameters().ParamByName("id").SetValue(3);
    q.Open();
    // (card=111 or id=3) and card<>111, or id=3: only employee 3.
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("DA_ID").AsInteger(), 3);
    EXPECT_THROW(q.Parameters().ParamByName("nope"), EDatabaseError);

    // The value of a parameter that stays is kept when the text changes, and a changed
    // text runs anew even without Close.
    q.SQL().SetText("Select DA_ID from RS_DangAn Where DA_CardID=:card");
    q.Open();
    // card is still "111" from before the text changed, so employee 1 is found.
    EXPECT_EQ(q.FieldByName("DA_ID").AsInteger(), 1);
}

TEST_P(DbLayer, APlaceholderWithoutParameterIsAStatementError) {
    TADOCommand cmd;
    cmd.SetConnection(&db->connection());
    cmd.SetCommandText("Update RS_DangAn Set DA_XingMing=:name");
    // Drops the parameter the text created, so :name is left with nothing to bind.
    cmd.Parameters().Clear();
    try {
        cmd.Execute();
        FAIL() << "no error";
    } catch (const EOleException& e) {
        // The error must not carry E_FAIL_CODE, which AConnectionThatCannotOpenRaisesEFail shows
        // is what a connection that cannot open reports.
        EXPECT_NE(e.ErrorCode(), EOleException::E_FAIL_CODE);
    }
}

TEST_P(DbLayer, TransactionsCommitAndRollBack) {
    TADOConnection& c = db->connection();
    c.BeginTrans();
    EXPECT_TRUE(c.InTransaction());
    // Rolled back below, so only the row 'b' may remain afterwards.
    c.Execute("Insert Into AutoSerialNo (ASN_TYPE, ASN_NO) Values ('a', 1)");
    c.RollbackTrans();
    EXPECT_FALSE(c.InTransaction());
    c.BeginTrans();
    c.Execute("Insert Into AutoSerialNo (ASN_TYPE, ASN_NO) Values ('b', 2)");
    c.CommitTrans();

    // Reading through a second connection shows the commit reached the file and is not just
    // visible to the connection that wrote it.
    auto other = db->newConnection();
    auto q = open("Select ASN_TYPE from AutoSerialNo", other.get());
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("ASN_TYPE").AsString(), QString("b"));
}

TEST_P(DbLayer, EditAndPostWriteTheRowBackByItsKey) {
    db->insert("RS_KaoQinPaiBan", {{"YGPB_ID", 1},
                                   {"DA_ID", 5},
                                   {"YGPB_RiQi", "2024-03-05"},
                                   {"YGPB_KaoQingZhuangTai", "06"}});
    db->insert("RS_KaoQinPaiBan", {{"YGPB_ID", 2},
                                   {"DA_ID", 5},
                                   {"YGPB_RiQi", "2024-03-06"},
                                   {"YGPB_KaoQingZhuangTai", "06"}});
    const TDateTime arrival = EncodeDate(2024, 3, 5) + EncodeTime(8, 1, 0, 0);
    auto q = open("Select * from RS_KaoQinPaiBan  Where (DA_ID=5) And (YGPB_RiQi='2024-03-05')");
    ASSERT_EQ(q->RecordCount(), 1);
    q->Edit();
    q->FieldByName("YGPB_KaoQingZhuangTai").SetAsString("04");
    q->FieldByName("YGPB_KaoQingShangBanShiJian").SetAsDateTime(arrival);
    // The column was not set at insert, so it reads 0 as NULL; 0 + 7 gives the 7 checked later.
    q->FieldByName("YGPB_ChiDaoZaoTuiFenZhong")
        .SetAsInteger(q->FieldByName("YGPB_ChiDaoZaoTuiFenZhong").AsInteger() + 7);
    q->FieldByName("YGPB_JiXinZhuangTai").SetAsString("出勤");
    q->Post();
    // After Post the query still shows the value that was just written.
    EXPECT_EQ(q->FieldByName("YGPB_KaoQingZhuangTai").AsString(), QString("04"));

    auto check = open("Select * from RS_KaoQinPaiBan Order By YGPB_ID");
    EXPECT_EQ(check->FieldByName("YGPB_KaoQingZhuangTai").AsString(), QString("04"));
    EXPECT_DOUBLE_EQ(check->FieldByName("YGPB_KaoQingShangBanShiJian").AsDateTime(), arrival);
    EXPECT_EQ(check->FieldByName("YGPB_ChiDaoZaoTuiFenZhong").AsInteger(), 7);
    EXPECT_EQ(check->FieldByName("YGPB_JiXinZhuangTai").AsString(), QString("出勤"));
    check->Next();
    // Row 2 has the same DA_ID as row 1 and keeps "06", so Post touched only the row with YGPB_ID
    // 1.
    EXPECT_EQ(check->FieldByName("YGPB_KaoQingZhuangTai").AsString(), QString("06"));
}

TEST_P(DbLayer, EditWithoutTheKeyColumnFindsTheRowByItsValues) {
    db->insert("RS_KaoQinPaiBan", {{"YGPB_ID", 1},
                                   {"DA_ID", 5},
                                   {"YGPB_RiQi", "2024-03-05"},
                                   {"YGPB_KaoQingZhuangTai", "06"}});
    db->insert("RS_KaoQinPaiBan", {{"YGPB_ID", 2},
                                   {"DA_ID", 6},
                                   {"YGPB_RiQi", "2024-03-05"},
                                   {"YGPB_KaoQingZhuangTai", "06"}});
    // The select leaves out YGPB_ID. Both rows share the date and the status and differ only by
    // DA_ID, so the row can only be matched on the values the select returned.
    auto q = open("Select DA_ID, YGPB_RiQi, YGPB_KaoQingZhuangTai from RS_KaoQinPaiBan Where "
                  "DA_ID=6");
    q->Edit();
    q->FieldByName("YGPB_KaoQingZhuangTai").SetAsString("01");
    q->Post();
    EXPECT_EQ(
        db->scalar("Select YGPB_KaoQingZhuangTai from RS_KaoQinPaiBan Where YGPB_ID=2").toString(),
        QString("01"));
    EXPECT_EQ(
        db->scalar("Select YGPB_KaoQingZhuangTai from RS_KaoQinPaiBan Where YGPB_ID=1").toString(),
        QString("06"));
}

TEST_P(DbLayer, EditRulesOfTheDataset) {
    db->insert("RS_KaoQinPaiBan", {{"YGPB_ID", 1}, {"DA_ID", 5}, {"YGPB_KaoQingZhuangTai", "06"}});
    db->insert("RS_KaoQinPaiBan", {{"YGPB_ID", 2}, {"DA_ID", 5}, {"YGPB_KaoQingZhuangTai", "06"}});
    auto q = open("Select * from RS_KaoQinPaiBan Order By YGPB_ID");
    // Assignment outside Edit is refused.
    EXPECT_THROW(q->FieldByName("YGPB_KaoQingZhuangTai").SetAsString("01"), EDatabaseError);
    // Next posts a pending edit; Close drops one.
    q->Edit();
    q->FieldByName("YGPB_KaoQingZhuangTai").SetAsString("01");
    // Moving on posts row 1's pending "01", as the check further down confirms.
    q->Next();
    q->Edit();
    q->FieldByName("YGPB_KaoQingZhuangTai").SetAsString("09");
    // Closing drops row 2's pending "09", so row 2 keeps "06".
    q->Close();
    auto check = open("Select YGPB_KaoQingZhuangTai S from RS_KaoQinPaiBan Order By YGPB_ID");
    EXPECT_EQ(check->FieldByName("S").AsString(), QString("01"));
    check->Next();
    EXPECT_EQ(check->FieldByName("S").AsString(), QString("06"));

    // A join names no single table to write to.
    db->insert("RS_BuMen", {{"BM_No", "01"}, {"BM_Name", "前厅"}});
    db->insert("RS_DangAn", {{"DA_ID", 5}, {"DA_BuMenBianHao", "01"}});
    auto join = open("Select DA.DA_ID, BM.BM_Name From RS_BuMen BM INNER JOIN RS_DangAn DA ON "
                     "BM.BM_No=DA.DA_BuMenBianHao");
    join->Edit();
    join->FieldByName("BM_Name").SetAsString("x");
    // The join names no single table to write to, so the failure comes at Post and not at Edit or
    // at the assignment.
    EXPECT_THROW(join->Post(), EDatabaseError);
}

TEST_P(DbLayer, AStatementMatchingNoRowOpensEmpty) {
    auto q = open("Select DA_ID, DA_XingMing from RS_DangAn Where DA_ID=42");
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(q->RecordCount(), 0);
    EXPECT_TRUE(q->Eof());
    // With no row, the fields still exist by name and read as NULL and empty text.
    EXPECT_TRUE(q->FieldByName("DA_XingMing").IsNull());
    EXPECT_EQ(q->FieldByName("DA_XingMing").AsString(), QString());
    EXPECT_THROW(q->Edit(), EDatabaseError);
}

TEST_P(DbLayer, FieldNamesIgnoreCaseAndAMissingOneRaises) {
    addEmployee(1, "王五");
    auto q = open("Select DA_XingMing, Count(*) HasRec From RS_DangAn Group By DA_XingMing");
    EXPECT_EQ(q->FieldByName("da_xingming").AsString(), QString("王五"));
    // The alias HasRec is found as "HASREC", and FieldValues hands back the raw value.
    EXPECT_EQ(q->FieldValues("HASREC").toInt(), 1);
    EXPECT_THROW(q->FieldByName("DA_Nope"), EDatabaseError);
    try {
        q->FieldByName("DA_Nope");
    } catch (const Exception& e) {
        // The error message must name the field that was asked for.
        EXPECT_TRUE(e.message().contains("DA_Nope"));
    }
}

TEST_P(DbLayer, RowsAreWalkedWithFirstNextAndEof) {
    for (int i = 1; i <= 25; ++i)
        addEmployee(i, QString("员工%1").arg(i));
    auto q = open("Select DA_ID from RS_DangAn Order By DA_ID");
    EXPECT_EQ(q->RecordCount(), 25);
    int sum = 0, count = 0;
    while (!q->Eof()) {
        sum += q->FieldByName("DA_ID").AsInteger();
        ++count;
        q->Next();
    }
    EXPECT_EQ(count, 25);
    // The ids run 1 to 25, and their sum is 25·26/2 = 325.
    EXPECT_EQ(sum, 325);
    // At the end the last row stays current.
    EXPECT_EQ(q->FieldByName("DA_ID").AsInteger(), 25);
    // First moves back to the first row and clears Eof.
    q->First();
    EXPECT_FALSE(q->Eof());
    EXPECT_EQ(q->FieldByName("DA_ID").AsInteger(), 1);
}

TEST_P(DbLayer, AClosedConnectionConnectsOnFirstUse) {
    addEmployee(1, "赵六");
    TADOConnection& c = db->connection();
    c.Close();
    EXPECT_FALSE(c.Connected());
    // Opening a query reconnects the closed connection. The three blocks below check the same
    // thing for TADOCommand::Execute after SetConnected(false), for the connection's own Execute
    // and for TADOQuery::ExecSQL.
    auto q = open("Select * from RS_DangAn");
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(q->RecordCount(), 1);

    c.SetConnected(false);
    TADOCommand cmd;
    cmd.SetConnection(&c);
    cmd.SetCommandText("Update RS_DangAn Set DA_KaoQinBiaoZhi=1 Where DA_ID=1");
    EXPECT_EQ(cmd.Execute(), 1);
    EXPECT_TRUE(c.Connected());

    c.Close();
    // The table holds the single employee added at the start, so one row is changed.
    EXPECT_EQ(c.Execute("Update RS_DangAn Set DA_KaoQinBiaoZhi=0"), 1);
    EXPECT_TRUE(c.Connected());

    c.Close();
    TADOQuery exec;
    exec.SetConnection(&c);
    exec.SQL().SetText("Delete From RS_DangAn");
    EXPECT_EQ(exec.ExecSQL(), 1);
    EXPECT_TRUE(c.Connected());
}

TEST_P(DbLayer, AConnectionThatCannotOpenRaisesEFail) {
    // With the file gone, the open has to fail and not create an empty database in its place.
    QFile::remove(db->file());
    auto c = db->newConnection();
    try {
        c->Open();
        FAIL() << "opened a missing database";
    } catch (const EOleException& e) {
        // A connection that cannot open reports E_FAIL_CODE. Statement errors must report
        // something else, as checked by StatementErrorsCarryAnotherCode.
        EXPECT_EQ(e.ErrorCode(), EOleException::E_FAIL_CODE);
        EXPECT_FALSE(e.message().contains("Secret-pw"));
    }
    EXPECT_FALSE(c->Connected());
    // And the file was not created on the way.
    EXPECT_FALSE(QFile::exists(db->file()));
}

TEST_P(DbLayer, StatementErrorsCarryAnotherCode) {
    addEmployee(1, "孙七");
    // A syntax error, a missing table, and a duplicate DA_ID (employee 1 already exists).
    const char* const statements[] = {
        "Selec * from RS_DangAn",
        "Select * from No_Such_Table",
        "Insert Into RS_DangAn (DA_ID) Values (1)",
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        TADOQuery q;
        q.SetConnection(&db->connection());
        q.SQL().SetText(sql);
        try {
            q.ExecSQL();
            ADD_FAILURE() << "no error";
        } catch (const EOleException& e) {
            EXPECT_NE(e.ErrorCode(), EOleException::E_FAIL_CODE);
            EXPECT_FALSE(e.message().isEmpty());
        }
        // A failed statement must leave the connection open.
        EXPECT_TRUE(db->connection().Connected());
    }
}

TEST_P(DbLayer, AQueryWithoutConnectionRaisesAPlainError) {
    TADOQuery q;
    q.SQL().SetText("Select 1");
    try {
        q.Open();
        FAIL();
    } catch (const EOleException&) {
        FAIL() << "not a database error";
    } catch (const Exception&) {
    }
}

TEST_P(DbLayer, ScriptsRunStatementByStatement) {
    // The comment line is skipped. The ';' inside 'a;b' does not split a statement, and '' inside
    // a literal reads back as a single quote.
    db->connection().ExecuteScript(
        "-- two rows; a separator inside a literal stays there\n"
        "Insert Into RS_BuMen (BM_No, BM_Name) Values ('01', 'a;b');\n"
        "Insert Into RS_BuMen (BM_No, BM_Name) Values ('02', 'it''s');\n");
    auto q = open("Select BM_Name From RS_BuMen Order By BM_No");
    ASSERT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->FieldByName("BM_Name").AsString(), QString("a;b"));
    q->Next();
    EXPECT_EQ(q->FieldByName("BM_Name").AsString(), QString("it's"));
    // A failing statement in a script raises EOleException to the caller.
    EXPECT_THROW(db->connection().ExecuteScript("Insert Into Nowhere Values (1);"), EOleException);
}

INSTANTIATE_TEST_SUITE_P(Backends, DbLayer,
                         ::testing::Values(DbBackend::Sqlite, DbBackend::OdbcSqlite),
                         [](const ::testing::TestParamInfo<DbBackend>& info) {
                             return info.param == DbBackend::Sqlite ? std::string("Sqlite")
                                                                    : std::string("OdbcSqlite");
                         });

} // namespace
