/*
 * Checks that LoadReportDesign takes a design from a Sys_ReportDesign field: a plain design
 * reaches the report byte for byte, a packed record is inflated, a damaged record loads nothing
 * silently, and a truncated or non-inflating one raises. Every test goes through load(), which
 * stores one design row and reads it back through the main connection, so the loader always gets a
 * real database field.
 */
#include "core/modulepubs.h"

#include "foundation/encode.h"
#include "platform/db/db.h"
#include "platform/report/report.h"
#include "support/packed_design_for_tests.h"
#include "support/sysset_fixture.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using testsupport::SyssetFixture;

namespace {

class ReportDesign : public ::testing::Test {
protected:
    // Stores the blob as design "09999" and loads it from its field into the report.
    void load(const QByteArray& blob) {
        // Emptying the table first makes "09999" the only row, so the select below finds exactly
        // that design.
        f.db.exec(QStringLiteral("DELETE FROM Sys_ReportDesign"));
        f.db.insert(QStringLiteral("Sys_ReportDesign"),
                    {{QStringLiteral("RD_No"), QStringLiteral("09999")},
                     {QStringLiteral("RD_DesignData"), blob}});
        platform::TADOQuery q;
        q.SetConnection(f.sysset->acDaZuz);
        q.SQL().Add(QStringLiteral("Select * from Sys_ReportDesign Where RD_No='09999'"));
        q.Open();
        // Clearing before each load keeps a design from an earlier load in the same test from
        // passing the IsEmpty or DesignStream checks, as in the damaged-record loop.
        report.Clear();
        core::LoadReportDesign(report, q.FieldByName(QStringLiteral("RD_DesignData")));
    }

    SyssetFixture f;
    platform::TRMReport report;
    const QByteArray plain =
        platform::BuildDesignStream(QStringLiteral("title 测试单\nleft 单据编号：[rmPayBillNo]\n"));
};

TEST_F(ReportDesign, APlainDesignReachesTheReportAsStored) {
    load(plain);
    EXPECT_FALSE(report.IsEmpty());
    EXPECT_EQ(report.DesignStream(), plain);
}

TEST_F(ReportDesign, APackedDesignReachesTheReportInflated) {
    // Bytes after the record's own length are not part of it.
    load(testsupport::BuildPackedRecordForTests(testsupport::ZlibCompressForTests(plain)) +
         QByteArray("trailing bytes"));
    EXPECT_EQ(report.DesignStream(), plain);
    EXPECT_EQ(report.Title(), QStringLiteral("测试单"));
}

TEST_F(ReportDesign, ADesignPackedByTheToolLoads) {
    const QString in = f.workDir.file(QStringLiteral("in.rmd"));
    const QString out = f.workDir.file(QStringLiteral("out.bin"));
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(plain);
    file.close();
    ASSERT_EQ(QProcess::execute(QStringLiteral(DESIGNPACK_TOOL), {QStringLiteral("pack"), in, out}),
              0);
    QFile packed(out);
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    const QByteArray record = packed.readAll();
    // The tool's output must not hold the text "ReportMachine" at offset 2, so loading it goes
    // through unpacking rather than passing a plain design through.
    EXPECT_NE(record.mid(2, 13), QByteArray("ReportMachine"));
    load(record);
    EXPECT_EQ(report.DesignStream(), plain);

    // A packed record is refused as input: it is no plain design.
    EXPECT_NE(QProcess::execute(QStringLiteral(DESIGNPACK_TOOL), {QStringLiteral("pack"), out, in}),
              0);
}

// A packed record that fails its check leaves the report without a design, silently.
TEST_F(ReportDesign, ADamagedPackedDesignLoadsNothing) {
    const QByteArray record =
        testsupport::BuildPackedRecordForTests(testsupport::ZlibCompressForTests(plain));
    // Positions at the start, inside the first bytes and at the last byte; flipping bit 0x20 at
    // any of them must leave the report empty.
    for (int index : {0, 5, 9, 12, static_cast<int>(record.size()) - 1}) {
        SCOPED_TRACE(index);
        QByteArray damaged = record;
        damaged[index] = static_cast<char>(damaged[index] ^ 0x20);
        load(damaged);
        EXPECT_TRUE(report.IsEmpty());
    }
    // No message box may be shown for any damaged record: the failure is silent.
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST_F(ReportDesign, BrokenBlobsRaise) {
    try {
        // The plain design cut to its first 14 bytes must raise EReadError with exactly this
        // message.
        load(plain.left(14));
        ADD_FAILURE() << "no error";
    } catch (const platform::EReadError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Stream read error"));
    }
    // A payload that passes the CRC but does not inflate.
    EXPECT_THROW(load(testsupport::BuildPackedRecordForTests(QByteArray("not a zlib stream"))),
                 foundation::EZDecompressionError);
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

} // namespace
