/*
 * Limits repaints of top-level windows to one per frame by filtering UpdateRequest events for the
 * whole application. One PaintPacer, made on demand and owned by the QApplication, swallows an
 * UpdateRequest that comes too soon after the last paint, remembers the window and arms a
 * single-shot timer; when it fires, releaseHeld sends each remembered window one UpdateRequest.
 * WindowPaintsTogether counts nested scopes in the pacer, so paints also wait a frame from the
 * outermost scope's start, and the last scope's end releases held paints once a frame after the
 * last paint has passed. g_pacer is reset when the pacer is destroyed, and without a QApplication
 * the free functions do nothing.
 */
#include "platform/system/paint_pacing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace platform {
namespace {

class PaintPacer : public QObject {
public:
    explicit PaintPacer(QObject* parent) : QObject(parent) {
        release_.setSingleShot(true);
        release_.setTimerType(Qt::PreciseTimer);
        connect(&release_, &QTimer::timeout, this, [this] { releaseHeld(); });
    }

    // Zero or less sends held paints at once; untilAllowed then returns 0, so nothing is held
    // again.
    void setFrame(int ms) {
        frameMs_ = ms;
        if (ms <= 0)
            releaseHeld();
    }
    int held() const { return static_cast<int>(held_.size()); }

    void beginTogether() {
        // Only the outermost scope starts the clock.
        if (together_++ == 0)
            togetherSince_.start();
    }
    void endTogether() {
        // An end without a begin is ignored; only the outermost end acts, and only when a paint is
        // held.
        if (together_ == 0 || --together_ > 0 || held_.isEmpty())
            return;
        const qint64 wait = untilAllowed();
        if (wait <= 0)
            releaseHeld();
        else
            release_.start(static_cast<int>(wait));
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // releasing_ lets the pacer's own resent events through; child widgets are never held.
        if (event->type() != QEvent::UpdateRequest || !receiver->isWidgetType() || releasing_)
            return false;
        auto* window = static_cast<QWidget*>(receiver);
        if (!window->isWindow())
            return false;
        const qint64 wait = untilAllowed();
        if (wait <= 0) {
            // A paint let through starts the next frame.
            lastPaint_.start();
            return false;
        }
        // Held: the window asks for no further paint until this one is done (it marks
        // itself as waiting), so everything changed meanwhile goes into the release.
        if (!held_.contains(window))
            held_.append(window);
        // Windows held later share the timer already running.
        if (!release_.isActive())
            release_.start(static_cast<int>(wait));
        return true;
    }

private:
    // Milliseconds until a paint may go: a frame after the last one and, while paints go
    // together, a frame after that began (its end releases them sooner).
    qint64 untilAllowed() const {
        if (frameMs_ <= 0)
            return 0;
        // Example with frame 16: last paint 10 ms ago, scope begun 4 ms ago, wait = max(6, 12) =
        // 12 ms.
        qint64 wait = lastPaint_.isValid() ? frameMs_ - lastPaint_.elapsed() : 0;
        if (together_ > 0)
            wait = qMax(wait, frameMs_ - togetherSince_.elapsed());
        return wait;
    }

    void releaseHeld() {
        release_.stop();
        // The list is taken out before sending; QPointer skips windows destroyed while held.
        const QList<QPointer<QWidget>> windows = std::exchange(held_, {});
        releasing_ = true;
        for (const QPointer<QWidget>& w : windows) {
            if (!w)
                continue;
            lastPaint_.start();
            QEvent update(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(w, &update);
        }
        releasing_ = false;
    }

    int frameMs_ = kWindowFrameMs;
    QElapsedTimer lastPaint_;
    QElapsedTimer togetherSince_;
    int together_ = 0;
    QList<QPointer<QWidget>> held_;
    QTimer release_;
    bool releasing_ = false;
};

// Null until the first Ensure call and again once its application is gone.
PaintPacer* g_pacer = nullptr;

} // namespace

void EnsureWindowPaintPacing() {
    // A plain QCoreApplication gets no pacing; later calls do nothing.
    if (g_pacer || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    g_pacer = new PaintPacer(QCoreApplication::instance());
    // The reset lets a later application install a pacer of its own.
    QObject::connect(g_pacer, &QObject::destroyed, [] { g_pacer = nullptr; });
    QCoreApplication::instance()->installEventFilter(g_pacer);
}

void PaceWindowPaints(int frameMs) {
    EnsureWindowPaintPacing();
    if (g_pacer)
        g_pacer->setFrame(frameMs);
}

int HeldWindowPaints() {
    return g_pacer ? g_pacer->held() : 0;
}

WindowPaintsTogether::WindowPaintsTogether() {
    EnsureWindowPaintPacing();
    if (g_pacer)
        g_pacer->beginTogether();
}

// Does not create a pacer; when none exists the end is lost, which is harmless since nothing is
// held.
WindowPaintsTogether::~WindowPaintsTogether() {
    if (g_pacer)
        g_pacer->endTogether();
}

} // namespace platform
