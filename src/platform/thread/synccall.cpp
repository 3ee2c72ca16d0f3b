/*
 * Lets a worker thread run a function on a context object's thread and block until it has
 * finished. The mutex, condition and cancelled flag live in a State shared through shared_ptr by
 * the synchronizer and every queued Runner. A Runner left in Qt's queue therefore still points
 * into live memory after the synchronizer is gone. Call queues a Runner and waits until the Runner
 * marks its Pending done or Cancel sets the flag. Because the Runner's destructor also finishes, a
 * call dropped without running still wakes its waiter.
 */
#include "platform/thread/synccall.h"

#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>

namespace platform {

struct TSynchronizer::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
};

namespace {

// done is set once, under the mutex, by whichever finish comes first; ran tells execution apart
// from a drop.
struct Pending {
    bool done = false;
    bool ran = false;
    std::exception_ptr error;
};

// Travels with the queued call. Dropped unrun (its context deleted, or cancelled), its
// destructor still releases the waiting caller.
class Runner {
public:
    // The references point into the State that keep_ holds alive.
    Runner(std::shared_ptr<void> keep, std::mutex& mutex, std::condition_variable& changed,
           const bool& cancelled, std::shared_ptr<Pending> pending, std::function<void()> fn)
        : keep_(std::move(keep)), mutex_(mutex), changed_(changed), cancelled_(cancelled),
          pending_(std::move(pending)), fn_(std::move(fn)) {}
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    ~Runner() { finish(false, nullptr); }

    // The flags are checked under the lock, but fn runs outside it, so fn may itself call Cancel
    // or Cancelled without deadlocking.
    void run() {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || pending_->done)
                return;
        }
        std::exception_ptr error;
        try {
            fn_();
        } catch (...) {
            error = std::current_exception();
        }
        finish(true, error);
    }

private:
    // After run has finished, the destructor's finish(false) finds done set and changes nothing.
    void finish(bool ran, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (pending_->done)
            return;
        pending_->done = true;
        pending_->ran = ran;
        pending_->error = std::move(error);
        changed_.notify_all();
    }

    std::shared_ptr<void> keep_; // the state the references below point into
    std::mutex& mutex_;
    std::condition_variable& changed_;
    const bool& cancelled_;
    std::shared_ptr<Pending> pending_;
    std::function<void()> fn_;
};

} // namespace

TSynchronizer::TSynchronizer(QObject* context)
    : context_(context), state_(std::make_shared<State>()) {}

TSynchronizer::~TSynchronizer() {
    Cancel();
}

void TSynchronizer::Call(const std::function<void()>& fn) {
    // Queueing here would deadlock, since the waiting thread is the one that must run the call.
    if (QThread::currentThread() == context_->thread()) {
        if (Cancelled())
            throw EThreadStopped();
        fn();
        return;
    }
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled)
            throw EThreadStopped();
    }
    auto runner = std::make_shared<Runner>(state_, state_->mutex, state_->changed,
                                           state_->cancelled, pending, fn);
    QMetaObject::invokeMethod(
        context_, [runner] { runner->run(); }, Qt::QueuedConnection);
    // Whether Qt runs the lambda or discards it, destroying it destroys the Runner, and that
    // finish wakes the wait below.
    runner.reset(); // the queued call holds the only reference now

    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return pending->done || state_->cancelled; });
    // If cancelled before done, or done without running, the call raises EThreadStopped. Otherwise
    // it rethrows fn's error or returns.
    if (!pending->done || !pending->ran)
        throw EThreadStopped();
    if (pending->error)
        std::rethrow_exception(pending->error);
}

void TSynchronizer::Cancel() {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.notify_all();
}

bool TSynchronizer::Cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

// fn runs while holding the non-recursive mutex, so it must not call Cancel, Cancelled or Call on
// this synchronizer.
bool TSynchronizer::RunUnlessCancelled(const std::function<void()>& fn) {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled)
        return false;
    fn();
    return true;
}

} // namespace platform
