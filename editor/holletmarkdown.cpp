#include "holletmarkdown.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Code-unit offset just after the first `count` grapheme clusters, or -1 when there are fewer.
qsizetype graphemeOffset(const QString &s, qsizetype count)
{
    if (count == 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return finder.position();
    }
    return -1;
}

const QString &fixedFamily()
{
    // Without a GUI application there is no font database to ask.
    static const QString family = qGuiApp
                                      ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                                      : QStringLiteral("monospace");
    return family;
}

QColor linkColour()
{
    return qGuiApp ? QGuiApplication::palette().color(QPalette::Link) : QColor(Qt::blue);
}

struct InlineStyle
{
    bool italic = false;
    bool bold = false;
    bool strike = false;
    bool code = false;
    QString href;

    bool plain() const { return !italic && !bold && !strike && !code && href.isEmpty(); }

    QTextCharFormat format() const
    {
        QTextCharFormat f;
        if (italic)
            f.setFontItalic(true);
        if (bold)
            f.setFontWeight(QFont::Bold);
        if (strike)
            f.setFontStrikeOut(true);
        if (code) {
            f.setFontFamilies(QStringList{fixedFamily()});
            f.setFontFixedPitch(true);
            f.setFontStyleHint(QFont::Monospace);
        }
        if (!href.isEmpty()) {
            f.setAnchor(true);
            f.setAnchorHref(href);
            f.setForeground(linkColour());
            f.setFontUnderline(true);
            f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        }
        return f;
    }
};

void appendStyled(MarkdownText &text, const QString &chars, const InlineStyle &style)
{
    if (chars.isEmpty())
        return;
    const qsizetype start = text.characters.size();
    text.characters += chars;
    if (style.plain())
        return;
    const QTextCharFormat format = style.format();
    if (!text.formats.isEmpty()) {
        auto &last = text.formats.last();
        if (last.start + last.length == start && last.format == format) {
            last.length += chars.size();
            return;
        }
    }
    text.formats.append({int(start), int(chars.size()), format});
}

QString literal(cmark_node *node)
{
    const char *s = cmark_node_get_literal(node);
    return s ? QString::fromUtf8(s) : QString();
}

bool isType(cmark_node *node, const char *name)
{
    const char *type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
}

bool isLineBreakTag(const QString &html)
{
    static const QStringList tags{"<br>", "<br/>", "<br />"};
    return tags.contains(html.trimmed(), Qt::CaseInsensitive);
}

class Walker
{
public:
    QList<MarkdownBlock> blocks;

    void walkBlock(cmark_node *node)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT:
            walkChildren(node);
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            push(MarkdownIntent::Kind::BlockQuote);
            walkChildren(node);
            pop();
            return;
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            push(ordered ? MarkdownIntent::Kind::OrderedList : MarkdownIntent::Kind::UnorderedList);
            const int start = ordered ? cmark_node_get_list_start(node) : 1;
            int index = 0;
            for (cmark_node *item = cmark_node_first_child(node); item;
                 item = cmark_node_next(item)) {
                push(MarkdownIntent::Kind::ListItem).value = start + index++;
                walkChildren(item);
                pop();
            }
            pop();
            return;
        }
        case CMARK_NODE_CODE_BLOCK: {
            auto &intent = push(MarkdownIntent::Kind::CodeBlock);
            const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
            intent.languageHint = info.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
            QString code = literal(node);
            if (code.endsWith(QLatin1Char('\n')))
                code.chop(1);
            MarkdownText text;
            text.characters = code;
            addPiece(std::move(text), true);
            pop();
            return;
        }
        case CMARK_NODE_HTML_BLOCK: {
            // Raw HTML is untrusted text: shown as typed, never interpreted.
            push(MarkdownIntent::Kind::Paragraph);
            QString html = literal(node);
            while (html.endsWith(QLatin1Char('\n')))
                html.chop(1);
            MarkdownText text;
            text.characters = html;
            addPiece(std::move(text), false);
            pop();
            return;
        }
        case CMARK_NODE_PARAGRAPH:
            push(MarkdownIntent::Kind::Paragraph);
            emitInlines(node, false);
            pop();
            return;
        case CMARK_NODE_HEADING:
            push(MarkdownIntent::Kind::Header).value = cmark_node_get_heading_level(node);
            emitInlines(node, false);
            pop();
            return;
        case CMARK_NODE_THEMATIC_BREAK:
            push(MarkdownIntent::Kind::ThematicBreak);
            addPiece(MarkdownText(), true);
            pop();
            return;
        default:
            break;
        }
        if (isType(node, "table")) {
            walkTable(node);
            return;
        }
        walkChildren(node);
    }

private:
    QList<MarkdownIntent> chain; // outermost first
    int nextIdentity = 1;

    MarkdownIntent &push(MarkdownIntent::Kind kind)
    {
        MarkdownIntent intent;
        intent.kind = kind;
        intent.identity = nextIdentity++;
        chain.append(intent);
        return chain.last();
    }
    void pop() { chain.removeLast(); }

    void walkChildren(cmark_node *node)
    {
        for (cmark_node *child = cmark_node_first_child(node); child;
             child = cmark_node_next(child))
            walkBlock(child);
    }

    void walkTable(cmark_node *table)
    {
        auto &intent = push(MarkdownIntent::Kind::Table);
        const int columns = cmark_gfm_extensions_get_table_columns(table);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
        for (int i = 0; i < columns; ++i) {
            const uint8_t a = alignments ? alignments[i] : 0;
            intent.columns.append(a == 'c'   ? MarkdownIntent::Alignment::Center
                                  : a == 'r' ? MarkdownIntent::Alignment::Right
                                             : MarkdownIntent::Alignment::Left);
        }
        for (cmark_node *row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
            push(cmark_gfm_extensions_get_table_row_is_header(row)
                     ? MarkdownIntent::Kind::TableHeaderRow
                     : MarkdownIntent::Kind::TableRow);
            int column = 0;
            for (cmark_node *cell = cmark_node_first_child(row); cell;
                 cell = cmark_node_next(cell)) {
                push(MarkdownIntent::Kind::TableCell).value = column++;
                emitInlines(cell, true);
                pop();
            }
            pop();
        }
        pop();
    }

    void emitInlines(cmark_node *node, bool inCell)
    {
        MarkdownText text;
        walkInlines(node, InlineStyle(), inCell, text);
        addPiece(std::move(text), false);
    }

    void walkInlines(cmark_node *parent, const InlineStyle &style, bool inCell, MarkdownText &text)
    {
        for (cmark_node *node = cmark_node_first_child(parent); node;
             node = cmark_node_next(node)) {
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
                appendStyled(text, literal(node), style);
                break;
            case CMARK_NODE_SOFTBREAK:
                appendStyled(text, QStringLiteral(" "), style);
                break;
            case CMARK_NODE_LINEBREAK:
                appendStyled(text, QStringLiteral("\n"), style);
                break;
            case CMARK_NODE_CODE: {
                InlineStyle inner = style;
                inner.code = true;
                appendStyled(text, literal(node), inner);
                break;
            }
            case CMARK_NODE_HTML_INLINE: {
                const QString html = literal(node);
                // The extraction helper writes line breaks inside table cells as "<br>".
                appendStyled(text, inCell && isLineBreakTag(html) ? QStringLiteral("\n") : html,
                             style);
                break;
            }
            case CMARK_NODE_EMPH: {
                InlineStyle inner = style;
                inner.italic = true;
                walkInlines(node, inner, inCell, text);
                break;
            }
            case CMARK_NODE_STRONG: {
                InlineStyle inner = style;
                inner.bold = true;
                walkInlines(node, inner, inCell, text);
                break;
            }
            case CMARK_NODE_LINK: {
                InlineStyle inner = style;
                const QString url = QString::fromUtf8(cmark_node_get_url(node));
                inner.href = HolletMarkdown::isFollowable(url) ? url : QString();
                walkInlines(node, inner, inCell, text);
                break;
            }
            case CMARK_NODE_IMAGE:
                // The alt text stands for the image; nothing is loaded.
                walkInlines(node, style, inCell, text);
                break;
            default:
                if (isType(node, "strikethrough")) {
                    InlineStyle inner = style;
                    inner.strike = true;
                    walkInlines(node, inner, inCell, text);
                } else if (cmark_node_first_child(node)) {
                    walkInlines(node, style, inCell, text);
                } else {
                    appendStyled(text, literal(node), style);
                }
                break;
            }
        }
    }

    // A block whose text is empty is kept only where the element has no text by nature.
    void addPiece(MarkdownText &&piece, bool evenEmpty)
    {
        if (piece.isEmpty() && !evenEmpty)
            return;
        const int identity = chain.isEmpty() ? 0 : chain.last().identity;
        if (!blocks.isEmpty() && blocks.last().id == identity) {
            blocks.last().text.append(piece);
            return;
        }
        MarkdownBlock block;
        block.id = identity;
        block.text = std::move(piece);
        block.intents.reserve(chain.size());
        for (auto it = chain.crbegin(); it != chain.crend(); ++it)
            block.intents.append(*it);
        blocks.append(std::move(block));
    }
};

struct ParserDeleter
{
    void operator()(cmark_parser *p) const { cmark_parser_free(p); }
};
struct NodeDeleter
{
    void operator()(cmark_node *n) const { cmark_node_free(n); }
};

} // namespace

qsizetype MarkdownText::characterCount() const
{
    if (characters.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, characters);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

MarkdownText MarkdownText::fromCharacter(qsizetype from) const
{
    const qsizetype offset = graphemeOffset(characters, from);
    MarkdownText result;
    if (offset < 0)
        return result;
    result.characters = characters.mid(offset);
    for (const auto &range : formats) {
        const qsizetype start = std::max<qsizetype>(range.start, offset);
        const qsizetype end = range.start + range.length;
        if (end > start)
            result.formats.append({int(start - offset), int(end - start), range.format});
    }
    return result;
}

void MarkdownText::append(const MarkdownText &other)
{
    const int shift = int(characters.size());
    characters += other.characters;
    for (auto range : other.formats) {
        range.start += shift;
        formats.append(range);
    }
}

const MarkdownIntent *MarkdownBlock::first(MarkdownIntent::Kind kind) const
{
    for (const auto &intent : intents) {
        if (intent.kind == kind)
            return &intent;
    }
    return nullptr;
}

bool MarkdownBlock::has(MarkdownIntent::Kind kind) const
{
    return first(kind) != nullptr;
}

std::optional<int> MarkdownBlock::valueOfFirst(MarkdownIntent::Kind kind) const
{
    if (const auto *intent = first(kind))
        return intent->value;
    return std::nullopt;
}

std::optional<int> MarkdownBlock::listItemID() const
{
    if (const auto *intent = first(MarkdownIntent::Kind::ListItem))
        return intent->identity;
    return std::nullopt;
}

int MarkdownBlock::listDepth() const
{
    return int(std::count_if(intents.cbegin(), intents.cend(), [](const MarkdownIntent &i) {
        return i.kind == MarkdownIntent::Kind::ListItem;
    }));
}

std::optional<QString> MarkdownBlock::listMarker() const
{
    for (qsizetype i = 0; i < intents.size(); ++i) {
        if (intents[i].kind != MarkdownIntent::Kind::ListItem)
            continue;
        if (i + 1 < intents.size() && intents[i + 1].kind == MarkdownIntent::Kind::OrderedList)
            return QString::number(intents[i].value) + QLatin1Char('.');
        return QStringLiteral("•");
    }
    return std::nullopt;
}

bool MarkdownBlock::hasTaskPrefix() const
{
    if (!listItemID())
        return false;
    const qsizetype end = graphemeOffset(text.characters, 4);
    if (end < 0)
        return false;
    const QString prefix = text.characters.left(end).toLower();
    return prefix == QLatin1String("[x] ") || prefix == QLatin1String("[ ] ");
}

std::optional<QString> MarkdownBlock::taskMarker() const
{
    if (!hasTaskPrefix())
        return std::nullopt;
    return text.characters.at(1) == QLatin1Char(' ') ? QStringLiteral("☐") : QStringLiteral("☑");
}

MarkdownText MarkdownBlock::displayText() const
{
    return hasTaskPrefix() ? text.fromCharacter(4) : text;
}

std::optional<int> MarkdownBlock::tableID() const
{
    if (const auto *intent = first(MarkdownIntent::Kind::Table))
        return intent->identity;
    return std::nullopt;
}

std::optional<int> MarkdownBlock::rowID() const
{
    for (const auto &intent : intents) {
        if (intent.kind == MarkdownIntent::Kind::TableRow ||
            intent.kind == MarkdownIntent::Kind::TableHeaderRow)
            return intent.identity;
    }
    return std::nullopt;
}

QList<MarkdownIntent::Alignment> MarkdownBlock::tableColumns() const
{
    if (const auto *intent = first(MarkdownIntent::Kind::Table))
        return intent->columns;
    return {};
}

std::optional<int> MarkdownBlock::columnIndex() const
{
    return valueOfFirst(MarkdownIntent::Kind::TableCell);
}

bool MarkdownBlock::isTableHeader() const
{
    return has(MarkdownIntent::Kind::TableHeaderRow);
}

std::optional<QString> MarkdownBlock::codeLanguage() const
{
    if (const auto *intent = first(MarkdownIntent::Kind::CodeBlock))
        return intent->languageHint;
    return std::nullopt;
}

std::optional<int> MarkdownBlock::headingLevel() const
{
    return valueOfFirst(MarkdownIntent::Kind::Header);
}

bool MarkdownBlock::isThematicBreak() const
{
    return has(MarkdownIntent::Kind::ThematicBreak);
}

bool MarkdownBlock::isBlockQuote() const
{
    return has(MarkdownIntent::Kind::BlockQuote);
}

namespace HolletMarkdown {

QList<MarkdownBlock> blocks(const QString &source)
{
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    std::unique_ptr<cmark_node, NodeDeleter> document;
    if (parser) {
        for (const char *name : {"table", "strikethrough"}) {
            if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
                cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
        const QByteArray utf8 = source.toUtf8();
        cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
        document.reset(cmark_parser_finish(parser.get()));
    }
    if (!document) {
        MarkdownBlock block;
        block.text.characters = source;
        return {block};
    }
    Walker walker;
    walker.walkBlock(document.get());
    return walker.blocks;
}

QList<MarkdownText> tableCells(const QList<MarkdownBlock> &cells)
{
    if (cells.isEmpty())
        return {};
    const qsizetype columns = cells.first().tableColumns().size();
    QList<MarkdownText> result;
    result.reserve(columns);
    for (qsizetype column = 0; column < columns; ++column) {
        auto it = std::find_if(cells.cbegin(), cells.cend(), [column](const MarkdownBlock &b) {
            return b.columnIndex() == column;
        });
        result.append(it == cells.cend() ? MarkdownText() : it->text);
    }
    return result;
}

static bool allowedScheme(const QString &scheme)
{
    static const QStringList allowed{"http", "https", "mailto", "hollet"};
    return allowed.contains(scheme.toLower());
}

std::optional<QUrl> destination(const QUrl &url)
{
    if (url.scheme().isEmpty() || !allowedScheme(url.scheme()))
        return std::nullopt;
    return url;
}

bool isFollowable(QStringView destinationAsWritten)
{
    const qsizetype colon = destinationAsWritten.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QStringView scheme = destinationAsWritten.left(colon);
    if (!scheme.front().isLetter() || scheme.front().unicode() > 0x7f)
        return false;
    for (QChar c : scheme) {
        const bool ok = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('+') ||
                        c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    return allowedScheme(scheme.toString());
}

} // namespace HolletMarkdown
