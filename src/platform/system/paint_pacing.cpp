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

    void setFrame(int ms) {
        frameMs_ = ms;
        if (ms <= 0)
            releaseHeld();
    }
    int held() const { return static_cast<int>(held_.size()); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::UpdateRequest || !receiver->isWidgetType() || releasing_)
            return false;
        auto* window = static_cast<QWidget*>(receiver);
        if (!window->isWindow())
            return false;
        if (frameMs_ <= 0 || !lastPaint_.isValid() || lastPaint_.elapsed() >= frameMs_) {
            lastPaint_.start();
            return false;
        }
        // Held: the window asks for no further paint until this one is done (it marks
        // itself as waiting), so everything changed meanwhile goes into the release.
        if (!held_.contains(window))
            held_.append(window);
        if (!release_.isActive())
            release_.start(static_cast<int>(qMax<qint64>(1, frameMs_ - lastPaint_.elapsed())));
        return true;
    }

private:
    void releaseHeld() {
        release_.stop();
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
    QList<QPointer<QWidget>> held_;
    QTimer release_;
    bool releasing_ = false;
};

PaintPacer* g_pacer = nullptr;

} // namespace

void EnsureWindowPaintPacing() {
    if (g_pacer || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    g_pacer = new PaintPacer(QCoreApplication::instance());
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

} // namespace platform
