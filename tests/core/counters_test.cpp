#include "core/modulepubs.h"

#include "foundation/pubs.h"
#include "platform/datetime.h"
#include "platform/db/db.h"
#include "platform/text/encoding.h"
#include "support/sysset_fixture.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using testsupport::DbBackend;
using testsupport::SyssetFixture;

namespace {

// The PC's clock stands at 2018-07-09 08:05:03 while a test lives.
class FixedPcClock {
public:
    FixedPcClock() {
        platform::SetNowSource([] { return QDateTime(QDate(2018, 7, 9), QTime(8, 5, 3)); });
    }
    ~FixedPcClock() { platform::SetNowSource({}); }
};

const QString kErrorFile = QStringLiteral("err_2018-07-09.txt");

class Counters : public ::testing::TestWithParam<DbBackend> {
protected:
    Counters() : f(GetParam()) {}

    QVariant billNo(const QString& type, const QString& date) {
        return f.db.scalar(QStringLiteral("select ASN_NO from AutoSerialNo_BillNo where "
                                          "ASN_TYPE=%1 and ASN_SysDate=%2")
                               .arg(platform::QuotedStr(type), platform::QuotedStr(date)));
    }
    QVariant autoNo(const QString& key) {
        return f.db.scalar(QStringLiteral("select ASN_NO from AutoSerialNo where ASN_TYPE=%1")
                               .arg(platform::QuotedStr(key)));
    }
    int rows(const QString& table) {
        return f.db.scalar(QStringLiteral("select count(*) from ") + table).toInt();
    }
    QStringList errorFiles() {
        return QDir(f.workDir.path()).entryList({QStringLiteral("err_*")}, QDir::Files);
    }
    // The main connection pointed at a database that does not exist: any use of it fails.
    void breakMainConnection() {
        f.sysset->acDaZuz->SetConnected(false);
        f.sysset->acDaZuz->SetConnectionString(
            foundation::GetConnectionString(QStringLiteral("127.0.0.1"), QStringLiteral("NoSuchDb"),
                                            QStringLiteral("SQL"), QStringLiteral("pw")));
    }

    FixedPcClock clock;
    SyssetFixture f;
};

TEST_P(Counters, BillNumbersCountPerTypeAndBusinessDate) {
    const QString type = QStringLiteral("YKTD_CDFaKuanBillNo_KQ");
    EXPECT_EQ(core::GetBillSerialNo(type, QStringLiteral("2018-07-09")), 1);
    EXPECT_EQ(billNo(type + QStringLiteral("_2018-07-09"), QStringLiteral("2018-07-09")).toInt(),
              1);
    EXPECT_EQ(core::GetBillSerialNo(type, QStringLiteral("2018-07-09")), 2);
    // The next business date starts again at 1, in a row of its own.
    EXPECT_EQ(core::GetBillSerialNo(type, QStringLiteral("2018-07-10")), 1);
    EXPECT_EQ(core::GetBillSerialNo(type, QStringLiteral("2018-07-09")), 3);
    EXPECT_EQ(core::GetBillSerialNo(QStringLiteral("Other"), QStringLiteral("2018-07-09")), 1);
    EXPECT_EQ(rows(QStringLiteral("AutoSerialNo_BillNo")), 3);
    EXPECT_EQ(billNo(type + QStringLiteral("_2018-07-10"), QStringLiteral("2018-07-10")).toInt(),
              1);

    // An empty business date still counts, under a key ending in the underscore.
    EXPECT_EQ(core::GetBillSerialNo(type, QString()), 1);
    EXPECT_EQ(billNo(type + QStringLiteral("_"), QString()).toInt(), 1);

    EXPECT_TRUE(errorFiles().isEmpty());
    // The counter works on a connection of its own and leaves the main one alone.
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
}

TEST_P(Counters, AnEmptyBillTypeTouchesNothing) {
    breakMainConnection();
    EXPECT_EQ(core::GetBillSerialNo(QString(), QStringLiteral("2018-07-09")), 0);
    EXPECT_TRUE(errorFiles().isEmpty());
    EXPECT_EQ(rows(QStringLiteral("AutoSerialNo_BillNo")), 0);
}

TEST_P(Counters, AFailureBeforeTheTransactionRaises) {
    breakMainConnection();
    EXPECT_THROW(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")),
                 platform::EOleException);
    EXPECT_TRUE(errorFiles().isEmpty());
}

// A failure inside the transaction, of the update (existing counter) or of the insert
// (new counter): the counter stays, the result is 0, and exactly one line is added to
// today's error file after the lines already there.
TEST_P(Counters, AFailureInsideTheTransactionIsRolledBackAndNoted) {
    struct Case {
        const char* name;
        bool counterExists;
        const char* trigger;
        const char* noted; // part of the error line
    };
    const Case cases[] = {
        {"update", true,
         "CREATE TRIGGER fail_bill BEFORE UPDATE ON AutoSerialNo_BillNo BEGIN "
         "SELECT RAISE(ABORT, '计数失败'); END",
         "计数失败"},
        {"insert", false,
         "CREATE TRIGGER fail_bill AFTER INSERT ON AutoSerialNo_BillNo BEGIN "
         "SELECT RAISE(ABORT, '计数失败'); END",
         "计数失败"},
        // The stored key is not the text written (as a date rewritten by the database): the
        // read-back finds no row, which is no number 0 but a failure.
        {"read-back finds no row", false,
         "CREATE TRIGGER fail_bill AFTER INSERT ON AutoSerialNo_BillNo BEGIN "
         "UPDATE AutoSerialNo_BillNo SET ASN_SysDate = ASN_SysDate || ' ' "
         "WHERE rowid = NEW.rowid; END",
         "0 counter rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.db.exec(QStringLiteral("DELETE FROM AutoSerialNo_BillNo"));
        f.db.exec(QStringLiteral("DROP TRIGGER IF EXISTS fail_bill"));
        if (c.counterExists) {
            ASSERT_EQ(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")), 1);
        }
        // Lines already there, one of them without its line break at the end of the file.
        const QByteArray before = platform::ToGbk(QStringLiteral("旧的一行\r\nsecond line"));
        {
            QFile file(f.workDir.file(kErrorFile));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(before);
        }
        f.db.exec(QString::fromUtf8(c.trigger));

        EXPECT_EQ(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")), 0);

        if (c.counterExists) {
            EXPECT_EQ(billNo(QStringLiteral("T_2018-07-09"), QStringLiteral("2018-07-09")).toInt(),
                      1);
        } else {
            EXPECT_EQ(rows(QStringLiteral("AutoSerialNo_BillNo")), 0);
        }
        EXPECT_EQ(errorFiles(), QStringList{kErrorFile});
        QFile file(f.workDir.file(kErrorFile));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QByteArray expectedStart =
            before + "\r\n" +
            platform::ToGbk(QStringLiteral("2018-07-09 08:05:03\tGetIdentityID Error:"));
        EXPECT_TRUE(bytes.startsWith(expectedStart)) << bytes.toStdString();
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        EXPECT_EQ(bytes.count("\r\n"), 3);
        EXPECT_EQ(bytes.count('\n'), 3);
        EXPECT_TRUE(platform::FromGbk(bytes).contains(QString::fromUtf8(c.noted)))
            << platform::FromGbk(bytes).toStdString();
        EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
    }
    // Once the fault is gone the counter goes on from where it stood.
    f.db.exec(QStringLiteral("DROP TRIGGER fail_bill"));
    EXPECT_EQ(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")), 1);
}

// A number read inside a transaction whose commit fails was never handed out.
TEST(BillSerialNoCommit, AFailedCommitGivesZeroAndNoNumber) {
    FixedPcClock clock;
    SyssetFixture f;
    platform::DbSettings settings = platform::GetDbSettings();
    settings.sqliteBusyTimeoutMs = 100;
    platform::SetDbSettings(settings);
    f.sysset->acDaZuz->Close();
    f.db.useRollbackJournal(); // where a reader's lock holds a commit back
    f.sysset->acDaZuz->Open();

    // Another reader holds its read lock, so the commit cannot write the file.
    auto reader = f.db.newConnection();
    reader->Open();
    reader->Execute(QStringLiteral("BEGIN"));
    {
        platform::TADOQuery read;
        read.SetConnection(reader.get());
        read.SQL().Add(QStringLiteral("select count(*) from AutoSerialNo_BillNo"));
        read.Open();
    }
    EXPECT_EQ(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")), 0);
    reader->Execute(QStringLiteral("COMMIT"));

    EXPECT_EQ(f.db.scalar(QStringLiteral("select count(*) from AutoSerialNo_BillNo")).toInt(), 0);
    QFile file(f.workDir.file(kErrorFile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\r\n"), 1);
    EXPECT_EQ(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")), 1);
}

TEST_P(Counters, NamedCountersStartAtOneAndCountUp) {
    EXPECT_EQ(core::GetAutoSerialNo(QStringLiteral("YKTD_GroupID")), 1);
    EXPECT_EQ(autoNo(QStringLiteral("YKTD_GroupID")).toInt(), 1);
    EXPECT_EQ(core::GetAutoSerialNo(QStringLiteral("YKTD_GroupID")), 2);
    EXPECT_EQ(core::GetAutoSerialNo(QStringLiteral("2018-07-09_KouKuan_02")), 1);
    EXPECT_EQ(core::GetAutoSerialNo(QStringLiteral("YKTD_GroupID")), 3);
    // A key with a quote is a key like any other, never part of the statement.
    EXPECT_EQ(core::GetAutoSerialNo(QStringLiteral("it's")), 1);
    EXPECT_EQ(core::GetAutoSerialNo(QStringLiteral("it's")), 2);
    EXPECT_EQ(rows(QStringLiteral("AutoSerialNo")), 3);
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
}

TEST_P(Counters, AnEmptyKeyRunsNoQuery) {
    breakMainConnection();
    EXPECT_EQ(core::GetAutoSerialNo(QString()), 0);
}

TEST_P(Counters, NamedCounterFailuresRaiseAndLeaveNoTransaction) {
    ASSERT_EQ(core::GetAutoSerialNo(QStringLiteral("K")), 1);
    f.db.exec(QStringLiteral("CREATE TRIGGER fail_auto AFTER UPDATE ON AutoSerialNo BEGIN "
                             "SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(core::GetAutoSerialNo(QStringLiteral("K")), platform::EOleException);
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
    f.db.exec(QStringLiteral("DROP TRIGGER fail_auto"));
    EXPECT_EQ(core::GetAutoSerialNo(QStringLiteral("K")), 2);

    f.db.exec(QStringLiteral("DROP TABLE AutoSerialNo"));
    EXPECT_THROW(core::GetAutoSerialNo(QStringLiteral("K")), platform::EOleException);
    EXPECT_FALSE(f.sysset->acDaZuz->InTransaction());
    EXPECT_TRUE(errorFiles().isEmpty());
}

// Two other stations and this one draw from one counter at the same time: every number is
// handed out once, and none is skipped.
TEST_P(Counters, ConcurrentStationsDrawDistinctNumbersWithoutGaps) {
    const int perProcess = 150;
    const QString key = QStringLiteral("GGD_TaiPiao_FolioID");
    const QString backend =
        GetParam() == DbBackend::OdbcSqlite ? QStringLiteral("odbc") : QStringLiteral("sqlite");
    std::vector<std::unique_ptr<QProcess>> probes;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(COUNTER_PROBE), {f.db.folder(), QStringLiteral("DAZuz"), backend,
                                                 key, QString::number(perProcess)});
        ASSERT_TRUE(p->waitForStarted(10000));
        probes.push_back(std::move(p));
    }
    for (auto& p : probes) {
        while (!p->canReadLine())
            ASSERT_TRUE(p->waitForReadyRead(30000)) << p->readAllStandardError().toStdString();
        ASSERT_EQ(p->readLine().trimmed(), QByteArray("ready"));
    }
    for (auto& p : probes) {
        p->write("go\n");
        ASSERT_TRUE(p->waitForBytesWritten(10000));
    }

    QList<int> all;
    int last = 0;
    for (int i = 0; i < perProcess; ++i) {
        const int n = core::GetAutoSerialNo(key);
        EXPECT_GT(n, last);
        last = n;
        all.append(n);
        QThread::usleep(1000);
    }
    for (auto& p : probes) {
        ASSERT_TRUE(p->waitForFinished(120000));
        ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        int previous = 0;
        for (const QByteArray& line : p->readAllStandardOutput().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const int n = line.trimmed().toInt();
            EXPECT_GT(n, previous);
            previous = n;
            all.append(n);
        }
    }
    ASSERT_EQ(all.size(), 3 * perProcess);
    const QSet<int> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), all.size());
    for (int n = 1; n <= 3 * perProcess; ++n)
        EXPECT_TRUE(distinct.contains(n)) << n;
    EXPECT_EQ(autoNo(key).toInt(), 3 * perProcess);
}

// Three other stations draw bill numbers on the same business dates at the same moment,
// a new key (all of them may try to create it) or one that exists: each number of a key is
// handed out once, and each key has one counter row.
TEST_P(Counters, ConcurrentStationsDrawDistinctBillNumbers) {
    struct Case {
        const char* name;
        int existing; // 0: the keys are new; else each key's counter stands there already
    };
    const Case cases[] = {{"new keys", 0}, {"existing keys", 5}};
    const QString type = QStringLiteral("YKTD_CDFaKuanBillNo_KQ");
    const int stations = 3;
    const int perDate = 4;
    QStringList dates;
    for (int day = 1; day <= 12; ++day)
        dates.append(QStringLiteral("2018-08-%1").arg(day, 2, 10, QLatin1Char('0')));
    const QString backend =
        GetParam() == DbBackend::OdbcSqlite ? QStringLiteral("odbc") : QStringLiteral("sqlite");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.db.exec(QStringLiteral("DELETE FROM AutoSerialNo_BillNo"));
        for (const QString& date : dates) {
            if (c.existing > 0)
                f.db.insert(QStringLiteral("AutoSerialNo_BillNo"),
                            {{QStringLiteral("ASN_TYPE"), type + QLatin1Char('_') + date},
                             {QStringLiteral("ASN_SysDate"), date},
                             {QStringLiteral("ASN_NO"), c.existing}});
        }

        std::vector<std::unique_ptr<QProcess>> probes;
        for (int i = 0; i < stations; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral(COUNTER_PROBE),
                     QStringList{f.db.folder(), QStringLiteral("DAZuz"), backend, type,
                                 QString::number(perDate)} +
                         dates);
            ASSERT_TRUE(p->waitForStarted(10000));
            probes.push_back(std::move(p));
        }
        for (auto& p : probes) {
            while (!p->canReadLine())
                ASSERT_TRUE(p->waitForReadyRead(30000)) << p->readAllStandardError().toStdString();
            ASSERT_EQ(p->readLine().trimmed(), QByteArray("ready"));
        }
        for (auto& p : probes) {
            p->write("go\n");
            ASSERT_TRUE(p->waitForBytesWritten(10000));
        }

        QHash<QString, QList<int>> drawn;
        for (auto& p : probes) {
            ASSERT_TRUE(p->waitForFinished(120000));
            ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
            for (const QByteArray& line : p->readAllStandardOutput().split('\n')) {
                const QList<QByteArray> parts = line.trimmed().split(' ');
                if (parts.size() == 2)
                    drawn[QString::fromLatin1(parts[0])].append(parts[1].toInt());
            }
        }
        EXPECT_TRUE(errorFiles().isEmpty()) << errorFiles().join(u',').toStdString();
        ASSERT_EQ(drawn.size(), dates.size());
        for (const QString& date : dates) {
            SCOPED_TRACE(date.toStdString());
            const QList<int>& numbers = drawn[date];
            ASSERT_EQ(numbers.size(), stations * perDate);
            const QSet<int> distinct(numbers.begin(), numbers.end());
            EXPECT_EQ(distinct.size(), numbers.size());
            for (int n = c.existing + 1; n <= c.existing + stations * perDate; ++n)
                EXPECT_TRUE(distinct.contains(n)) << n;
            EXPECT_EQ(f.db.scalar(QStringLiteral("select count(*) from AutoSerialNo_BillNo "
                                                 "where ASN_TYPE=%1")
                                      .arg(platform::QuotedStr(type + QLatin1Char('_') + date)))
                          .toInt(),
                      1);
            EXPECT_EQ(billNo(type + QLatin1Char('_') + date, date).toInt(),
                      c.existing + stations * perDate);
        }
    }
}

// The key is unique in the schema too: a second counter row of a key cannot be written.
TEST_P(Counters, ABillNumberKeyHasOneRow) {
    ASSERT_EQ(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")), 1);
    EXPECT_THROW(f.db.insert(QStringLiteral("AutoSerialNo_BillNo"),
                             {{QStringLiteral("ASN_TYPE"), QStringLiteral("T_2018-07-09")},
                              {QStringLiteral("ASN_SysDate"), QStringLiteral("2018-07-09")},
                              {QStringLiteral("ASN_NO"), 7}}),
                 platform::Exception);
    EXPECT_EQ(core::GetBillSerialNo(QStringLiteral("T"), QStringLiteral("2018-07-09")), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, Counters,
                         ::testing::Values(DbBackend::Sqlite, DbBackend::OdbcSqlite),
                         [](const auto& info) {
                             return info.param == DbBackend::Sqlite ? std::string("Sqlite")
                                                                    : std::string("OdbcSqlite");
                         });

} // namespace
