#pragma once
// The journal of attendance records fetched from the devices: a small SQLite file that holds
// every record from before its device is cleared until its clock-in has finished, so that a
// crash or an error in between loses none. Used by the device log thread only.
// It talks to SQLite directly, not through the station's database layer: the layer opens the
// configured database (SQL Server, or DAZuz.db in WAL), while this file is the device
// thread's own and must take records whatever that database is and while it is down, synced
// at every commit (a rollback journal, synchronous=FULL).

#include "platform/datetime.h"

#include <QList>
#include <QString>

#include <vector>

struct sqlite3;

namespace terminal {

class TKQJournal {
public:
    struct Record {
        QString EnrollNo;
        QString LogTime; // "yyyy-MM-dd hh:mm:ss"
    };
    struct Rejected {
        QString EnrollNo;
        QString LogTime; // the device's fields as they came
        QString Error;
    };
    struct Entry {
        qint64 Id = 0;
        QString DeviceIP;
        QString EnrollNo;
        QString LogTime;
    };

    // Opens the file, creating it when missing; ":memory:" keeps the journal in memory.
    // Raises platform::Exception when the file cannot be used.
    explicit TKQJournal(const QString& file);
    ~TKQJournal();
    TKQJournal(const TKQJournal&) = delete;
    TKQJournal& operator=(const TKQJournal&) = delete;

    QString FileName() const { return file_; }

    // Stores one device's fetched records in one transaction: the valid ones to be clocked
    // in, the rejected ones kept as failed. A record already journaled (same device, enroll
    // number and time, in whatever state) is left out, since a device whose clear did not
    // happen delivers it again. Returns the number of new records to be clocked in. Raises
    // platform::Exception; then nothing is stored.
    int Add(const QString& deviceIP, const QList<Record>& records,
            const QList<Rejected>& rejected = {});
    // Records waiting for their clock-in, in punch-time order (records of one time in the
    // order they were fetched): an entrance delivered after the exit goes first.
    std::vector<Entry> Pending();
    // The clock-in finished: the record is done (kept to recognise a repeat while its device
    // may still deliver it).
    void Done(qint64 id);
    // Several records done, in one transaction.
    void Done(const QList<qint64>& ids);
    // The clock-in failed for good: kept with the error text for inspection.
    void Failed(qint64 id, const QString& error);

    // The device's records were cleared on it: none of its journaled records can come
    // again, so its done records may be pruned once they are old.
    void Cleared(const QString& deviceIP);
    // Takes over every record of another journal (a journal in memory, kept while this
    // file could not be used), in its state; records this journal holds already stay.
    void TakeOver(TKQJournal& other);

    int PendingCount();
    int FailedCount();
    int DoneCount();

    // Days that done records of a cleared device are kept.
    static constexpr int kKeepDoneDays = 30;

private:
    void exec(const char* sql);
    void addClearedColumn();
    void prune(); // done records of cleared devices older than kKeepDoneDays
    [[noreturn]] void fail(const QString& what);

    QString file_;
    sqlite3* db_ = nullptr;
};

// "yyyy-MM-dd hh:mm:ss" of a record's fields, zero-padded, valid or not.
QString JournalTimeText(int year, int month, int day, int hour, int minute, int second);
// The time of a journal text; false for text that is no valid date and time.
bool JournalTimeValue(const QString& text, platform::TDateTime& value);

} // namespace terminal
