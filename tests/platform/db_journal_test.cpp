// The journal follows the file system of the database file: the write-ahead log with
// full syncs on a local disk, the rollback journal on a network share.

#include "support/test_database.h"

#include "platform/db/db.h"
#include "platform/db/journal.h"

#include <gtest/gtest.h>

using namespace platform;
using testsupport::TestDatabase;

namespace {

QString Pragma(TADOConnection& c, const QString& name) {
    TADOQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(QStringLiteral("PRAGMA ") + name);
    q.Open();
    return q.Fields(0).AsString().toLower();
}

TEST(DbJournal, ALocalFileIsWrittenThroughTheLogWithFullSyncs) {
    TestDatabase db;
    ASSERT_FALSE(dbdetail::OnNetworkFileSystem(db.file()));
    auto second = db.newConnection();
    second->Open();
    for (TADOConnection* c : {&db.connection(), second.get()}) {
        EXPECT_EQ(Pragma(*c, QStringLiteral("journal_mode")), QStringLiteral("wal"));
        EXPECT_EQ(Pragma(*c, QStringLiteral("synchronous")), QStringLiteral("2")); // FULL
    }
}

TEST(DbJournal, NetworkFileSystemsAreToldByTheirType) {
    struct Case {
        unsigned long type;
        bool network;
    };
    const Case cases[] = {
        {0x6969, true},      // NFS
        {0xFF534D42, true},  // CIFS
        {0xFE534D42, true},  // SMB2
        {0x517B, true},      // SMB
        {0x65735546, true},  // FUSE
        {0x01021997, true},  // 9P
        {0xEF53, false},     // ext2/3/4
        {0x58465342, false}, // XFS
        {0x9123683E, false}, // Btrfs
        {0x01021994, false}, // tmpfs
        {0x794C7630, false}, // overlayfs
    };
    for (const Case& c : cases)
        EXPECT_EQ(dbdetail::IsNetworkFileSystemType(c.type), c.network) << std::hex << c.type;
}

} // namespace
