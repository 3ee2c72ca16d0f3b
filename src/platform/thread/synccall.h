#pragma once
// Synchronised calls: a worker thread runs a function on the thread of a context object
// (the main thread) and waits for it; an error raised there is raised again in the worker.
// Cancel releases every waiting worker, so the main thread can stop a worker that is
// waiting for it without a deadlock, and nothing queued runs once cancelled.

#include "platform/errors.h"

#include <QObject>

#include <functional>
#include <memory>

namespace platform {

// Raised in the worker when its call was refused or dropped because the caller is
// stopping. Not a platform::Exception: handlers of station errors must let it pass.
class EThreadStopped : public std::runtime_error {
public:
    EThreadStopped() : std::runtime_error("thread stopped") {}
};

class TSynchronizer {
public:
    // context lives on the thread that runs the calls and outlives every call.
    explicit TSynchronizer(QObject* context);
    ~TSynchronizer();
    TSynchronizer(const TSynchronizer&) = delete;
    TSynchronizer& operator=(const TSynchronizer&) = delete;

    // Runs fn on the context's thread while the calling thread waits. Called on that
    // thread itself, runs fn at once. Raises what fn raised, or EThreadStopped when
    // cancelled before fn ran or while waiting.
    void Call(const std::function<void()>& fn);

    // From now on no call starts and every waiting caller gets EThreadStopped.
    void Cancel();
    bool Cancelled() const;

    // Runs fn under the lock that Cancel takes, unless cancelled: once Cancel has
    // returned, no such fn runs any more. Returns whether fn ran.
    bool RunUnlessCancelled(const std::function<void()>& fn);

private:
    struct State;
    QObject* context_;
    std::shared_ptr<State> state_;
};

} // namespace platform
