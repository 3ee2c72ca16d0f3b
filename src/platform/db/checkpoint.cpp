#include "platform/db/checkpoint.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace platform::dbdetail {

struct IdleCheckpoint::State {
    // Recursive: the idle work may close the connection, and with it this, from inside.
    mutable std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    int copyAfterMs = 0;
    std::function<bool()> idle;
    bool pending = false; // commits of this connection not yet copied
    int frames = 0;       // pages in the log at the last commit
    bool copied = false;  // a copy ran since the connection opened
    QElapsedTimer sinceCopy;
    bool asked = false; // idle work asked for (a commit, a tick)
    QMetaObject::Connection waiting;
    QPointer<QTimer> tick;

    bool due() const {
        return pending && (frames >= kIdleFrames || !copied || sinceCopy.elapsed() >= copyAfterMs);
    }
    void copy() {
        if (!db)
            return;
        int log = -1;
        int done = -1;
        const int rc =
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
        copied = true;
        sinceCopy.restart();
        if (rc == SQLITE_OK && done >= log) {
            pending = false;
            frames = 0;
        }
    }
    void onIdle() {
        if (!asked || !db)
            return;
        asked = false;
        // A copy of its own: the work may close the connection, and clear idle with it.
        const std::function<bool()> work = idle;
        if (work && !work())
            asked = true; // busy elsewhere: again at the next tick
    }
};

int IdleCheckpoint::onCommit(void* user, sqlite3*, const char*, int frames) {
    auto* state = static_cast<State*>(user);
    std::lock_guard lock(state->mutex);
    state->pending = true;
    state->frames = frames;
    state->asked = true;
    if (frames >= kInlineFrames || (frames >= kIdleFrames && !state->tick))
        state->copy(); // no loop will ever wait to run it
    return SQLITE_OK;
}

IdleCheckpoint::IdleCheckpoint(sqlite3* db, int copyAfterMs, std::function<bool()> idle)
    : state_(std::make_shared<State>()) {
    state_->db = db;
    state_->copyAfterMs = copyAfterMs;
    state_->idle = std::move(idle);
    state_->sinceCopy.start();
    sqlite3_wal_hook(db, &onCommit, state_.get()); // taken back in the destructor
    QThread* thread = QThread::currentThread();
    QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(thread);
    if (!loop)
        return;
    std::weak_ptr<State> weak = state_;
    state_->waiting = QObject::connect(
        loop, &QAbstractEventDispatcher::aboutToBlock, loop,
        [weak] {
            if (const std::shared_ptr<State> s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                s->onIdle();
            }
        },
        Qt::DirectConnection);
    // The tick only wakes the loop; the work runs when it is about to wait again.
    auto* tick = new QTimer();
    tick->setInterval(kTickMs);
    QObject::connect(tick, &QTimer::timeout, [weak] {
        if (const std::shared_ptr<State> s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            s->asked = true;
        }
    });
    tick->start();
    state_->tick = tick;
}

IdleCheckpoint::~IdleCheckpoint() {
    std::lock_guard lock(state_->mutex);
    if (state_->db)
        sqlite3_wal_hook(state_->db, nullptr, nullptr);
    QObject::disconnect(std::exchange(state_->waiting, {}));
    state_->db = nullptr;
    state_->idle = nullptr;
    // The timer belongs to the opening thread, which may not be this one.
    if (QTimer* tick = state_->tick) {
        if (tick->thread() == QThread::currentThread())
            delete tick;
        else
            tick->deleteLater();
    }
}

bool IdleCheckpoint::Due() const {
    std::lock_guard lock(state_->mutex);
    return state_->due();
}

void IdleCheckpoint::Copy() {
    std::lock_guard lock(state_->mutex);
    state_->copy();
}

} // namespace platform::dbdetail
