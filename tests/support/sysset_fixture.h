#pragma once
// The data module on a fresh test database: `Sysset` exists, `acDaZuz` is connected to the
// database and `core::Sysset` points at it while the fixture lives.

#include "core/sysset.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

#include <memory>

namespace testsupport {

class SyssetFixture {
public:
    explicit SyssetFixture(DbBackend backend = DbBackend::Sqlite) : db(backend) {
        sysset = std::make_unique<core::TSysset>();
        core::Sysset = sysset.get();
        sysset->acDaZuz->SetConnectionString(db.connectionString());
        sysset->acDaZuz->SetConnected(true);
    }
    ~SyssetFixture() {
        sysset.reset();
        core::Sysset = nullptr;
    }

    ScopedWorkDir workDir;
    RecordingMessageBox boxes;
    TestDatabase db;
    std::unique_ptr<core::TSysset> sysset;
};

} // namespace testsupport
