/*
 * Loads report designs from a byte stream and prints them to a system printer or to a new PDF
 * file. A stream holds a 2-byte little-endian header length, the header, and UTF-8 layout text
 * that layout::Parse turns into a Design. PrintReport first has a Preparer lay out every page at
 * the printer's resolution, substituting variables through a Lookup that checks the shared
 * TRMVariables registry, then the design, then built-in date and time values. DrawPage then paints
 * the laid-out pages. The process-wide ReportSettings decide between printer and PDF.
 */
#include "platform/report/report.h"

#include "platform/datetime.h"
#include "platform/report/layout.h"
#include "platform/system/system.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringDecoder>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

using Lookup = std::function<std::optional<QString>(const QString&)>;

// Process-wide settings. They are copied in and out, so a change affects only print runs that
// start after it.
ReportSettings g_settings;

const QString kBoxCaption = QStringLiteral("报表");
// Shorter streams are refused silently, with no message box.
constexpr int kMinStreamSize = 10;
// The smallest height given to a page whose height is auto.
constexpr double kMinAutoHeightMm = 20.0;
// A rule takes 2 mm of vertical space, and its line is drawn through the middle of that band.
constexpr double kRuleHeightMm = 2.0;
constexpr double kRulePenMm = 0.3;
constexpr int kMaxTitleInFileName = 60;

// Shows a modal error box. Each caller then returns false.
void LoadRefused(const QString& reason) {
    MessageBox(QStringLiteral("无法载入报表设计：%1").arg(reason), kBoxCaption,
               MB_OK | MB_ICONHAND);
}

// The file-name part made from a report title: no path separators or other characters that
// file systems or shells trip over, and short enough for the 255-byte name limit.
QString SafeTitle(const QString& title) {
    QString safe;
    for (QChar c : title) {
        // Control characters, DEL, the reserved characters and each UTF-16 surrogate half become
        // '_', so a character outside the BMP turns into "__".
        const bool bad = c.unicode() < 0x20 || c.unicode() == 0x7F ||
                         QStringLiteral("/\\:*?\"<>|").contains(c) || c.isSurrogate();
        safe += bad ? QLatin1Char('_') : c;
    }
    // Trimmed before and after cutting to 60 characters, so the cut leaves no trailing spaces. For
    // example, "  a/b  " becomes "a_b".
    safe = safe.trimmed().left(kMaxTitleInFileName).trimmed();
    return safe.isEmpty() ? QStringLiteral("report") : safe;
}

// Reserves a new file in folder so that a print run never overwrites an earlier one, also when
// several stations share the folder. Names sort in the order of the runs.
QString ReservePdfFile(const QString& folder, const QString& title, const QDateTime& now) {
    // A per-process counter, raised on every attempt. It keeps names distinct within one
    // millisecond, and across 1000 collisions, in the same process.
    static quint64 sequence = 0;
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        throw EPrinter(QStringLiteral("无法创建 PDF 文件夹“%1”").arg(folder));
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    const QString safeTitle = SafeTitle(title);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The name is the stamp, then the counter padded to six digits (7 gives 000007), then the
        // safe title.
        const QString path = dir.filePath(QStringLiteral("%1-%2-%3.pdf")
                                              .arg(stamp)
                                              .arg(++sequence, 6, 10, QLatin1Char('0'))
                                              .arg(safeTitle));
        QFile file(path);
        // NewOnly fails when the file exists, so opening both tests and reserves the name. The
        // empty file left behind is the one the printer later writes.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // A file that could not be opened and does not exist means the folder is unusable, not
        // that the name was taken, so further attempts are pointless.
        if (!file.exists())
            throw EPrinter(
                QStringLiteral("无法写入 PDF 文件“%1”：%2").arg(path, file.errorString()));
    }
    throw EPrinter(QStringLiteral("无法在“%1”中找到未用的 PDF 文件名").arg(folder));
}

QFont MakeFont(const layout::FontStyle& style) {
    QFont font(style.family);
    font.setPointSizeF(style.pointSize);
    font.setBold(style.bold);
    font.setItalic(style.italic);
    return font;
}

// Left, and any value without a case, map to AlignLeft.
Qt::Alignment ToQt(layout::Align align) {
    switch (align) {
    case layout::Align::Center:
        return Qt::AlignHCenter;
    case layout::Align::Right:
        return Qt::AlignRight;
    case layout::Align::Left:
        break;
    }
    return Qt::AlignLeft;
}

// One item placed on a page, in device pixels.
struct Placed {
    // Points into the Design's page items, so the Design must outlive the prepared pages.
    const layout::Item* item = nullptr;
    // Set only for Text items. DrawPage dereferences it only for them.
    std::unique_ptr<QTextLayout> text;
    double y = 0.0;
    double height = 0.0;
};

struct PreparedPage {
    std::vector<Placed> items;
    double heightMm = 0.0;
};

class Preparer {
public:
    Preparer(const layout::Design& design, const QPaintDevice& device, double dpi,
             const Lookup& lookup)
        : design_(design), device_(device), dpi_(dpi), lookup_(lookup) {}

    // Converts millimetres to device pixels. For example, 25.4 mm at 600 dpi is 600 px, and 3 mm
    // is about 70.9 px.
    double Px(double mm) const { return mm * dpi_ / 25.4; }

    // Items are stacked top-down from the top margin with no gaps, and each one's y is where the
    // previous one ended. All lines wrap to the page width less both margins.
    PreparedPage Prepare(const layout::Page& page) const {
        PreparedPage prepared;
        const layout::PageSetup& setup = design_.page;
        const double width = Px(setup.widthMm - 2 * setup.marginMm);
        double y = Px(setup.marginMm);
        for (const layout::Item& item : page.items) {
            Placed placed;
            placed.item = &item;
            placed.y = y;
            switch (item.kind) {
            case layout::Item::Kind::Text:
                placed.text = LayOut(item, width, placed.height);
                break;
            case layout::Item::Kind::Rule:
                placed.height = Px(kRuleHeightMm);
                break;
            case layout::Item::Kind::Space:
                placed.height = Px(item.mm);
                break;
            }
            y += placed.height;
            prepared.items.push_back(std::move(placed));
        }
        // A fixed height is used as is. Otherwise the height is the content bottom plus the bottom
        // margin. For example, y = 1200 px at 600 dpi gives 50.8 + 3 = 53.8 mm, and an empty page
        // gives max(20, 6) = 20 mm.
        prepared.heightMm = setup.heightMm > 0
                                ? setup.heightMm
                                : std::max(kMinAutoHeightMm, y * 25.4 / dpi_ + setup.marginMm);
        return prepared;
    }

private:
    std::unique_ptr<QTextLayout> LayOut(const layout::Item& item, double width,
                                        double& height) const {
        // Variables are substituted here, at print time, so each run sees current values.
        QString text = layout::Substitute(item.text, lookup_);
        // CRLF is replaced first, so it becomes one break rather than two. All breaks become
        // LineSeparator, which QTextLayout treats as a forced line break within one paragraph.
        text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        text.replace(QLatin1Char('\r'), QChar::LineSeparator);
        const QFont font = MakeFont(item.font);
        // Laid out against the printer device, so line widths and heights use its resolution.
        auto layout = std::make_unique<QTextLayout>(text, font, &device_);
        QTextOption option(ToQt(item.align));
        // Breaks at spaces where it can, and anywhere otherwise, so text without spaces still fits
        // the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        height = 0.0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0.0, height));
            height += line.height();
        }
        layout->endLayout();
        // If the lines give no height, the item still takes one line of the font's spacing.
        if (height <= 0.0)
            height = QFontMetricsF(font, &device_).lineSpacing();
        return layout;
    }

    const layout::Design& design_;
    const QPaintDevice& device_;
    double dpi_;
    const Lookup& lookup_;
};

QPageLayout PageLayoutFor(double widthMm, double heightMm) {
    // A page size is always held upright; a page wider than tall is its landscape form.
    const bool landscape = widthMm > heightMm;
    // For example, 100 × 50 mm becomes an upright 50 × 100 page in landscape. ExactMatch keeps the
    // size from being snapped to a standard paper size. The margins are zero because DrawPage
    // applies the design's margins itself.
    const QSizeF upright(std::min(widthMm, heightMm), std::max(widthMm, heightMm));
    return QPageLayout(QPageSize(upright, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(),
                       QPageLayout::Millimeter);
}

// Text is drawn at the left margin, and QTextLayout aligns it within the width it was wrapped to.
void DrawPage(QPainter& painter, const PreparedPage& page, const layout::PageSetup& setup,
              double dpi) {
    const auto px = [dpi](double mm) { return mm * dpi / 25.4; };
    const double left = px(setup.marginMm);
    const double right = px(setup.widthMm - setup.marginMm);
    for (const Placed& placed : page.items) {
        switch (placed.item->kind) {
        case layout::Item::Kind::Text:
            painter.setPen(Qt::black);
            placed.text->draw(&painter, QPointF(left, placed.y));
            break;
        case layout::Item::Kind::Rule: {
            QPen pen(Qt::black);
            pen.setWidthF(px(kRulePenMm));
            if (placed.item->rule == layout::RuleStyle::Dashed)
                pen.setStyle(Qt::DashLine);
            painter.setPen(pen);
            const double mid = placed.y + placed.height / 2;
            if (placed.item->rule == layout::RuleStyle::Double) {
                const double gap = px(0.5);
                painter.drawLine(QPointF(left, mid - gap), QPointF(right, mid - gap));
                painter.drawLine(QPointF(left, mid + gap), QPointF(right, mid + gap));
            } else {
                painter.drawLine(QPointF(left, mid), QPointF(right, mid));
            }
            break;
        }
        case layout::Item::Kind::Space:
            break;
        }
    }
}

// A variable's value: the global variable, else the design's own, else a built-in.
Lookup MakeLookup(const layout::Design& design, const QDateTime& now) {
    // The lambda holds design by reference, so it must not outlive it. now is copied, so every
    // date and time reference in one run shows the same instant. Global variables come first, so a
    // value set by the program overrides the design's. Names are matched case-insensitively, and
    // an unknown name yields nullopt, which Substitute prints as nothing.
    return [&design, now](const QString& name) -> std::optional<QString> {
        if (RMVariables().Contains(name))
            return RMVariables().Value(name);
        const QString key = name.toLower();
        if (const auto it = design.variables.constFind(key); it != design.variables.constEnd())
            return *it;
        if (key == u"date")
            return now.toString(QStringLiteral("yyyy-MM-dd"));
        if (key == u"time")
            return now.toString(QStringLiteral("hh:mm:ss"));
        if (key == u"now")
            return now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        return std::nullopt;
    };
}

const layout::Design& EmptyDesign() {
    // Parsing empty text yields the default page setup with one empty page. With nothing loaded,
    // printing therefore produces one blank page, 80 × 20 mm by default.
    static const layout::Design empty = layout::Parse(QString());
    return empty;
}

std::unique_ptr<QPrinter> OpenSystemPrinter(const QString& name) {
    // An empty name selects the system default printer.
    const QPrinterInfo info =
        name.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(name);
    if (info.isNull()) {
        if (name.isEmpty())
            throw EPrinter(QStringLiteral("没有默认打印机，无法打印报表"));
        throw EPrinter(QStringLiteral("打印机“%1”不存在，无法打印报表").arg(name));
    }
    // HighResolution gives the printer's full resolution, which Preparer uses for layout.
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    if (!printer->isValid())
        throw EPrinter(QStringLiteral("打印机“%1”不可用，无法打印报表").arg(info.printerName()));
    return printer;
}

} // namespace

void SetReportSettings(const ReportSettings& settings) {
    g_settings = settings;
}

ReportSettings GetReportSettings() {
    return g_settings;
}

QString& TRMVariables::operator[](const QString& name) {
    // Keys are lower case, so "Total" and "TOTAL" are one entry. entry.name keeps the spelling
    // first used, which Names returns. Reading through this operator creates the entry.
    Entry& entry = entries_[name.toLower()];
    if (entry.name.isEmpty())
        entry.name = name;
    return entry.value;
}

void TRMVariables::SetVariable(const QString& name, const QString& value) {
    (*this)[name] = value;
}

bool TRMVariables::Contains(const QString& name) const {
    return entries_.contains(name.toLower());
}

// Returns empty text both for a missing name and for an empty value. Contains tells these apart,
// which is why MakeLookup calls it first.
QString TRMVariables::Value(const QString& name) const {
    const auto it = entries_.constFind(name.toLower());
    return it == entries_.constEnd() ? QString() : it->value;
}

QStringList TRMVariables::Names() const {
    QStringList names;
    for (const Entry& entry : entries_)
        names.append(entry.name);
    return names;
}

TRMVariables& RMVariables() {
    static TRMVariables variables;
    return variables;
}

QByteArray BuildDesignStream(const QString& layoutText) {
    const QByteArray header(kDesignHeader);
    QByteArray stream;
    // The length is written low byte first, matching LoadFromStream. For example, 300 becomes
    // 0x2C, 0x01.
    const auto length = static_cast<quint16>(header.size());
    stream.append(char(length & 0xFF));
    stream.append(char(length >> 8));
    stream.append(header);
    stream.append(layoutText.toUtf8());
    return stream;
}

TRMReport::TRMReport(QObject* parent) : QObject(parent) {}

TRMReport::~TRMReport() = default;

// Afterwards IsEmpty is true, and printing falls back to EmptyDesign.
void TRMReport::Clear() {
    design_.reset();
    stream_.clear();
}

bool TRMReport::IsEmpty() const {
    return !design_;
}

// On every failure, design_ and stream_ keep their earlier contents, because both are assigned
// only after parsing succeeds.
bool TRMReport::LoadFromStream(QIODevice& stream) {
    const QByteArray bytes = stream.isReadable() ? stream.readAll() : QByteArray();
    if (bytes.size() < kMinStreamSize)
        return false;

    static const QByteArray signature("ReportMachine");
    // The header length is read as little-endian from the first two bytes. The checks that follow
    // require the whole header to be present, to start with the signature, and to be at least as
    // long as it.
    const int headerLength = uchar(bytes[0]) | uchar(bytes[1]) << 8;
    if (bytes.size() < 2 + headerLength || bytes.mid(2, signature.size()) != signature ||
        headerLength < signature.size()) {
        LoadRefused(QStringLiteral("数据不是报表设计。"));
        return false;
    }
    // Both sides are trimmed, so surrounding whitespace in the stored header does not cause a
    // refusal.
    if (bytes.mid(2, headerLength).trimmed() != QByteArray(kDesignHeader).trimmed()) {
        LoadRefused(QStringLiteral("这种格式的报表设计本程序不能打印。"));
        return false;
    }

    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes.mid(2 + headerLength));
    // The decoder flags invalid byte sequences, and text containing NUL is refused as well.
    if (utf8.hasError() || text.contains(QChar(0))) {
        LoadRefused(QStringLiteral("报表设计不是有效的 UTF-8 文本。"));
        return false;
    }
    try {
        design_ = std::make_unique<layout::Design>(layout::Parse(text));
    } catch (const layout::LayoutError& error) {
        // The message gives the parser's line number and message.
        LoadRefused(QStringLiteral("第 %1 行：%2。").arg(error.line).arg(error.message));
        return false;
    }
    // The raw bytes are kept as they were loaded.
    stream_ = bytes;
    return true;
}

QString TRMReport::Title() const {
    const layout::Design& design = design_ ? *design_ : EmptyDesign();
    return layout::Substitute(design.title, MakeLookup(design, ToQDateTime(Now())));
}

void TRMReport::PrintReport() {
    const layout::Design& design = design_ ? *design_ : EmptyDesign();
    const QDateTime now = ToQDateTime(Now());
    const Lookup lookup = MakeLookup(design, now);
    const QString title = layout::Substitute(design.title, lookup);
    const ReportSettings settings = GetReportSettings();

    std::unique_ptr<QPrinter> printer;
    QString pdfFile;
    // An empty PDF folder means the system printer. Otherwise a new PDF file is reserved before
    // anything is drawn.
    if (settings.pdfFolder.isEmpty()) {
        printer = OpenSystemPrinter(settings.printer);
    } else {
        pdfFile = ReservePdfFile(settings.pdfFolder, title, now);
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdfFile);
    }
    printer->setDocName(title.isEmpty() ? QStringLiteral("report") : title);
    // Full-page mode puts the painter's origin at the paper edge, so the design's own margins are
    // the only margins.
    printer->setFullPage(true);
    printer->setCopyCount(1);
    printer->setCollateCopies(false);
    // Names the printer or the PDF file in error messages.
    const QString target = pdfFile.isEmpty() ? printer->printerName() : pdfFile;

    const double dpi = printer->resolution();
    // Every page is laid out before painting starts, using the printer as the measuring device.
    const Preparer preparer(design, *printer, dpi, lookup);
    std::vector<PreparedPage> pages;
    for (const layout::Page& page : design.pages)
        pages.push_back(preparer.Prepare(page));

    // Deletes the reserved PDF, so a failed run leaves no partial file, then throws.
    const auto fail = [&](const QString& what) {
        if (!pdfFile.isEmpty())
            QFile::remove(pdfFile);
        throw EPrinter(QStringLiteral("%1“%2”").arg(what, target));
    };
    // A printer that cannot take the slip's own size prints on its current paper.
    printer->setPageLayout(PageLayoutFor(design.page.widthMm, pages.front().heightMm));
    QPainter painter;
    if (!painter.begin(printer.get()))
        fail(QStringLiteral("无法开始打印："));
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            printer->setPageLayout(PageLayoutFor(design.page.widthMm, pages[i].heightMm));
            if (!printer->newPage()) {
                // The painter is ended before fail throws.
                painter.end();
                fail(QStringLiteral("打印中断："));
            }
        }
        DrawPage(painter, pages[i], design.page, dpi);
    }
    // A late printer error also counts as failure and removes the PDF.
    if (!painter.end() || printer->printerState() == QPrinter::Error)
        fail(QStringLiteral("打印失败："));
}

} // namespace platform
