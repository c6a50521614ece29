/*
 * Renders a Markdown source as a scrolling column of native widgets, one entry per block and one
 * per table. A change of text or factory goes through rebuild(), which parses the source into
 * blocks, describes the entries without making widgets, and calls relayout(). Scrolling, resizing
 * and showing also end in relayout(), which builds the entries near the viewport, measures them,
 * corrects the scroll position and places them. An entry's height begins as an estimate and gives
 * way to the measured one, so relayout() holds the reader's place while tops shift. Widgets far
 * away are dropped and built again on return, so nothing that must last may live in them.
 */
#include "editor/markdownreader.h"

#include "editor/codecopybutton.h"
#include "editor/webparts.h"
#include "platform/pasteboard.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int Spacing = 10;   // between entries
constexpr int RowSpacing = 8; // between a row's quote bar, marker and text
constexpr int QuoteBarWidth = 3;
constexpr int MarkerMinWidth = 16;
constexpr int IndentStep = 18;
constexpr int CodePadding = 12;
constexpr int CodeHeaderSpacing = 8;
constexpr QSize CopyButtonSize(68, 22);
constexpr int CellPadding = 10;
constexpr int DiagramStartHeight = 180;
constexpr int PlaceholderTop = 20;
// Beyond the viewport, entries are built this far ahead so that scrolling finds them ready.
constexpr int BuildMargin = 300;
// Qt lays out a run of text without a place to break in time that grows with the square of its
// length (seconds for a few hundred thousand characters). A run far longer than any word, such as
// a pasted blob or thousands of nested brackets, may therefore break anywhere.
constexpr qsizetype LongRun = 1000;

// Counts UTF-16 code units between white space, line breaks included, so "ab cde" gives 3 and an
// empty text 0.
qsizetype longestRun(const QString &text)
{
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Colours until the shared text style lands: the palette's secondary text at the given opacity.
QColor secondary(const QPalette &palette, qreal opacity)
{
    QColor colour = palette.color(QPalette::PlaceholderText);
    // The opacity scales the alpha the palette colour already has: an alpha of 0.5 at opacity 0.35
    // ends as 0.175.
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

QColor tertiary(const QPalette &palette)
{
    QColor colour = palette.color(QPalette::Text);
    // Unlike secondary(), this replaces the colour's own alpha instead of scaling it.
    colour.setAlphaF(0.3);
    return colour;
}

QFont sized(QFont font, int pixels, bool semibold)
{
    font.setPixelSize(pixels);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    return font;
}

int bodyPixels(const QFont &font)
{
    // QFont::pixelSize() is -1 for a font set in points; QFontInfo reports the pixels actually
    // used, which the sizes derived from the body need.
    return QFontInfo(font).pixelSize();
}

QFont headingFont(const QFont &body, std::optional<int> level)
{
    if (!level)
        return body;
    // Heading sizes are fixed pixels and do not follow the body font. Level 3 and deeper share 16
    // and differ from body text by weight. estimate() has a line height to go with each of these
    // sizes.
    return sized(body, *level == 1 ? 22 : *level == 2 ? 19 : 16, true);
}

QFont codeFont(const QFont &body)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    // A body of 14 pixels gives 13 here, while one of 8 stops at the floor of 9.
    font.setPixelSize(std::max(9, bodyPixels(body) - 1)); // callout: one step below body
    return font;
}

QFont captionFont(const QFont &body)
{
    return sized(body, std::max(9, bodyPixels(body) - 3), false);
}

// Everything of a text's formats goes in through the cursor; nothing is read as markup.
void fill(QTextDocument *document, const MarkdownText &text)
{
    // The ranges must be in ascending order and must not overlap, as an overlapping range would
    // insert its characters twice. For "see docs now" with one range at 4 of length 4, the loop
    // inserts "see " plain and "docs" formatted, and the tail " now" follows plain. Plain
    // stretches pass an empty format explicitly, because the cursor would otherwise carry on the
    // format before it, such as a link's.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    qsizetype at = 0;
    for (const auto &range : text.formats) {
        if (range.start > at)
            cursor.insertText(text.characters.mid(at, range.start - at), QTextCharFormat());
        cursor.insertText(text.characters.mid(range.start, range.length), range.format);
        at = range.start + range.length;
    }
    if (at < text.characters.size())
        cursor.insertText(text.characters.mid(at), QTextCharFormat());
    cursor.endEditBlock();
}

// A read-only text view that is made as tall as its content, so it needs no scroll bars of its own
// and the page scrolls instead. CodeEntry turns the horizontal bar back on for long lines.
class ReaderText : public QTextBrowser
{
public:
    explicit ReaderText(QWidget *parent) : QTextBrowser(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With both switches off a click just emits anchorClicked, which textView() connects to
        // MarkdownReader::openLink(). Otherwise the browser would try to load the target in place
        // of the text.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setUndoRedoEnabled(false);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        QPalette p = palette();
        // The text sits on backgrounds its parents paint, such as the code block's panel and the
        // table's row bands, and an opaque base would cover them.
        p.setColor(QPalette::Base, Qt::transparent);
        setPalette(p);
    }

    int fitTo(int width)
    {
        document()->setTextWidth(width);
        // Rounded up, since a view even a fraction of a pixel too short would cut the last line.
        return int(std::ceil(document()->size().height()));
    }
};

// Base of the widgets relayout() stacks. fitTo() arranges the children for a width and returns the
// height needed; it does not resize the entry itself, which MarkdownReader::fit() does afterwards.
// An entry whose content changes size on its own reports it through the callback, which is empty
// unless build() sets it.
class ReaderEntry : public QWidget
{
public:
    using QWidget::QWidget;
    virtual int fitTo(int width) = 0;
    std::function<void()> changed;
};

// Stands in for the content of an empty text. Its height includes the gap above the label, and
// estimate() counts the same gap.
class PlaceholderEntry : public ReaderEntry
{
public:
    explicit PlaceholderEntry(QWidget *parent) : ReaderEntry(parent)
    {
        m_label = new QLabel(QStringLiteral("This page is ready for your ideas."), this);
        m_label->setTextFormat(Qt::PlainText);
        QPalette p = m_label->palette();
        p.setColor(QPalette::WindowText, tertiary(p));
        m_label->setPalette(p);
    }
    int fitTo(int width) override
    {
        const int h = m_label->sizeHint().height();
        m_label->setGeometry(0, PlaceholderTop, width, h);
        return PlaceholderTop + h;
    }

private:
    QLabel *m_label;
};

// A thematic break, one pixel high at any width and filled over its whole area.
class RuleEntry : public ReaderEntry
{
public:
    using ReaderEntry::ReaderEntry;
    int fitTo(int) override { return 1; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), secondary(palette(), 0.35));
    }
};

class QuoteBar : public QWidget
{
public:
    explicit QuoteBar(QWidget *parent) : QWidget(parent) { setObjectName("quoteBar"); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), secondary(palette(), 0.35));
    }
};

// A heading, paragraph or list-item paragraph: quote bar, marker column and text in one row.
class TextEntry : public ReaderEntry
{
public:
    TextEntry(QWidget *parent, int indent, bool quote, std::optional<QString> marker,
              int markerWidth, ReaderText *text)
        : ReaderEntry(parent), m_indent(indent), m_markerWidth(markerWidth), m_text(text)
    {
        m_text->setParent(this);
        if (quote)
            m_bar = new QuoteBar(this);
        if (marker) {
            m_marker = new QLabel(*marker, this);
            m_marker->setObjectName("marker");
            m_marker->setTextFormat(Qt::PlainText);
            m_marker->setAlignment(Qt::AlignRight | Qt::AlignTop);
            m_marker->setFont(text->font());
        }
    }

    int fitTo(int width) override
    {
        // The x position moves right past each part that is present. With a width of 400, an
        // indent of 18, a quote bar and a marker column of 16, it goes 18, 29, 53, and leaves 347
        // for the text.
        int x = m_indent;
        if (m_bar)
            x += QuoteBarWidth + RowSpacing;
        // The column takes its space even without a marker label, so later paragraphs of a list
        // item line up with the first.
        if (m_markerWidth > 0) {
            if (m_marker)
                m_marker->setGeometry(x, 0, m_markerWidth, m_marker->sizeHint().height());
            x += m_markerWidth + RowSpacing;
        }
        // Deep nesting in a narrow window can use up the whole width; the text still gets one
        // pixel, so the layout never sees a zero or negative width.
        const int textWidth = std::max(1, width - x);
        const int h = std::max(1, m_text->fitTo(textWidth));
        m_text->setGeometry(x, 0, textWidth, h);
        // The bar can be sized only now, because its height is that of the wrapped text.
        if (m_bar)
            m_bar->setGeometry(m_indent, 0, QuoteBarWidth, h);
        return h;
    }

private:
    int m_indent;
    int m_markerWidth;
    ReaderText *m_text;
    QuoteBar *m_bar = nullptr;
    QLabel *m_marker = nullptr;
};

// A code block on a rounded panel: a header with the language and an optional copy button, and
// below it the code, whose long lines scroll sideways instead of wrapping. The copy button may be
// null, and the header then shrinks to the label's height.
class CodeEntry : public ReaderEntry
{
public:
    CodeEntry(QWidget *parent, const QString &language, ReaderText *code, QWidget *copyButton)
        : ReaderEntry(parent), m_code(code), m_copy(copyButton)
    {
        m_language = new QLabel(language.isEmpty() ? QStringLiteral("Code") : language, this);
        m_language->setObjectName("codeLanguage");
        m_language->setTextFormat(Qt::PlainText);
        m_language->setFont(captionFont(parent->font()));
        QPalette p = m_language->palette();
        p.setColor(QPalette::WindowText, secondary(p, 1.0));
        m_language->setPalette(p);
        m_code->setParent(this);
        m_code->setLineWrapMode(QTextEdit::NoWrap);
        m_code->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (m_copy) {
            m_copy->setParent(this);
            m_copy->setFixedSize(CopyButtonSize);
        }
    }

    int fitTo(int width) override
    {
        const int inner = std::max(1, width - 2 * CodePadding);
        const int labelHeight = m_language->sizeHint().height();
        // The header is as high as its tallest part, and label and button are centred in it. With
        // the 22 pixel button and a label of 14, the label starts at 12 + 4 = 16, the code at 12 +
        // 22 + 8 = 42, and 60 pixels of code make the entry 42 + 60 + 12 = 114 high.
        const int header = std::max(labelHeight, m_copy ? CopyButtonSize.height() : 0);
        m_language->setGeometry(CodePadding, CodePadding + (header - labelHeight) / 2,
                                inner - (m_copy ? CopyButtonSize.width() : 0), labelHeight);
        if (m_copy)
            m_copy->move(width - CodePadding - CopyButtonSize.width(),
                         CodePadding + (header - CopyButtonSize.height()) / 2);
        QTextDocument *document = m_code->document();
        // No text width means no wrapping, so the size and ideal width read below are those of the
        // lines as written.
        document->setTextWidth(-1);
        int h = int(std::ceil(document->size().height()));
        // The scroll bar takes its height from inside the view, so without this extra room it
        // would cover the last line.
        if (document->idealWidth() > inner)
            h += m_code->horizontalScrollBar()->sizeHint().height();
        const int top = CodePadding + header + CodeHeaderSpacing;
        m_code->setGeometry(CodePadding, top, inner, h);
        return top + h + CodePadding;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, secondary(palette(), 0.06));
    }

private:
    ReaderText *m_code;
    QWidget *m_copy;
    QLabel *m_language;
};

// Wraps whatever widget the diagram factory returns, which may also be a plain label with an error
// text. The view's size can change after it is built, so the entry listens for that and has itself
// measured again.
class DiagramEntry : public ReaderEntry
{
public:
    DiagramEntry(QWidget *parent, QWidget *view) : ReaderEntry(parent), m_view(view)
    {
        m_view->setParent(this);
    }
    int fitTo(int width) override
    {
        // A view that ties its height to its width is asked for that height, others for their size
        // hint. Before either has a useful answer the start height is used, and the view's own
        // minimum and maximum have the last word.
        int h = m_view->hasHeightForWidth() ? m_view->heightForWidth(width)
                                            : m_view->sizeHint().height();
        if (h <= 0)
            h = DiagramStartHeight;
        h = std::clamp(h, m_view->minimumHeight(), m_view->maximumHeight());
        m_view->setGeometry(0, 0, width, h);
        return h;
    }

protected:
    // The entry has no layout, so Qt delivers the request that follows the view's updateGeometry()
    // to this widget.
    bool event(QEvent *event) override
    {
        // The view asks for another size once its diagram is drawn.
        if (event->type() == QEvent::LayoutRequest && changed)
            changed();
        return ReaderEntry::event(event);
    }

private:
    QWidget *m_view;
};

// The reader's table: one grid row per row of the table, one cell per declared column.
class MarkdownTable : public QWidget
{
public:
    MarkdownTable(QWidget *parent, const QList<MarkdownBlock> &cells,
                  const std::function<ReaderText *(const MarkdownText &, const QFont &,
                                                   Qt::Alignment, QWidget *)> &makeText)
        : QWidget(parent)
    {
        // Each cell carries the declared columns of its table, so the first one speaks for the
        // whole table; without cells there are no columns and the table has no size.
        const QList<MarkdownIntent::Alignment> columns =
            cells.isEmpty() ? QList<MarkdownIntent::Alignment>() : cells.first().tableColumns();
        for (qsizetype c = 0; c < columns.size(); ++c)
            m_widths.append(columnWidth(cells, int(c)));

        // The hash has no order, so this list keeps the rows in the order in which their first
        // cells appear.
        QList<int> rowIDs;
        QHash<int, QList<MarkdownBlock>> byRow;
        for (const auto &cell : cells) {
            const auto row = cell.rowID();
            if (!row)
                continue;
            if (!byRow.contains(*row))
                rowIDs.append(*row);
            byRow[*row].append(cell);
        }
        const QFont regular = parent->font();
        QFont semibold = regular;
        semibold.setWeight(QFont::DemiBold);
        for (int id : rowIDs) {
            const QList<MarkdownBlock> &rowCells = byRow[id];
            Row row;
            row.header = rowCells.first().isTableHeader();
            const QList<MarkdownText> texts = HolletMarkdown::tableCells(rowCells);
            for (qsizetype c = 0; c < texts.size(); ++c) {
                // An empty cell gets no widget but keeps its place as a null pointer, since the
                // position in the list is the column. Code that walks the cells must check for
                // null.
                row.cells.append(texts[c].isEmpty()
                                     ? nullptr
                                     : makeText(texts[c], row.header ? semibold : regular,
                                                alignment(cells, int(c)), this));
            }
            m_rows.append(row);
        }

        // Positions are worked out once, here, as column widths do not depend on the window. Each
        // column takes its text width plus padding on both sides: widths of 100 and 210 put the
        // second text at x = 130 and make the table 350 wide. A row is as high as its tallest cell
        // plus padding, so a row of empty cells is 20 high.
        int y = 0;
        for (Row &row : m_rows) {
            int height = 0;
            int x = 0;
            for (qsizetype c = 0; c < row.cells.size(); ++c) {
                if (ReaderText *text = row.cells[c]) {
                    const int h = text->fitTo(m_widths[c]);
                    text->setGeometry(x + CellPadding, y + CellPadding, m_widths[c], h);
                    height = std::max(height, h);
                }
                x += m_widths[c] + 2 * CellPadding;
            }
            row.top = y;
            row.height = height + 2 * CellPadding;
            y += row.height;
        }
        int width = 0;
        for (int w : m_widths)
            width += w + 2 * CellPadding;
        setFixedSize(width, y);
    }

    // min(max(7 × the longest cell's characters, 100), 300).
    static int columnWidth(const QList<MarkdownBlock> &cells, int column)
    {
        qsizetype longest = 0;
        for (const auto &cell : cells) {
            if (cell.columnIndex() == column)
                longest = std::max(longest, cell.text.characterCount());
        }
        // This is the text width without padding. A longest cell of 12 characters asks for 84 and
        // gets 100, one of 30 gets 210, and one of 60 asks for 420 and wraps at 300.
        return int(std::clamp<qsizetype>(7 * longest, 100, 300));
    }

    // A column outside the declared ones falls back to leading. Leading and trailing, rather than
    // left and right, let Qt mirror the cells in right-to-left text.
    static Qt::Alignment alignment(const QList<MarkdownBlock> &cells, int column)
    {
        if (cells.isEmpty())
            return Qt::AlignLeading;
        const auto columns = cells.first().tableColumns();
        if (column < 0 || column >= columns.size())
            return Qt::AlignLeading;
        switch (columns[column]) {
        case MarkdownIntent::Alignment::Center:
            return Qt::AlignHCenter;
        case MarkdownIntent::Alignment::Right:
            return Qt::AlignTrailing;
        case MarkdownIntent::Alignment::Left:
            break;
        }
        return Qt::AlignLeading;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor divider = secondary(palette(), 0.35);
        for (const Row &row : m_rows) {
            const QRect band(0, row.top, width(), row.height);
            painter.fillRect(band, secondary(palette(), row.header ? 0.1 : 0.035));
            // QRect::bottom() is the last pixel row inside the band, so the divider of a band from
            // 0 with height 40 is drawn at 39 and the next band does not paint over it.
            painter.fillRect(QRect(0, band.bottom(), width(), 1), divider);
        }
    }

private:
    // The geometry of a row is filled in after its cells are made, and paintEvent() reads it to
    // draw the band behind them.
    struct Row
    {
        bool header = false;
        QList<ReaderText *> cells;
        int top = 0;
        int height = 0;
    };
    QList<int> m_widths;
    QList<Row> m_rows;
};

// Lets a table wider than the page scroll sideways on its own. The table keeps its fixed size at
// any page width; just the scroll area around it changes.
class TableEntry : public ReaderEntry
{
public:
    TableEntry(QWidget *parent, MarkdownTable *table) : ReaderEntry(parent), m_table(table)
    {
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(false);
        m_scroll->viewport()->setAutoFillBackground(false);
        // The scroll area takes ownership of the table, which was made as a child of the reader's
        // viewport.
        m_scroll->setWidget(m_table);
        m_table->setAutoFillBackground(false);
    }
    int fitTo(int width) override
    {
        int h = m_table->height();
        // The bar appears when the table is wider than the entry, and the added height keeps it
        // off the last row.
        if (m_table->width() > width)
            h += m_scroll->horizontalScrollBar()->sizeHint().height();
        m_scroll->setGeometry(0, 0, width, h);
        return h;
    }

private:
    MarkdownTable *m_table;
    QScrollArea *m_scroll;
};

} // namespace

MarkdownReader::MarkdownReader(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_copyButtonFactory = [](const QString &text, QClipboard *clipboard, QWidget *parent) {
        return new CodeCopyButton(text, std::make_shared<Pasteboard>(clipboard), parent);
    };
    // Diagrams are drawn by the web module, loaded here if nothing loaded it before.
    m_diagramFactory = [](const QString &source, QWidget *parent) -> QWidget * {
        if (const WebParts *parts = WebModule::parts())
            return parts->diagram(source, parent);
        auto *failed = new QLabel(WebModule::error(), parent);
        failed->setTextFormat(Qt::PlainText);
        // Word wrap also gives the label a height for its width, which is what DiagramEntry asks
        // for first.
        failed->setWordWrap(true);
        return failed;
    };
    // Even a reader that is never given a text needs the placeholder entry.
    rebuild();
}

MarkdownReader::~MarkdownReader() = default;

// The text is not compared with the old one: setting the same text again also rebuilds the entries
// and returns to the top.
void MarkdownReader::setText(const QString &text)
{
    m_text = text;
    rebuild();
}

void MarkdownReader::setOpenHolletLink(std::function<void(const QUrl &)> openHolletLink)
{
    m_openHolletLink = std::move(openHolletLink);
}

// The clipboard is read when a code entry is built, so copy buttons that already exist keep the
// one they were given. Without one, codeEntry() falls back to the application's clipboard.
void MarkdownReader::setClipboard(QClipboard *clipboard)
{
    m_clipboard = clipboard;
}

// An empty factory gives code blocks without a copy button.
void MarkdownReader::setCopyButtonFactory(CopyButtonFactory factory)
{
    m_copyButtonFactory = std::move(factory);
    rebuild();
}

// With an empty factory, diagram sources are shown as ordinary code blocks. That choice is made in
// rebuild(), so the entries have to be made anew.
void MarkdownReader::setDiagramFactory(DiagramFactory factory)
{
    m_diagramFactory = std::move(factory);
    rebuild();
}

void MarkdownReader::rebuild()
{
    for (Entry &entry : m_entries) {
        if (entry.widget) {
            entry.widget->hide();
            // Not deleted at once: a link click inside it may be what changed the text.
            entry.widget->deleteLater();
        }
    }
    m_entries.clear();
    m_blocks = HolletMarkdown::blocks(m_text);

    // The test is for a text without a single character; one of blanks gets no placeholder.
    if (m_text.isEmpty()) {
        Entry entry;
        entry.kind = Entry::Kind::Placeholder;
        m_entries.push_back(entry);
    }
    // Gathers the block indices of each table's cells first, so that the loop below can make one
    // entry for the table when it meets the first cell. A paragraph, four cells of one table and
    // another paragraph become three entries.
    QHash<int, QList<int>> tables;
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        if (auto table = m_blocks[i].tableID())
            tables[*table].append(int(i));
    }
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        const MarkdownBlock &block = m_blocks[i];
        const std::optional<int> previousTable = i > 0 ? m_blocks[i - 1].tableID() : std::nullopt;
        Entry entry;
        entry.block = int(i);
        if (const auto table = block.tableID()) {
            if (previousTable == table)
                continue; // shown at its first cell
            entry.kind = Entry::Kind::Table;
            entry.cells = tables.value(*table);
        } else {
            const auto item = block.listItemID();
            // The marker belongs to the block where the list item differs from that of the block
            // before. A second paragraph directly after the first in the same item therefore shows
            // none.
            entry.showMarker = item && (i == 0 || m_blocks[i - 1].listItemID() != item);
            const auto language = block.codeLanguage();
            entry.diagram = m_diagramFactory && language &&
                            language->compare(QLatin1String("mermaid"), Qt::CaseInsensitive) == 0;
        }
        m_entries.push_back(entry);
    }
    // Must come before the scroll bar is reset, which can itself run relayout() through
    // scrollContentsBy(). A width that matches no viewport makes relayout() estimate the new
    // entries, whose heights are still zero.
    m_width = -1;
    verticalScrollBar()->setValue(0);
    relayout();
}

// A cheap guess at an entry's height that needs no widget, so that a long document has a scroll
// range at once. It ignores indents, markers and real word widths; relayout() puts the measured
// height in its place once the entry is built.
int MarkdownReader::estimate(const Entry &entry, int width, const QFontMetrics &metrics) const
{
    const int line = metrics.lineSpacing();
    const int perLine = std::max(1, width / std::max(1, metrics.averageCharWidth()));
    // Full lines, plus line breaks, plus one for the rest: 200 characters at 80 a line with one
    // line break count as 2 + 1 + 1 = 4 lines.
    auto lines = [perLine](const QString &s) {
        return int(s.size() / perLine) + int(s.count(QLatin1Char('\n'))) + 1;
    };
    switch (entry.kind) {
    case Entry::Kind::Placeholder:
        return PlaceholderTop + line;
    case Entry::Kind::Table: {
        int rows = 0;
        std::optional<int> last;
        for (int i : entry.cells) {
            // Cells come in document order, so a change of row ID marks a new row.
            if (m_blocks[i].rowID() != last) {
                ++rows;
                last = m_blocks[i].rowID();
            }
        }
        return rows * (line + 2 * CellPadding);
    }
    case Entry::Kind::Block:
        break;
    }
    const MarkdownBlock &block = m_blocks[entry.block];
    if (block.isThematicBreak())
        return 1;
    if (entry.diagram)
        return DiagramStartHeight;
    // Mirrors the arrangement in CodeEntry, with the header taken as one line. At a line height of
    // 16, three lines of code give 24 + 16 + 8 + 48 = 96.
    if (block.codeLanguage())
        return 2 * CodePadding + line + CodeHeaderSpacing +
               (int(block.text.characters.count(QLatin1Char('\n'))) + 1) * line;
    if (auto level = block.headingLevel())
        return lines(block.text.characters) * (*level == 1 ? 28 : *level == 2 ? 24 : 20);
    return lines(block.text.characters) * line;
}

// The result is really a ReaderText, and the callers rely on that when they cast it back.
QTextBrowser *MarkdownReader::textView(const MarkdownText &text, const QFont &font, QWidget *parent)
{
    auto *view = new ReaderText(parent);
    view->setFont(font);
    fill(view->document(), text);
    if (longestRun(text.characters) > LongRun) {
        // The option covers the whole document, so ordinary words in the same view may be broken
        // too.
        QTextOption option = view->document()->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAnywhere);
        view->document()->setDefaultTextOption(option);
    }
    connect(view, &QTextBrowser::anchorClicked, this, &MarkdownReader::openLink);
    return view;
}

QWidget *MarkdownReader::textEntry(const MarkdownBlock &block, bool showMarker)
{
    const QFont font = headingFont(this->font(), block.headingLevel());
    auto *text = static_cast<ReaderText *>(textView(block.displayText(), font, viewport()));
    const int depth = block.listDepth();
    const auto listMarker = block.listMarker();
    const auto taskMarker = block.taskMarker();
    std::optional<QString> marker;
    int markerWidth = 0;
    if (listMarker) {
        // The column is as wide whether or not the marker shows, so that an item's texts align.
        const QFontMetrics metrics(font);
        // Takes the widest of the minimum, the list marker and the task marker, measured in the
        // font the label will use.
        markerWidth = std::max({MarkerMinWidth, metrics.horizontalAdvance(*listMarker),
                                taskMarker ? metrics.horizontalAdvance(*taskMarker) : 0});
        if (showMarker)
            marker = taskMarker ? *taskMarker : *listMarker;
    }
    // The first list level is not indented; each further one adds 18, so depth 3 starts at 36.
    return new TextEntry(viewport(), depth > 1 ? IndentStep * (depth - 1) : 0, block.isBlockQuote(),
                         marker, markerWidth, text);
}

// Call it for blocks that have a code language, as the optional is read without a check; build()
// sees to that. The button gets the block's characters, not what the view displays.
QWidget *MarkdownReader::codeEntry(const MarkdownBlock &block)
{
    auto *code = static_cast<ReaderText *>(textView(block.text, codeFont(font()), viewport()));
    QWidget *copy = nullptr;
    if (m_copyButtonFactory) {
        QClipboard *clipboard = m_clipboard ? m_clipboard.data() : QGuiApplication::clipboard();
        copy = m_copyButtonFactory(block.text.characters, clipboard, viewport());
    }
    return new CodeEntry(viewport(), *block.codeLanguage(), code, copy);
}

QWidget *MarkdownReader::tableEntry(const QList<int> &cells)
{
    QList<MarkdownBlock> blocks;
    blocks.reserve(cells.size());
    for (int i : cells)
        blocks.append(m_blocks[i]);
    auto makeText = [this](const MarkdownText &text, const QFont &font, Qt::Alignment alignment,
                           QWidget *parent) {
        auto *view = static_cast<ReaderText *>(textView(text, font, parent));
        view->setObjectName("tableCell");
        // Starts from the view's present option, so that the break-anywhere mode textView() may
        // have set survives the change of alignment.
        QTextOption option = view->document()->defaultTextOption();
        option.setAlignment(alignment);
        view->document()->setDefaultTextOption(option);
        return view;
    };
    return new TableEntry(viewport(), new MarkdownTable(viewport(), blocks, makeText));
}

QWidget *MarkdownReader::build(const Entry &entry)
{
    switch (entry.kind) {
    case Entry::Kind::Placeholder:
        return new PlaceholderEntry(viewport());
    case Entry::Kind::Table:
        return tableEntry(entry.cells);
    case Entry::Kind::Block:
        break;
    }
    const MarkdownBlock &block = m_blocks[entry.block];
    if (block.isThematicBreak())
        return new RuleEntry(viewport());
    // Must be tested before the code language, since a diagram block has one as well and would
    // otherwise come out as code.
    if (entry.diagram) {
        auto *diagram =
            new DiagramEntry(viewport(), m_diagramFactory(block.text.characters, viewport()));
        // The entry is looked up by its widget, because a rebuild may have replaced the list while
        // the old widget waits to be deleted; it then matches nothing. Clearing the measured flag
        // makes relayout() ask for the height again. The layout is queued rather than run here,
        // since the request may arrive in the middle of one.
        diagram->changed = [this, diagram] {
            for (Entry &e : m_entries) {
                if (e.widget == diagram)
                    e.measured = false;
            }
            scheduleRelayout();
        };
        return diagram;
    }
    if (block.codeLanguage())
        return codeEntry(block);
    return textEntry(block, entry.showMarker);
}

int MarkdownReader::fit(QWidget *widget, int width) const
{
    // The cast is unchecked: the widget must come from build(), whose results all derive from
    // ReaderEntry.
    const int h = static_cast<ReaderEntry *>(widget)->fitTo(width);
    widget->resize(width, h);
    return h;
}

// Drops an entry's widget but keeps its height, so the positions of the others do not move.
// Diagrams stay, which spares running the diagram factory again on the way back.
void MarkdownReader::release(Entry &entry)
{
    if (!entry.widget || entry.diagram)
        return;
    entry.widget->hide();
    entry.widget->deleteLater();
    entry.widget = nullptr;
}

void MarkdownReader::scheduleRelayout()
{
    if (m_relayoutQueued)
        return;
    m_relayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the layout runs, so that a request made during it queues another round
        // instead of being lost. Requests that arrive before the timer fires share one layout.
        m_relayoutQueued = false;
        relayout();
    });
}

void MarkdownReader::relayout()
{
    const int width = viewport()->width();
    const int viewHeight = viewport()->height();
    // Placing and sizing widgets can lead back here through events; the flag turns such nested
    // calls away while heights and tops are half updated. Without a visible area there is nothing
    // to lay out.
    if (m_layingOut || width <= 0 || viewHeight <= 0)
        return;
    m_layingOut = true;

    if (width != m_width) {
        const QFontMetrics metrics(font());
        for (Entry &entry : m_entries) {
            // Just entries that have no height yet are estimated. After a change of width the
            // others keep their old height as a guess until they come near the viewport and are
            // measured again.
            if (!entry.measured && entry.height == 0)
                entry.height = estimate(entry, width, metrics);
            entry.measured = false; // a measured height stays as the estimate
        }
        m_width = width;
    }

    const int count = int(m_entries.size());
    auto computeTops = [this, count] {
        // One more element than entries: the last holds the total height, without spacing after
        // the final entry. Heights of 20, 30 and 40 give 0, 30, 70 and a total of 110.
        m_tops.resize(count + 1);
        int y = 0;
        for (int i = 0; i < count; ++i) {
            m_tops[i] = y;
            y += m_entries[i].height + (i + 1 < count ? Spacing : 0);
        }
        m_tops[count] = y;
    };
    auto firstBelow = [this, count](int y) { // first entry whose bottom is below y
        // A binary search, which needs tops that match the current heights. With the first entry
        // 20 high, a y of 20 already yields the second one. Past the last entry the result is the
        // count, which is still a valid index into the tops.
        int lo = 0, hi = count;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (m_tops[mid] + m_entries[mid].height <= y)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };

    computeTops();
    QScrollBar *bar = verticalScrollBar();
    int scroll = bar->value();
    // A reader at the very end stays there when heights change. The test for a positive position
    // keeps an unscrolled page, where value and maximum are both 0, from counting as at its end.
    const bool atEnd = scroll > 0 && scroll >= bar->maximum();
    const int anchor = firstBelow(scroll);
    // Remembers where the first visible entry sits relative to the view. With its top at 300 and a
    // scroll of 340 the offset is -40; if entries above grow by 25, the top becomes 325 and the
    // scroll 365, so the text stays put on screen.
    const int anchorOffset = anchor < count ? m_tops[anchor] - scroll : 0;

    // Measuring replaces estimates, which moves tops and perhaps the scroll position, and that can
    // bring unbuilt entries into range. The passes go on until no height changes and the scroll
    // position holds; the limit ends the loop if heights do not settle.
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        const int top = scroll - BuildMargin;
        const int bottom = scroll + viewHeight + BuildMargin;
        // The loop keeps its own running y, because the stored tops are out of date as soon as one
        // entry's height changes.
        int y = m_tops[firstBelow(std::max(0, top))];
        for (int i = firstBelow(std::max(0, top)); i < count && y < bottom; ++i) {
            Entry &entry = m_entries[i];
            if (!entry.widget) {
                entry.widget = build(entry);
                // A widget built again after release() has a known height but has not arranged its
                // children yet, so it must be fitted once more.
                entry.measured = false;
            }
            if (!entry.measured) {
                const int h = fit(entry.widget, width);
                entry.measured = true;
                changed |= h != entry.height;
                entry.height = h;
            }
            y += entry.height + Spacing;
        }
        computeTops();
        const int maximum = std::max(0, m_tops[count] - viewHeight);
        int next = atEnd ? maximum : (anchor < count ? m_tops[anchor] - anchorOffset : scroll);
        next = std::clamp(next, 0, maximum);
        if (!changed && next == scroll)
            break;
        scroll = next;
    }

    const int maximum = std::max(0, m_tops[count] - viewHeight);
    {
        const QSignalBlocker blocker(bar);
        bar->setRange(0, maximum);
        bar->setPageStep(viewHeight);
        bar->setSingleStep(QFontMetrics(font()).lineSpacing() * 3);
        bar->setValue(scroll);
    }
    for (int i = 0; i < count; ++i) {
        Entry &entry = m_entries[i];
        if (!entry.widget)
            continue;
        const int top = m_tops[i] - scroll;
        // With a view height of 600, entries are built to 900 below the view's top but released
        // once they start past 1800 or end above -1200. The gap keeps small scrolls back and forth
        // from rebuilding widgets. A diagram survives release() and is still moved.
        if (top + entry.height < -2 * viewHeight || top > 3 * viewHeight) {
            release(entry);
            if (!entry.widget)
                continue;
        }
        entry.widget->move(0, top);
        entry.widget->show();
    }
    viewport()->update();
    m_layingOut = false;
}

// A new width makes the entries due for measuring again, while a new height alone may bring more
// of them into range.
void MarkdownReader::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void MarkdownReader::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    relayout();
}

// The distances are not needed: relayout() reads the bar's value and places the widgets from it.
void MarkdownReader::scrollContentsBy(int, int)
{
    relayout();
}

void MarkdownReader::openLink(const QUrl &url)
{
    // Links come from the document, so a scheme outside the permitted list is ignored without a
    // message.
    if (!HolletMarkdown::destination(url))
        return;
    if (url.scheme().compare(QLatin1String("hollet"), Qt::CaseInsensitive) == 0) {
        if (m_openHolletLink)
            m_openHolletLink(url);
        // Returns even without a handler, so the application's own links are not passed on to the
        // desktop.
        return;
    }
    QDesktopServices::openUrl(url);
}
