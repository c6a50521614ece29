/*
 * Turns Markdown source into a flat list of styled text blocks and answers questions about them.
 * blocks() lets cmark-gfm parse the source; Walker then follows the tree and keeps the chain of
 * block elements open at each point. A leaf or a finished run of inline text becomes a block with
 * a copy of that chain, innermost element first, and the block accessors rely on this order to
 * find list markers, table positions and heading levels. The link helpers at the end share one
 * list of schemes, applied both while walking and when a link is opened.
 */
#include "editor/holletmarkdown.h"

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
#include <vector>

namespace {

// Code-unit offset just after the first `count` grapheme clusters, or -1 when there are fewer.
qsizetype graphemeOffset(const QString &s, qsizetype count)
{
    // The finder reports boundaries after the start only, so offset 0 has to be answered here. For
    // "e" with a combining accent followed by "x", a count of 1 gives 2, since the accent belongs
    // to the first cluster.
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

// The family is looked up once, on the first call, and kept for the life of the process.
const QString &fixedFamily()
{
    // Without a GUI application there is no font database to ask.
    static const QString family = qGuiApp
                                      ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                                      : QStringLiteral("monospace");
    return family;
}

// Unlike the fixed font, the colour is read on each call, so a changed palette shows in text
// parsed afterwards; formats already made keep the old colour.
QColor linkColour()
{
    return qGuiApp ? QGuiApplication::palette().color(QPalette::Link) : QColor(Qt::blue);
}

// The inline styling in force at one point of the tree. Nested nodes start from a copy of the
// surrounding style, so emphasis inside a link keeps the link. An empty href means no link.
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
            // The family may be missing where the text is shown; the style hint then steers font
            // matching towards another monospaced one.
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

// Adds characters and, unless the style is plain, a format range in UTF-16 units. Plain text gets
// no range, so gaps between ranges mean default formatting.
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
        // A piece that touches the last range and has an equal format extends it. Bold "a", a soft
        // break and "b" arrive as three pieces and become one range of length 3; in "a b c" with
        // only "a" and "c" bold, the gap keeps ranges at 0 and 4.
        if (last.start + last.length == start && last.format == format) {
            last.length += chars.size();
            return;
        }
    }
    text.formats.append({int(start), int(chars.size()), format});
}

// cmark returns null for node kinds that carry no literal; these read as an empty string.
QString literal(cmark_node *node)
{
    const char *s = cmark_node_get_literal(node);
    return s ? QString::fromUtf8(s) : QString();
}

// Node types of cmark extensions get their numbers at registration, so they can't be case labels
// in a switch and are recognised by name.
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

// Container components (quotes, lists, list items) kept in a block's intents. Deeper containers
// add none, so their text reads as part of the deepest one kept: a block never carries more than
// this many, and nested input costs time and memory in proportion to its length.
constexpr int MaxContainerDepth = 32;

// Walks the parsed tree with cmark's iterator and stacks of its own: nothing recurses, so no
// input, however deeply it nests, can exhaust the thread's stack.
class Walker
{
public:
    QList<MarkdownBlock> blocks;

    void walk(cmark_node *document)
    {
        // The iterator reports an enter and an exit for nodes that can have children, but just an
        // enter for leaves; enter() and exit() depend on that pairing.
        cmark_iter *iter = cmark_iter_new(document);
        if (!iter)
            return;
        for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            cmark_node *node = cmark_iter_get_node(iter);
            if (event == CMARK_EVENT_ENTER)
                enter(node);
            else if (event == CMARK_EVENT_EXIT)
                exit(node);
        }
        cmark_iter_free(iter);
    }

private:
    // One per entered node that adds to the chain, sets a style or collects text; nodes beyond
    // the kept depth get none, so the stack stays as deep as what is kept.
    struct Frame
    {
        // exit() compares this pointer to tell whether the node being left is the one that opened
        // the top frame.
        cmark_node *node = nullptr;
        int pushed = 0;    // intents this node added to the chain
        int ordinal = 0;   // a list's next item ordinal; a row's next column
        bool text = false; // the node collects inline text for one block
        InlineStyle style; // the inline style inside the node
    };

    QList<MarkdownIntent> chain; // outermost first
    std::vector<Frame> frames;
    int containers = 0; // container components in the chain
    // Identities are unique within one walk. Blocks that carry the same identity for a list item,
    // row or table belong to the same one.
    int nextIdentity = 1;
    // One buffer is enough because paragraphs, headings and table cells hold inline content and so
    // never nest in each other.
    MarkdownText text; // the inline text being collected
    bool inCell = false;

    // Needs the node's frame on top already, since that frame counts the intents exit() must
    // remove. The returned reference holds only until the chain changes again.
    MarkdownIntent &push(MarkdownIntent::Kind kind)
    {
        MarkdownIntent intent;
        intent.kind = kind;
        intent.identity = nextIdentity++;
        chain.append(intent);
        ++frames.back().pushed;
        return chain.last();
    }

    // Raises the container count that exit() lowers again for the same four kinds; a container
    // pushed through push() directly would unbalance it.
    void pushContainer(MarkdownIntent::Kind kind, int value = 0)
    {
        push(kind).value = value;
        ++containers;
    }

    const InlineStyle &style() const
    {
        static const InlineStyle plain;
        return frames.empty() ? plain : frames.back().style;
    }

    // Opens a frame that inherits the style in force. The style is copied before push_back, which
    // may move the frames and leave the reference from style() dangling.
    Frame &enterFrame(cmark_node *node)
    {
        Frame frame;
        frame.node = node;
        frame.style = style();
        frames.push_back(std::move(frame));
        return frames.back();
    }

    void startText()
    {
        frames.back().text = true;
        text = MarkdownText();
    }

    // A leaf: the iterator gives it no exit, so it pushes and pops its intent at once.
    void leafBlock(MarkdownIntent intent, MarkdownText &&piece, bool evenEmpty)
    {
        // The fresh identity makes addPiece() start a new block instead of extending the previous
        // one.
        intent.identity = nextIdentity++;
        chain.append(std::move(intent));
        addPiece(std::move(piece), evenEmpty);
        chain.removeLast();
    }

    // Leaves are handled first and add text or a block without opening a frame. Nodes with
    // children follow, and extension nodes are tested by name last. A node that returns without a
    // frame leaves its children to the surrounding one.
    void enter(cmark_node *node)
    {
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
        case CMARK_NODE_CODE_BLOCK: {
            MarkdownIntent intent;
            intent.kind = MarkdownIntent::Kind::CodeBlock;
            const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
            // The first word of the fence line is the language: "cpp title=x" gives "cpp". A bare
            // fence gives an empty hint.
            intent.languageHint = info.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
            MarkdownText code;
            code.characters = literal(node);
            // cmark ends the code with a newline of its own. Just one is removed, so a blank last
            // line typed by the writer stays: "a\n\n" becomes "a\n".
            if (code.characters.endsWith(QLatin1Char('\n')))
                code.characters.chop(1);
            leafBlock(std::move(intent), std::move(code), true);
            return;
        }
        case CMARK_NODE_HTML_BLOCK: {
            // Raw HTML is untrusted text: shown as typed, never interpreted.
            MarkdownText html;
            html.characters = literal(node);
            while (html.characters.endsWith(QLatin1Char('\n')))
                html.characters.chop(1);
            leafBlock(MarkdownIntent(), std::move(html), false);
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK: {
            MarkdownIntent intent;
            intent.kind = MarkdownIntent::Kind::ThematicBreak;
            leafBlock(std::move(intent), MarkdownText(), true);
            return;
        }
        case CMARK_NODE_TEXT:
            appendStyled(text, literal(node), style());
            return;
        case CMARK_NODE_SOFTBREAK:
            appendStyled(text, QStringLiteral(" "), style());
            return;
        case CMARK_NODE_LINEBREAK:
            appendStyled(text, QStringLiteral("\n"), style());
            return;
        case CMARK_NODE_CODE: {
            // Works on a copy, so the code style ends with this piece and doesn't reach the text
            // after it.
            InlineStyle inner = style();
            inner.code = true;
            appendStyled(text, literal(node), inner);
            return;
        }
        case CMARK_NODE_HTML_INLINE: {
            const QString html = literal(node);
            // The extraction helper writes line breaks inside table cells as "<br>".
            appendStyled(text, inCell && isLineBreakTag(html) ? QStringLiteral("\n") : html,
                         style());
            return;
        }
        default:
            break;
        }

        switch (type) {
        case CMARK_NODE_BLOCK_QUOTE:
            if (containers < MaxContainerDepth) {
                enterFrame(node);
                pushContainer(MarkdownIntent::Kind::BlockQuote);
            }
            return;
        case CMARK_NODE_LIST:
            // A list is kept only with room for its items.
            if (containers + 2 <= MaxContainerDepth) {
                const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
                // An ordered list counts on from its first number whatever the later items say:
                // one starting at 3 numbers its items 3, 4, 5. Bullet items are counted from 1.
                enterFrame(node).ordinal = ordered ? cmark_node_get_list_start(node) : 1;
                pushContainer(ordered ? MarkdownIntent::Kind::OrderedList
                                      : MarkdownIntent::Kind::UnorderedList);
            }
            return;
        case CMARK_NODE_ITEM:
            // Fails when the list itself was left out for depth. With 31 containers open, a list
            // and its item would make 33, so neither gets a frame and the item's text joins the
            // enclosing element.
            if (!frames.empty() && frames.back().node == cmark_node_parent(node)) {
                // The ordinal is taken from the list's frame before enterFrame() puts the item's
                // own frame on top.
                const int ordinal = frames.back().ordinal++;
                enterFrame(node);
                pushContainer(MarkdownIntent::Kind::ListItem, ordinal);
            }
            return;
        case CMARK_NODE_PARAGRAPH:
            enterFrame(node);
            push(MarkdownIntent::Kind::Paragraph);
            startText();
            return;
        case CMARK_NODE_HEADING:
            enterFrame(node);
            push(MarkdownIntent::Kind::Header).value = cmark_node_get_heading_level(node);
            startText();
            return;
        case CMARK_NODE_EMPH:
            enterFrame(node).style.italic = true;
            return;
        case CMARK_NODE_STRONG:
            enterFrame(node).style.bold = true;
            return;
        case CMARK_NODE_LINK: {
            const QString url = QString::fromUtf8(cmark_node_get_url(node));
            // A destination that can't be followed loses its anchor but keeps its text: a link to
            // "notes.md" shows its label as ordinary text.
            enterFrame(node).style.href = HolletMarkdown::isFollowable(url) ? url : QString();
            return;
        }
        default:
            break;
        }
        if (isType(node, "table")) {
            enterFrame(node);
            auto &intent = push(MarkdownIntent::Kind::Table);
            const int columns = cmark_gfm_extensions_get_table_columns(node);
            const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);
            for (int i = 0; i < columns; ++i) {
                // Columns without an alignment mark, or without alignment data, count as
                // left-aligned.
                const uint8_t a = alignments ? alignments[i] : 0;
                intent.columns.append(a == 'c'   ? MarkdownIntent::Alignment::Center
                                      : a == 'r' ? MarkdownIntent::Alignment::Right
                                                 : MarkdownIntent::Alignment::Left);
            }
        } else if (isType(node, "table_row") || isType(node, "table_header")) {
            // cmark-gfm names header rows differently from body rows, so both names lead here, and
            // the header flag picks the kind.
            enterFrame(node);
            push(cmark_gfm_extensions_get_table_row_is_header(node)
                     ? MarkdownIntent::Kind::TableHeaderRow
                     : MarkdownIntent::Kind::TableRow);
        } else if (isType(node, "table_cell")) {
            // The row's frame is on top: it counts the columns.
            const int column = frames.back().ordinal++;
            enterFrame(node);
            push(MarkdownIntent::Kind::TableCell).value = column;
            startText();
            // Makes a "<br>" in the cell a line break; elsewhere the tag is shown as typed. exit()
            // clears it with the cell's text.
            inCell = true;
        } else if (isType(node, "strikethrough")) {
            enterFrame(node).style.strike = true;
        } else if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE &&
                   !cmark_node_first_child(node)) {
            // An inline of another kind stands for its literal text.
            appendStyled(text, literal(node), style());
        }
        // Images stand as their alt text (their children); nothing is loaded.
    }

    // Undoes what enter() did for the same node. Nodes that opened no frame, such as containers
    // beyond the depth limit, fail the comparison and change nothing.
    void exit(cmark_node *node)
    {
        if (frames.empty() || frames.back().node != node)
            return;
        Frame frame = std::move(frames.back());
        frames.pop_back();
        // The text must be delivered before the intents are removed below, because addPiece()
        // copies the chain as it stands.
        if (frame.text) {
            addPiece(std::move(text), false);
            text = MarkdownText();
            inCell = false;
        }
        for (int i = 0; i < frame.pushed; ++i) {
            switch (chain.last().kind) {
            case MarkdownIntent::Kind::BlockQuote:
            case MarkdownIntent::Kind::OrderedList:
            case MarkdownIntent::Kind::UnorderedList:
            case MarkdownIntent::Kind::ListItem:
                --containers;
                break;
            default:
                break;
            }
            chain.removeLast();
        }
    }

    // A block whose text is empty is kept only where the element has no text by nature.
    void addPiece(MarkdownText &&piece, bool evenEmpty)
    {
        // An empty paragraph or table cell therefore leaves no block; tableCells() fills the gap
        // for cells. Code blocks and thematic breaks pass evenEmpty and stay.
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
        // The chain is stored reversed, innermost first. A numbered item inside a quote yields
        // Paragraph, ListItem, OrderedList, BlockQuote, which is why first() finds the nearest
        // element.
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
// Freeing the document node releases the whole tree, so pointers to its nodes must not outlive it.
struct NodeDeleter
{
    void operator()(cmark_node *n) const { cmark_node_free(n); }
};

} // namespace

// Counts grapheme clusters, the unit fromCharacter() takes, not UTF-16 units.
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

// The text from the given grapheme cluster on, with its formats moved along. A start at or past
// the end gives an empty text.
MarkdownText MarkdownText::fromCharacter(qsizetype from) const
{
    const qsizetype offset = graphemeOffset(characters, from);
    MarkdownText result;
    if (offset < 0)
        return result;
    result.characters = characters.mid(offset);
    for (const auto &range : formats) {
        // Cuts a range at the new start and drops one that ends before it. With offset 4, a range
        // at 2 of length 5 ends at 7 and becomes start 0, length 3.
        const qsizetype start = std::max<qsizetype>(range.start, offset);
        const qsizetype end = range.start + range.length;
        if (end > start)
            result.formats.append({int(start - offset), int(end - start), range.format});
    }
    return result;
}

void MarkdownText::append(const MarkdownText &other)
{
    // The shift must be taken before the characters are added, as it is the old length that the
    // other text's ranges move by.
    const int shift = int(characters.size());
    characters += other.characters;
    for (auto range : other.formats) {
        range.start += shift;
        formats.append(range);
    }
}

// Returns the nearest enclosing element of the kind, because intents run from the inside out. The
// pointer is into this block's list and lasts only as long as that list is unchanged.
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

// The innermost list item. Several paragraphs of one item give the same number, which tells them
// from a new item.
std::optional<int> MarkdownBlock::listItemID() const
{
    if (const auto *intent = first(MarkdownIntent::Kind::ListItem))
        return intent->identity;
    return std::nullopt;
}

// Counts the items around the block, so text outside lists has depth 0. A list and its item take
// two of the 32 containers kept, which limits the result to 16.
int MarkdownBlock::listDepth() const
{
    return int(std::count_if(intents.cbegin(), intents.cend(), [](const MarkdownIntent &i) {
        return i.kind == MarkdownIntent::Kind::ListItem;
    }));
}

// Walker keeps an item only directly inside its list, so the intent after the item is that list
// and decides between number and bullet. An item with value 3 in an ordered list gives "3.".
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

// blocks() attaches no task list extension, so the brackets are still part of the text and are
// recognised here. The prefix is four clusters long including the space: "[X] Buy" matches,
// "[x]Buy" does not.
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
    // Index 1 lies between the brackets, and the prefix test above guarantees that it exists. It
    // is a space or an x in either case.
    return text.characters.at(1) == QLatin1Char(' ') ? QStringLiteral("☐") : QStringLiteral("☑");
}

// Drops the four clusters of the task prefix, since taskMarker() stands for them. Formats shift
// with the text.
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

// Header and body rows both count as rows. Cells with the same number lie side by side.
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

// None means that the block is no code; an empty string means code whose fence names no language.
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

// Parses the source into blocks in document order. Registration must come first, or the lookup by
// name below finds no extensions.
QList<MarkdownBlock> blocks(const QString &source)
{
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    std::unique_ptr<cmark_node, NodeDeleter> document;
    if (parser) {
        for (const char *name : {"table", "strikethrough"}) {
            // An extension that isn't found is passed over, and its syntax then stays ordinary
            // text.
            if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
                cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
        const QByteArray utf8 = source.toUtf8();
        cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
        document.reset(cmark_parser_finish(parser.get()));
    }
    // If the parser can't be made or yields no tree, the whole source is returned as one unstyled
    // block, so the reader still sees the text.
    if (!document) {
        MarkdownBlock block;
        block.text.characters = source;
        return {block};
    }
    Walker walker;
    walker.walk(document.get());
    return walker.blocks;
}

// Expects the cell blocks of one row and returns a text for each column of the table. With three
// columns and blocks for 0 and 2, the middle entry is empty, so later cells don't slide to the
// left.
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

// The one list of schemes that links may use. Case is ignored, so "HTTPS" passes.
static bool allowedScheme(const QString &scheme)
{
    static const QStringList allowed{"http", "https", "mailto", "hollet"};
    return allowed.contains(scheme.toLower());
}

// Returns the URL unchanged when its scheme is on the list, and none for a relative URL or another
// scheme.
std::optional<QUrl> destination(const QUrl &url)
{
    if (url.scheme().isEmpty() || !allowedScheme(url.scheme()))
        return std::nullopt;
    return url;
}

// Judges the destination as text, without a URL parser. What precedes the first colon must be a
// well-formed scheme: "notes.md" has no colon, ":x" has nothing before it, and "a/b:c" fails on
// the slash.
bool isFollowable(QStringView destinationAsWritten)
{
    const qsizetype colon = destinationAsWritten.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QStringView scheme = destinationAsWritten.left(colon);
    // A scheme starts with an ASCII letter; isLetter() alone would also accept letters of other
    // scripts.
    if (!scheme.front().isLetter() || scheme.front().unicode() > 0x7f)
        return false;
    for (QChar c : scheme) {
        const bool ok = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('+') ||
                        c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    // A well-formed scheme still has to be on the list: "ftp:" gets this far and is refused.
    return allowedScheme(scheme.toString());
}

} // namespace HolletMarkdown
