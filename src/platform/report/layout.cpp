/*
 * Turns a report design's text into a Design and expands [name] references in text. A Parser reads
 * the text line by line: the first word selects the command, the rest is its argument, and items
 * are appended to the last page. The current font and the named styles are parser state, so a text
 * line takes whatever font was set before it. Any error throws LayoutError with the 1-based line
 * number. Substitute runs later, at print time, over text that the parser keeps unexpanded.
 */
#include "platform/report/layout.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace platform::layout {

namespace {

// A word of a command argument; quoted records whether it was written in double quotes, which lets
// a quoted style-like word be read as a font family.
struct Token {
    QString text;
    bool quoted = false;
};

class Parser {
public:
    explicit Parser(const QString& text) : text_(text) {}

    // The design starts with one page, so items written before any newpage land on page 1, and a
    // parsed design never has zero pages.
    Design Run() {
        design_.pages.append(Page{});
        const QStringList lines = text_.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // line_ is set before parsing, so any Fail inside reports this line.
            line_ = i + 1;
            ParseLine(lines[i].trimmed());
        }
        return design_;
    }

private:
    [[noreturn]] void Fail(const QString& message) const { throw LayoutError{line_, message}; }

    // Blank lines and lines starting with # are skipped. The command is matched
    // case-insensitively, while rest keeps its case. For example, "CENTER  Total [sum]" gives the
    // command "center" and the rest "Total [sum]". Text commands keep rest verbatim, so quotes in
    // it are printed as written.
    void ParseLine(const QString& line) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            return;
        qsizetype split = 0;
        while (split < line.size() && !line[split].isSpace())
            ++split;
        const QString command = line.left(split).toLower();
        const QString rest = line.mid(split).trimmed();

        if (command == u"title")
            design_.title = rest;
        else if (command == u"page")
            ParsePage(rest);
        else if (command == u"style")
            ParseStyle(rest);
        else if (command == u"font")
            font_ = ParseFontUse(rest);
        else if (command == u"var")
            ParseVar(rest);
        else if (command == u"left")
            AddText(rest, Align::Left);
        else if (command == u"center")
            AddText(rest, Align::Center);
        else if (command == u"right")
            AddText(rest, Align::Right);
        else if (command == u"rule")
            ParseRule(rest);
        else if (command == u"space")
            ParseSpace(rest);
        else if (command == u"newpage") {
            NoArguments(rest, command);
            design_.pages.append(Page{});
        } else
            Fail(QStringLiteral("未知命令“%1”").arg(line.left(split)));
    }

    // Splits on whitespace, but a double-quoted run becomes one token without its quotes. For
    // example, "My Font" 12 bold gives three tokens, the first quoted. No escape exists, so a
    // quote ends at the next quote. A quote inside an unquoted word stays part of that word.
    QList<Token> Tokenize(const QString& text) const {
        QList<Token> tokens;
        qsizetype i = 0;
        while (i < text.size()) {
            if (text[i].isSpace()) {
                ++i;
                continue;
            }
            Token token;
            if (text[i] == QLatin1Char('"')) {
                const qsizetype end = text.indexOf(QLatin1Char('"'), i + 1);
                if (end < 0)
                    Fail(QStringLiteral("引号没有结束"));
                token.text = text.mid(i + 1, end - i - 1);
                token.quoted = true;
                i = end + 1;
            } else {
                const qsizetype start = i;
                while (i < text.size() && !text[i].isSpace())
                    ++i;
                token.text = text.mid(start, i - start);
            }
            tokens.append(token);
        }
        return tokens;
    }

    // Parsed in the C locale, so the decimal point is always '.'. Bounds are inclusive, and NaN
    // and infinity are rejected.
    double Number(const QString& text, double min, double max, const QString& what) const {
        bool ok = false;
        const double value = QLocale::c().toDouble(text, &ok);
        if (!ok || !std::isfinite(value) || value < min || value > max)
            Fail(QStringLiteral("%1“%2”不是 %3 到 %4 之间的数")
                     .arg(what, text, QString::number(min), QString::number(max)));
        return value;
    }

    // Accepts an ASCII letter or underscore, followed by ASCII letters, digits or underscores. For
    // example, "total_2" passes, while "2total" and non-ASCII names fail.
    static bool IsName(const QString& name) {
        if (name.isEmpty() || !(name[0].isLetter() || name[0] == QLatin1Char('_')) ||
            name[0].unicode() > 0x7F)
            return false;
        for (QChar c : name)
            if (c.unicode() > 0x7F || !(c.isLetterOrNumber() || c == QLatin1Char('_')))
                return false;
        return true;
    }

    void NoArguments(const QString& rest, const QString& command) const {
        if (!rest.isEmpty())
            Fail(QStringLiteral("“%1”不带参数").arg(command));
    }

    // Starts from the current setup, so a later page line changes only the keys it names. Keys are
    // case-insensitive. An empty key, as in "=5", falls through to the unknown-parameter error.
    void ParsePage(const QString& rest) {
        PageSetup page = design_.page;
        for (const Token& token : Tokenize(rest)) {
            const qsizetype eq = token.text.indexOf(QLatin1Char('='));
            const QString key = token.text.left(eq).toLower();
            const QString value = eq < 0 ? QString() : token.text.mid(eq + 1);
            if (eq < 0 || value.isEmpty())
                Fail(QStringLiteral("页面参数“%1”应写成 名称=值").arg(token.text));
            if (key == u"width")
                page.widthMm = Number(value, 20, 1000, QStringLiteral("页宽"));
            else if (key == u"height")
                page.heightMm = value.compare(u"auto", Qt::CaseInsensitive) == 0
                                    ? 0.0
                                    : Number(value, 10, 5000, QStringLiteral("页高"));
            else if (key == u"margin")
                page.marginMm = Number(value, 0, 100, QStringLiteral("页边距"));
            else
                Fail(QStringLiteral("未知页面参数“%1”").arg(key));
        }
        // Checked after all keys, so their order does not matter. With width 80, a margin of 37
        // passes (74 < 75) and a margin of 38 fails (76 >= 75). Margins are checked against height
        // only for a fixed height.
        if (page.marginMm * 2 >= page.widthMm - 5)
            Fail(QStringLiteral("页边距太宽"));
        if (page.heightMm > 0 && page.marginMm * 2 >= page.heightMm)
            Fail(QStringLiteral("页边距太高"));
        design_.page = page;
    }

    // The family may be quoted or bare, and the size must lie between 1 and 200. Later flags
    // override earlier ones, so "Sans" 9 bold regular italic yields italic only.
    FontStyle FontFromTokens(const QList<Token>& tokens) const {
        if (tokens.size() < 2)
            Fail(QStringLiteral("字体应写成 \"字体名\" 字号 [bold] [italic]"));
        FontStyle font;
        font.family = tokens[0].text;
        if (font.family.isEmpty())
            Fail(QStringLiteral("字体名为空"));
        font.pointSize = Number(tokens[1].text, 1, 200, QStringLiteral("字号"));
        for (qsizetype i = 2; i < tokens.size(); ++i) {
            const QString flag = tokens[i].text.toLower();
            if (flag == u"bold")
                font.bold = true;
            else if (flag == u"italic")
                font.italic = true;
            else if (flag == u"regular")
                font.bold = font.italic = false;
            else
                Fail(QStringLiteral("未知字体选项“%1”").arg(tokens[i].text));
        }
        return font;
    }

    void ParseStyle(const QString& rest) {
        QList<Token> tokens = Tokenize(rest);
        // The style name must be an unquoted valid name. It is stored in lower case, and
        // redefining a name replaces it.
        if (tokens.isEmpty() || tokens[0].quoted || !IsName(tokens[0].text))
            Fail(QStringLiteral("样式应写成 style 名称 \"字体名\" 字号 [bold] [italic]"));
        const QString name = tokens.takeFirst().text.toLower();
        // takeFirst has already removed the name, so FontFromTokens sees the family first.
        design_.styles.insert(name, FontFromTokens(tokens));
    }

    FontStyle ParseFontUse(const QString& rest) const {
        const QList<Token> tokens = Tokenize(rest);
        // A single unquoted word names a style, looked up in lower case. Anything else must be a
        // full font spec, so a lone quoted family fails for lack of a size. The style is copied
        // into font_, so redefining it later leaves this font as it is.
        if (tokens.size() == 1 && !tokens[0].quoted) {
            const auto it = design_.styles.constFind(tokens[0].text.toLower());
            if (it == design_.styles.constEnd())
                Fail(QStringLiteral("未定义的样式“%1”").arg(tokens[0].text));
            return *it;
        }
        return FontFromTokens(tokens);
    }

    // The name is the first word and the value is the trimmed rest, which may be empty. Keys are
    // lower case, and a later var with the same name replaces the earlier one.
    void ParseVar(const QString& rest) {
        qsizetype split = 0;
        while (split < rest.size() && !rest[split].isSpace())
            ++split;
        const QString name = rest.left(split);
        if (!IsName(name))
            Fail(QStringLiteral("变量名“%1”无效").arg(name));
        design_.variables.insert(name.toLower(), rest.mid(split).trimmed());
    }

    void AddText(const QString& text, Align align) {
        Item item;
        item.kind = Item::Kind::Text;
        item.text = text;
        item.align = align;
        // Takes a copy of the current font, so a later font line affects only the lines after it.
        item.font = font_;
        design_.pages.last().items.append(item);
    }

    void ParseRule(const QString& rest) {
        Item item;
        item.kind = Item::Kind::Rule;
        const QString style = rest.toLower();
        // An empty argument means solid, and style names are case-insensitive.
        if (style.isEmpty() || style == u"solid")
            item.rule = RuleStyle::Solid;
        else if (style == u"dashed")
            item.rule = RuleStyle::Dashed;
        else if (style == u"double")
            item.rule = RuleStyle::Double;
        else
            Fail(QStringLiteral("未知线型“%1”").arg(rest));
        design_.pages.last().items.append(item);
    }

    void ParseSpace(const QString& rest) {
        Item item;
        item.kind = Item::Kind::Space;
        // An empty argument fails the number check, so space always needs a value.
        item.mm = Number(rest, 0, 1000, QStringLiteral("间距"));
        design_.pages.last().items.append(item);
    }

    // A reference to the caller's text, so a Parser must not outlive the string it was given.
    const QString& text_;
    Design design_;
    FontStyle font_;
    int line_ = 0;
};

// Applies IsName's rule to one character: first marks the leading position, where a digit is not
// allowed.
bool IsNameChar(QChar c, bool first) {
    if (c.unicode() > 0x7F)
        return false;
    return c.isLetter() || c == QLatin1Char('_') || (!first && c.isDigit());
}

} // namespace

Design Parse(const QString& text) {
    return Parser(text).Run();
}

// The name is handed to lookup in its written case.
QString Substitute(const QString& text,
                   const std::function<std::optional<QString>(const QString&)>& lookup) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != QLatin1Char('[')) {
            out += c;
            ++i;
            continue;
        }
        // "[[" emits a single "[" and skips both characters, so "[[x]" yields "[x]" and x is not
        // looked up.
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('[')) {
            out += c;
            i += 2;
            continue;
        }
        qsizetype end = i + 1;
        // Collects the longest run of name characters after the bracket.
        while (end < text.size() && IsNameChar(text[end], end == i + 1))
            ++end;
        // Only a non-empty valid name closed directly by "]" counts as a reference. Otherwise the
        // "[" is copied and scanning resumes after it, so "[a b]" and "[]" stay literal. A
        // reference without a value emits nothing, so "Total [x]!" becomes "Total !".
        if (end > i + 1 && end < text.size() && text[end] == QLatin1Char(']')) {
            if (const std::optional<QString> value = lookup(text.mid(i + 1, end - i - 1)))
                out += *value;
            i = end + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace platform::layout
