#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>
#include <QUrl>

#include <optional>

// Text with inline formats: emphasis, inline code, strikethrough and kept links (anchor href,
// link colour, single underline). Nothing else is carried.
struct MarkdownText
{
    QString characters;
    QList<QTextLayout::FormatRange> formats;

    // Characters are grapheme clusters, not UTF-16 code units.
    qsizetype characterCount() const;
    // The text from the grapheme at `from` to the end, formats kept and shifted.
    MarkdownText fromCharacter(qsizetype from) const;
    void append(const MarkdownText &other);
    bool isEmpty() const { return characters.isEmpty(); }
};

// One component of a block's structure, innermost first in `MarkdownBlock::intents`.
struct MarkdownIntent
{
    enum class Kind {
        Paragraph,
        Header,
        OrderedList,
        UnorderedList,
        ListItem,
        CodeBlock,
        BlockQuote,
        ThematicBreak,
        Table,
        TableHeaderRow,
        TableRow,
        TableCell,
    };
    enum class Alignment { Left, Center, Right };

    Kind kind = Kind::Paragraph;
    int identity = 0;
    // Header: the level; list item: the ordinal; table cell: the column index.
    int value = 0;
    // Code block: the first word of the info string as written, "" without one.
    QString languageHint;
    // Table: one entry per declared column.
    QList<Alignment> columns;
};

// One innermost block element of a Markdown source, with what a native view needs of it.
struct MarkdownBlock
{
    int id = 0;
    MarkdownText text;
    QList<MarkdownIntent> intents;

    std::optional<int> listItemID() const;
    int listDepth() const;
    std::optional<QString> listMarker() const;
    std::optional<QString> taskMarker() const;
    MarkdownText displayText() const;
    std::optional<int> tableID() const;
    std::optional<int> rowID() const;
    QList<MarkdownIntent::Alignment> tableColumns() const;
    std::optional<int> columnIndex() const;
    bool isTableHeader() const;
    std::optional<QString> codeLanguage() const;
    std::optional<int> headingLevel() const;
    bool isThematicBreak() const;
    bool isBlockQuote() const;

private:
    const MarkdownIntent *first(MarkdownIntent::Kind kind) const;
    bool has(MarkdownIntent::Kind kind) const;
    std::optional<int> valueOfFirst(MarkdownIntent::Kind kind) const;
    bool hasTaskPrefix() const;
};

namespace HolletMarkdown {

// The blocks of a source in document order. Raw HTML is kept as literal text; only an inline
// "<br>" inside a table cell becomes a line break there.
QList<MarkdownBlock> blocks(const QString &source);

// The cells of one table row, one text per declared column; missing cells are empty.
QList<MarkdownText> tableCells(const QList<MarkdownBlock> &cells);

// The URL when its scheme may be followed (http, https, mailto, hollet in any case), else none.
std::optional<QUrl> destination(const QUrl &url);

// The same test on a destination as written (QUrl lower-cases schemes).
bool isFollowable(QStringView destinationAsWritten);

} // namespace HolletMarkdown

Q_DECLARE_TYPEINFO(MarkdownText, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(MarkdownIntent, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(MarkdownBlock, Q_RELOCATABLE_TYPE);
