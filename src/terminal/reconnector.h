#pragma once
// Bringing a database connection that went down back up, with back-off, without holding
// the window's thread.

#include "terminal/backoff.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>

class QThread;

namespace platform {
class TADOConnection;
}

namespace terminal {

// Brings a database connection that was found down back up without holding the window: a
// login can take seconds (an ODBC login time-out), so it is tried with back-off on a
// connection of its own on a thread of its own, and the connection itself is opened (on
// the window's thread) only once that login worked.
class TReconnector : public QObject {
public:
    TReconnector(std::function<platform::TADOConnection*()> connection, QObject* owner);
    ~TReconnector() override; // waits for a login that runs

    // Found down: a try is scheduled unless one is due or runs.
    void Lost();
    // Found up again (someone else opened it): the tries stop.
    void Found();
    bool Down() const { return down_; }
    // Raised when the connection is open again after Lost.
    std::function<void()> OnRestored;
    TBackOff backOff{1000, 60000};

private:
    void startProbe();
    void probeDone(bool ok);

    std::function<platform::TADOConnection*()> connection_;
    QTimer timer_;
    QThread* probe_ = nullptr;
    bool down_ = false;
};

} // namespace terminal
