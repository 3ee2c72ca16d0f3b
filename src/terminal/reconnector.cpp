/*
 * Brings a lost database connection back without blocking the window's thread. Lost starts a
 * single-shot back-off timer, and each timeout runs a test login on a separate connection with the
 * same connection string, on a thread of its own. The result comes back on the main thread in
 * probeDone, which opens the real connection and calls Found. probe_ is non-null while a test
 * login runs, so Lost schedules nothing more until then.
 */
#include "terminal/reconnector.h"

#include "platform/db/db.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <exception>

namespace terminal {

TReconnector::TReconnector(std::function<platform::TADOConnection*()> connection, QObject* owner)
    : QObject(owner), connection_(std::move(connection)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { startProbe(); });
}

TReconnector::~TReconnector() {
    if (probe_) {
        // Deleting a QThread that is still running is an error, so the destructor waits for the
        // login to end.
        probe_->wait();
        delete probe_;
    }
}

void TReconnector::Lost() {
    if (!down_) {
        down_ = true;
        // Tries reset only on the first loss, so repeated Lost calls keep the growing delay.
        backOff.tries = 0;
    }
    if (!timer_.isActive() && !probe_)
        timer_.start(backOff.next());
}

void TReconnector::Found() {
    if (!down_)
        return;
    down_ = false;
    timer_.stop();
    backOff.tries = 0;
    if (OnRestored)
        OnRestored();
}

void TReconnector::startProbe() {
    const QString connectionString = connection_()->ConnectionString();
    // A result queued after this object is gone finds self null and is dropped.
    QPointer<TReconnector> self(this);
    probe_ = QThread::create([connectionString, self] {
        bool ok = false;
        try {
            platform::TADOConnection probe;
            probe.SetConnectionString(connectionString);
            probe.SetConnected(true);
            probe.Close();
            ok = true;
        } catch (const std::exception&) {
        }
        // Queued to the application object, so probeDone runs on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ok] {
                if (self)
                    self->probeDone(ok);
            },
            Qt::QueuedConnection);
    });
    probe_->start();
}

void TReconnector::probeDone(bool ok) {
    if (probe_) {
        probe_->wait();
        delete probe_;
        probe_ = nullptr;
    }
    if (!down_)
        return; // found up meanwhile
    platform::TADOConnection* connection = connection_();
    if (ok && !connection->Connected()) {
        try {
            connection->SetConnected(true);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        timer_.start(backOff.next());
        return;
    }
    Found();
}

} // namespace terminal
