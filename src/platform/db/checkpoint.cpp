#include "platform/db/checkpoint.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace platform::dbdetail {

struct IdleCheckpoint::State : std::enable_shared_from_this<State> {
    std::mutex mutex;
    sqlite3* db = nullptr;
    QMetaObject::Connection waiting; // to the loop's aboutToBlock while a copy is asked for

    // PASSIVE: never waits for readers or writers of other stations; what it cannot copy
    // now, a later one does.
    void checkpoint() {
        if (db)
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
};

int IdleCheckpoint::onCommit(void* user, sqlite3*, const char*, int frames) {
    auto* state = static_cast<State*>(user);
    if (frames < IdleCheckpoint::kIdleFrames)
        return SQLITE_OK;
    std::lock_guard lock(state->mutex);
    QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (frames >= IdleCheckpoint::kInlineFrames || !loop) {
        state->checkpoint();
        return SQLITE_OK;
    }
    if (state->waiting)
        return SQLITE_OK;
    std::weak_ptr<State> weak = state->weak_from_this();
    state->waiting = QObject::connect(
        loop, &QAbstractEventDispatcher::aboutToBlock, loop,
        [weak] {
            const std::shared_ptr<State> s = weak.lock();
            if (!s)
                return;
            std::lock_guard lock(s->mutex);
            QObject::disconnect(std::exchange(s->waiting, {}));
            s->checkpoint();
        },
        Qt::DirectConnection);
    return SQLITE_OK;
}

IdleCheckpoint::IdleCheckpoint(sqlite3* db) : state_(std::make_shared<State>()) {
    state_->db = db;
    sqlite3_wal_hook(db, &onCommit, state_.get()); // taken back in the destructor
}

IdleCheckpoint::~IdleCheckpoint() {
    std::lock_guard lock(state_->mutex);
    if (state_->db)
        sqlite3_wal_hook(state_->db, nullptr, nullptr);
    QObject::disconnect(std::exchange(state_->waiting, {}));
    state_->db = nullptr;
}

} // namespace platform::dbdetail
