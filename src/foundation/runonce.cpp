/*
 * Works out whether this process is the first instance and, if it is not, brings the first one
 * forward. All functions share one static Guard. OpenRunOnceMapping takes a non-blocking flock on
 * the lock file and records First, Later or Inactive. A first instance listens on the local socket
 * once the application object exists on the main thread; a later one connects and sends one
 * request line, and the first restores its windows, calls the observer and answers with one line.
 * CloseRunOnceMapping, also run as a Qt post routine, stops the server and releases the lock.
 */
#include "foundation/runonce.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

// A later instance waits this long, in all, for the first one to answer: like a blocking
// call to the first instance's window, but it never hangs.
constexpr int kAnswerWaitMs = 5000;
// The first instance drops a peer that stays connected without asking.
constexpr int kPeerLifeMs = 5000;
// Pause between rounds in askFirstInstance, each of which tries to connect and then to take the
// lock.
constexpr int kRetryPauseMs = 20;
// Both messages end in a newline, which canReadLine and the search for '\n' use to find their end.
const QByteArray kRequest = QByteArrayLiteral("restore\n");
const QByteArray kAnswer = QByteArrayLiteral("restored\n");

// Closed: not opened yet, or closed again; Inactive: setup failed, and stays so until closed;
// First: this process holds the lock; Later: another process holds it.
enum class State { Closed, Inactive, First, Later };

struct Guard {
    State state = State::Closed;
    QString name; // from SetRunOnceName
    QString lockPath;
    QString socketPath;
    // Kept open while this process is first, since the flock lasts as long as the descriptor.
    int lockFd = -1;
    QLocalServer* server = nullptr;
    // Whether CloseRunOnceMapping is registered with qAddPostRoutine, so it is added once and
    // removed on close.
    bool postRoutine = false;
    std::function<void()> observer;
};

Guard& guard() {
    static Guard g;
    return g;
}

// SetRunOnceName wins over the environment variable, which wins over the built-in name; an empty
// value counts as unset.
QString guardName() {
    const Guard& g = guard();
    if (!g.name.isEmpty())
        return g.name;
    const QString fromEnv = qEnvironmentVariable(kRunOnceNameVariable);
    return fromEnv.isEmpty() ? kRunOnceName : fromEnv;
}

QString basePath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!dir.isEmpty())
        return dir + QLatin1Char('/') + guardName();
    // A shared folder: the user id keeps users apart, as their sessions are.
    return QDir::tempPath() + QLatin1Char('/') + guardName() + QLatin1Char('-') +
           QString::number(::getuid());
}

enum class LockResult { Acquired, Busy, Failed };

// Up to 8 attempts. EINTR, or a lock on a file that was replaced meanwhile, starts again.
// EWOULDBLOCK, meaning another process holds the lock, gives Busy. An open failure, another error
// or 8 used-up attempts give Failed. O_NOFOLLOW refuses a link at the path.
LockResult tryLock(const QString& path, int& fdOut) {
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return LockResult::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EINTR)
                continue;
            return err == EWOULDBLOCK ? LockResult::Busy : LockResult::Failed;
        }
        // The previous holder removes the file when it closes, possibly after we opened
        // it: a lock on a removed file decides nothing, so start again with the path.
        struct stat held {};
        struct stat now {};
        // Same device and inode means the path still names the locked file.
        if (::fstat(fd, &held) == 0 && ::stat(native.constData(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            fdOut = fd;
            return LockResult::Acquired;
        }
        ::close(fd);
    }
    return LockResult::Failed;
}

void servePeer(QLocalSocket* peer) {
    // The peer goes when it disconnects or, at the latest, when the timer fires; the timer uses
    // the peer as its context, so it does not fire for a peer already deleted.
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(kPeerLifeMs, peer, [peer] {
        peer->abort();
        peer->deleteLater();
    });
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
        while (peer->canReadLine()) {
            // Each complete line is read; any line but the request is skipped without an answer.
            if (peer->readLine() != kRequest)
                continue;
            RestoreApplicationWindows();
            if (guard().observer)
                guard().observer();
            peer->write(kAnswer);
            peer->flush();
        }
        if (peer->bytesAvailable() > 256)
            peer->abort(); // not one of ours
    });
}

void startListening() {
    Guard& g = guard();
    QCoreApplication* app = QCoreApplication::instance();
    // Nothing happens without an application object, off the main thread, or when already
    // listening. AppAlreadyRunning calls this again, so a first instance decided before the
    // application existed starts listening on a later call.
    if (g.server || !app || QThread::currentThread() != app->thread())
        return;
    // We hold the lock, so whatever socket is there was left by an instance that died.
    QLocalServer::removeServer(g.socketPath);
    auto* server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(g.socketPath)) {
        // Still the first instance; it just cannot be brought forward by later ones.
        qWarning("single-instance guard: cannot listen on %s: %s", qPrintable(g.socketPath),
                 qPrintable(server->errorString()));
        delete server;
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* peer = server->nextPendingConnection())
            servePeer(peer);
    });
    g.server = server;
    if (!g.postRoutine) {
        qAddPostRoutine(CloseRunOnceMapping);
        g.postRoutine = true;
    }
}

// Used when a later instance finds the lock free: it takes over as the first and listens.
void becomeFirst(int fd) {
    Guard& g = guard();
    g.lockFd = fd;
    g.state = State::First;
    startListening();
}

// One deadline covers writing and reading: the request is written out completely, then data is
// read until a newline arrives; true only when the reply begins with the answer line.
bool askForRestore(QLocalSocket& socket, const QDeadlineTimer& deadline) {
    socket.write(kRequest);
    socket.flush();
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
        reply += socket.readAll();
    }
    return reply.startsWith(kAnswer);
}

// A later instance: find the first one, which may still be starting to listen, or may
// have ended meanwhile, in which case this one becomes the first.
bool askFirstInstance() {
    Guard& g = guard();
    // These five seconds cover every connection attempt, lock attempt and exchange together.
    const QDeadlineTimer deadline(kAnswerWaitMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(g.socketPath);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            if (!askForRestore(socket, deadline))
                qWarning("single-instance guard: the running instance did not answer");
            // Once connected, this instance counts as a later one, whether or not the answer came.
            return true;
        }
        // No connection: the first instance may not be listening yet, or may have ended; the lock
        // tells which.
        int fd = -1;
        switch (tryLock(g.lockPath, fd)) {
        case LockResult::Acquired:
            becomeFirst(fd);
            return false;
        case LockResult::Failed:
            g.state = State::Inactive;
            return false;
        case LockResult::Busy:
            break;
        }
        QThread::msleep(kRetryPauseMs);
    }
    qWarning("single-instance guard: the running instance cannot be reached");
    // True even without an answer, so this process still does not start.
    return true;
}

} // namespace

void SetRunOnceName(const QString& name) {
    guard().name = name;
}

QString RunOnceLockPath() {
    return basePath() + QStringLiteral(".lock");
}

QString RunOnceSocketPath() {
    return basePath() + QStringLiteral(".sock");
}

bool OpenRunOnceMapping() {
    Guard& g = guard();
    // Acts only when Closed; later calls return the state recorded then, so an Inactive guard is
    // not tried again before CloseRunOnceMapping.
    if (g.state == State::Closed) {
        g.lockPath = RunOnceLockPath();
        g.socketPath = RunOnceSocketPath();
        int fd = -1;
        switch (tryLock(g.lockPath, fd)) {
        case LockResult::Acquired:
            g.lockFd = fd;
            g.state = State::First;
            break;
        case LockResult::Busy:
            g.state = State::Later;
            break;
        case LockResult::Failed:
            qWarning("single-instance guard: cannot lock %s: %s", qPrintable(g.lockPath),
                     strerror(errno));
            g.state = State::Inactive;
            break;
        }
    }
    return g.state == State::First || g.state == State::Later;
}

void CloseRunOnceMapping() {
    Guard& g = guard();
    // Order: the server first, then the lock file unlinked while still held, then its descriptor
    // closed, which drops the lock.
    if (g.server) {
        g.server->close(); // removes the socket file
        delete g.server;
        g.server = nullptr;
    }
    if (g.lockFd >= 0) {
        // Removed while still locked; a starter that opened the old file notices.
        ::unlink(QFile::encodeName(g.lockPath).constData());
        ::close(g.lockFd);
        g.lockFd = -1;
    }
    if (g.postRoutine) {
        // Removed so that a close called by hand does not run again when the application object
        // goes.
        qRemovePostRoutine(CloseRunOnceMapping);
        g.postRoutine = false;
    }
    g.state = State::Closed;
}

bool AppAlreadyRunning() {
    Guard& g = guard();
    if (g.state == State::Closed)
        OpenRunOnceMapping();
    // Called repeatedly, a first instance returns false each time, and a later one asks the first
    // each time.
    switch (g.state) {
    case State::First:
        startListening();
        return false;
    case State::Later:
        return askFirstInstance();
    case State::Closed:
    case State::Inactive:
        break;
    }
    return false;
}

void RestoreApplicationWindows() {
    // There are no widgets to restore without a widget application.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QWidget* const modal = QApplication::activeModalWidget();
    QWidget* const active = QApplication::activeWindow();
    QList<QWidget*> restored;
    QWidget* firstMain = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (!w->isWindow() || type == Qt::Popup || type == Qt::ToolTip ||
            type == Qt::SplashScreen || type == Qt::Desktop)
            continue;
        // Windows hidden on purpose stay hidden; a minimised one may count as hidden.
        if (!w->isVisible() && !w->isMinimized())
            continue;
        // Only the minimised flag is cleared, so a maximised window comes back maximised.
        if (w->isMinimized())
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        restored.append(w);
        if (!firstMain && !qobject_cast<QDialog*>(w))
            firstMain = w;
    }
    QWidget* front = nullptr;
    // Front choice, in order: an enabled visible modal widget, the window that was active, the
    // first restored window that is not a dialog, then the first restored one.
    if (modal && modal->isVisible() && modal->isEnabled())
        front = modal;
    else if (active && restored.contains(active))
        front = active;
    else if (firstMain)
        front = firstMain;
    else if (!restored.isEmpty())
        front = restored.first();
    if (front) {
        front->raise();
        front->activateWindow();
    }
}

void SetRunOnceRestoreObserver(std::function<void()> observer) {
    // An empty function means no observer; it runs in the first instance after the restore and
    // before the answer is sent.
    guard().observer = std::move(observer);
}

} // namespace foundation
