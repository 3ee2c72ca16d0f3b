#pragma once
// The layout language of report designs: parsing a design's text into pages of items,
// and substituting variable references. docs/report.md describes the language.

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace platform::layout {

struct FontStyle {
    QString family = QStringLiteral("WenQuanYi Zen Hei");
    double pointSize = 10.0;
    bool bold = false;
    bool italic = false;
};

enum class Align { Left, Center, Right };
enum class RuleStyle { Solid, Dashed, Double };

struct Item {
    enum class Kind { Text, Rule, Space };
    Kind kind = Kind::Text;
    QString text; // Text: before substitution
    Align align = Align::Left;
    FontStyle font;
    RuleStyle rule = RuleStyle::Solid;
    double mm = 0.0; // Space: the gap
};

struct Page {
    QList<Item> items;
};

struct PageSetup {
    double widthMm = 80.0;
    double heightMm = 0.0; // 0 = as tall as the content
    double marginMm = 3.0;
};

// A parsed design. Style and variable keys are lower case.
struct Design {
    QString title;
    PageSetup page;
    QMap<QString, FontStyle> styles;
    QMap<QString, QString> variables;
    QList<Page> pages;
};

// A design text that does not parse; line is 1-based.
struct LayoutError {
    int line = 0;
    QString message;
};

// Throws LayoutError.
Design Parse(const QString& text);

// Replaces each [name] by lookup(name), or by empty text when lookup has no value; "[[" is a
// literal "[". Substituted values are not scanned again.
QString Substitute(const QString& text,
                   const std::function<std::optional<QString>(const QString&)>& lookup);

} // namespace platform::layout
