/*
 * Shows a capped list of text lines in a scroll area, each wrapped once into its own QTextLayout
 * and stacked by a pixel top counted from the first line kept. appendLines lays out the new lines,
 * drops the oldest past maxLines_ and shifts every remaining top. It then calls setRange to
 * rebound the vertical scroll bar; settingRange_ stops scrollContentsBy from moving pixels
 * meanwhile, so appendLines can scroll the viewport and repaint only the new rows itself. Resizes
 * and font changes lay out every line again, and paintEvent draws only the lines that cross the
 * dirty rectangle.
 */
#include "terminal/logview.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace terminal {

namespace {

constexpr int kMargin = 4; // around the text, as a memo leaves it

} // namespace

TLogView::TLogView(int maxLines, QWidget* parent)
    : QAbstractScrollArea(parent), maxLines_(std::max(1, maxLines)) {
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus); // as a memo: it takes the focus, its keys scroll
    setRange(0);
}

TLogView::~TLogView() = default;

QStringList TLogView::lines() const {
    QStringList out;
    out.reserve(lineCount());
    for (const Line& line : lines_)
        out.append(line.text);
    return out;
}

void TLogView::layOut(Line& line) const {
    line.layout = std::make_unique<QTextLayout>(line.text, font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    line.layout->setTextOption(option);
    line.layout->setCacheEnabled(true);
    // The margin is taken off both sides; the floor of 1 keeps a viewport narrower than 8 pixels
    // from giving a zero or negative wrap width.
    const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
    qreal y = 0;
    line.layout->beginLayout();
    for (QTextLine row = line.layout->createLine(); row.isValid();
         row = line.layout->createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    line.layout->endLayout();
    // Rounded up and at least 1, so every line adds to contentHeight and no two lines share a top.
    line.height = std::max(1, static_cast<int>(std::ceil(y)));
}

void TLogView::layOutAll() {
    int top = 0;
    for (Line& line : lines_) {
        layOut(line);
        line.top = top;
        top += line.height;
    }
}

int TLogView::contentHeight() const {
    return lines_.empty() ? 0 : lines_.back().top + lines_.back().height;
}

void TLogView::setRange(int value) {
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, contentHeight() + 2 * kMargin - viewport()->height());
    settingRange_ = true; // the caller moves the pixels itself
    bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(std::max(1, fontMetrics().lineSpacing()));
    bar->setValue(std::clamp(value, 0, maximum));
    settingRange_ = false;
}

void TLogView::appendLines(const QStringList& added) {
    if (added.isEmpty())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    // Decided before the range changes: a view at its maximum follows the new end, any other keeps
    // its offset less what was dropped.
    const bool atEnd = before >= bar->maximum();
    const int firstNew = contentHeight();
    for (const QString& text : added) {
        Line line;
        line.text = text;
        layOut(line);
        line.top = lines_.empty() ? 0 : contentHeight();
        lines_.push_back(std::move(line));
    }
    int dropped = 0;
    while (lineCount() > maxLines_) {
        dropped += lines_.front().height;
        lines_.pop_front();
    }
    if (dropped > 0)
        for (Line& line : lines_)
            line.top -= dropped;
    // A view scrolled back keeps the lines it shows where it can.
    setRange(atEnd ? contentHeight() : before - dropped);
    const int after = bar->value();
    // What was shown moves by this much; the rows it leaves are painted with the new lines.
    const int shift = before - dropped - after;
    if (shift != 0)
        viewport()->scroll(0, shift);
    // Example: a viewport 200 high over content 292 gives a maximum and value of 100; one added
    // 20-pixel line makes content 312 and value 120, so shift is -20, newTop is 4 + 292 - 120 =
    // 176 and rows 176 to 200 are repainted.
    const int newTop = kMargin + firstNew - dropped - after;
    if (newTop < viewport()->height())
        viewport()->update(0, std::max(0, newTop), viewport()->width(),
                           viewport()->height() - std::max(0, newTop));
}

void TLogView::clear() {
    lines_.clear();
    setRange(0);
    viewport()->update();
}

void TLogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QRect dirty = event->rect();
    const int offset = verticalScrollBar()->value();
    for (const Line& line : lines_) {
        const int top = kMargin + line.top - offset;
        if (top + line.height <= dirty.top())
            continue;
        // Lines are kept in order of top, so the first line starting below the dirty rectangle
        // ends the loop.
        if (top > dirty.bottom())
            break;
        line.layout->draw(&painter, QPointF(kMargin, top));
    }
}

void TLogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Read before layOutAll changes the content height, so a view at its end is still at its end
    // after rewrapping.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    layOutAll();
    setRange(atEnd ? contentHeight() : verticalScrollBar()->value());
    viewport()->update();
}

void TLogView::scrollContentsBy(int, int dy) {
    // While setRange moves the bar, the value change is not a scroll of pixels; the caller scrolls
    // or repaints itself.
    if (!settingRange_)
        viewport()->scroll(0, dy);
}

void TLogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layOutAll();
        setRange(verticalScrollBar()->value());
        viewport()->update();
    }
}

} // namespace terminal
