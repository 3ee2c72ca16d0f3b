#pragma once
// The application object of a benchmark: the station's own (errors escaping an event are
// shown as the station shows them), with the main thread's events watched.
// - Work: while counting, the time the main thread spends in events its loop delivers
//   (not nested ones, which their outer event already holds), so that the work an
//   identification leaves for the loop is counted and the loop's waiting is not.
// - Paints: when the window was last painted, and the moments the hint label reached the
//   screen (the end of the window's paint that drew it).

#include "platform/application.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <functional>

namespace bench {

// Events being delivered on this thread.
inline thread_local int t_eventDepth = 0;

class BenchApplication : public platform::TApplication {
public:
    using Clock = std::chrono::steady_clock;

    BenchApplication(int& argc, char** argv) : platform::TApplication(argc, argv) {
        clock_.start();
    }

    void StartCounting() {
        workNs_ = 0;
        counting_ = true;
    }
    long long StopCounting() {
        counting_ = false;
        return workNs_;
    }
    // Events to this object are the benchmark's own and never counted.
    void Ignore(QObject* own) { ignored_ = own; }

    // The window whose paints are watched, and its hint label.
    void Watch(QWidget* window, QLabel* hint) {
        window_ = window;
        hint_ = hint;
    }
    qint64 MsSinceWindowPaint() const {
        return lastWindowPaint_ < 0 ? 1 << 30
                                    : (clock_.nsecsElapsed() - lastWindowPaint_) / 1000000;
    }
    // Called with the time the hint label was last painted and reached the screen.
    std::function<void(Clock::time_point)> OnHintShown;
    // The label's text as last painted.
    const QString& PaintedHint() const { return paintedHint_; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread())
            return platform::TApplication::notify(receiver, event);
        const bool top = t_eventDepth == 0;
        const long long start = top && counting_ ? clock_.nsecsElapsed() : 0;
        ++t_eventDepth;
        struct Leave {
            ~Leave() { --t_eventDepth; }
        } leave;
        const bool result = platform::TApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        if (window_ && type == QEvent::Paint && receiver->isWidgetType() &&
            static_cast<QWidget*>(receiver)->window() == window_) {
            painted_ = true;
            if (receiver == hint_) {
                paintedHint_ = hint_->text();
                hintPainted_ = true;
            }
        }
        // A paint held for its frame reaches the window as an update request too, and is
        // swallowed: only one that painted counts.
        if (window_ && receiver == window_ && type == QEvent::UpdateRequest && painted_) {
            lastWindowPaint_ = clock_.nsecsElapsed();
            if (hintPainted_ && OnHintShown)
                OnHintShown(Clock::now());
            hintPainted_ = false;
            painted_ = false;
        }
        if (top && counting_ && receiver != ignored_)
            workNs_ += clock_.nsecsElapsed() - start;
        return result;
    }

private:
    QElapsedTimer clock_;
    bool counting_ = false;
    long long workNs_ = 0;
    QObject* ignored_ = nullptr;
    QWidget* window_ = nullptr;
    QLabel* hint_ = nullptr;
    QString paintedHint_;
    bool hintPainted_ = false;
    bool painted_ = false;
    long long lastWindowPaint_ = -1;
};

} // namespace bench
