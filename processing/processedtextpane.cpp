/*
 * Builds one column for a processing result: its caption, its warnings in two groups, and a reader
 * with the text of one page. A result without an extraction ends the column after the caption, and
 * the group and reader pointers then stay null. The warnings are sorted by how they begin, so each
 * one lands in exactly one group. Changing the page later replaces the reader's text and leaves
 * the other widgets as they are.
 */
#include "processing/processedtextpane.h"

#include "editor/markdownreader.h"
#include "platform/textstyle.h"
#include "processing/processingcatalogue.h"
#include "processing/processorhelp.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The caveats every run of a local processor adds; anything else concerns this document.
const QString tablePrefix = QStringLiteral("Check the original for table");
const QString orderPrefix = QStringLiteral("Document text orders blocks");

// Builds a wrapping label whose text can be selected by mouse or keyboard. The plain format
// matters because warnings and provider names come from the result and must not be read as markup.
QLabel *selectable(const QString &text, TextStyle::Font font, TextStyle::Colour colour)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAccessibleName(text);
    TextStyle::apply(label, font, QFont::Normal, colour);
    return label;
}

} // namespace

ProcessedTextPane::ProcessedTextPane(const ProcessingResult &result, qint64 page, QWidget *parent)
    : QWidget(parent), m_result(result), m_document(result.extraction()), m_page(page)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Processed text"));
    TextStyle::apply(heading, TextStyle::Font::headline);
    column->addWidget(heading);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_caption =
        selectable(processorLine(result), TextStyle::Font::caption, TextStyle::Colour::secondary);
    // Undoes the wrapping set by selectable, so the caption stays on one line with the help button
    // right after it.
    m_caption->setWordWrap(false);
    row->addWidget(m_caption, 0, Qt::AlignTop);
    row->addWidget(new ProcessorHelp(result.processor), 0, Qt::AlignTop);
    row->addStretch(1);
    column->addLayout(row);

    // m_reader is still null on this path; setPage tests for that before it dereferences
    // m_document.
    if (!m_document) {
        column->addStretch(1);
        return;
    }

    const QStringList attentionList = attention(*m_document);
    if (!attentionList.isEmpty()) {
        m_attention =
            new DisclosureGroup(QStringLiteral("Needs attention (%1)").arg(attentionList.size()));
        for (const QString &warning : attentionList)
            m_attention->contentLayout()->addWidget(
                selectable(warning, TextStyle::Font::callout, TextStyle::Colour::orange));
        column->addWidget(m_attention);
    }
    m_details = new DisclosureGroup(QStringLiteral("Processing details"));
    m_details->contentLayout()->addWidget(
        selectable(m_document->provider + QStringLiteral(" · ") + m_document->version,
                   TextStyle::Font::caption, TextStyle::Colour::primary));
    for (const QString &warning : details(*m_document))
        m_details->contentLayout()->addWidget(
            selectable(warning, TextStyle::Font::caption, TextStyle::Colour::secondary));
    column->addWidget(m_details);

    // The reader keeps its default page-link action, which does nothing: a page link in
    // extracted text points into some other workspace, if anywhere.
    m_reader = new MarkdownReader;
    m_reader->setAccessibleName(QStringLiteral("Processed page text"));
    m_reader->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_reader->setClipboard(QGuiApplication::clipboard());
    column->addWidget(m_reader, 1);
    setPage(page);
}

void ProcessedTextPane::setPage(qint64 page)
{
    m_page = page;
    if (!m_reader)
        return;
    // The sentence stands in only for a page number that is not found. A page that exists with
    // empty text shows an empty reader.
    m_reader->setText(pageText(*m_document, page).value_or(noTextSentence));
}

QString ProcessedTextPane::processorLine(const ProcessingResult &result)
{
    const QString origin = result.processor == u"agent"
                               ? QStringLiteral("Submitted by ") + result.actor_name
                               : QStringLiteral("Local processing");
    return QStringLiteral("Processor: ") + processorName(result.processor) + QStringLiteral(" · ") +
           origin;
}

QStringList ProcessedTextPane::attention(const ProcessedDocument &document)
{
    QStringList list;
    for (const QString &warning : document.warnings) {
        // A warning needs attention unless it begins with one of the two prefixes; the match is
        // case-sensitive, and the prefix elsewhere in the text does not count.
        if (!warning.startsWith(tablePrefix) && !warning.startsWith(orderPrefix))
            list.append(warning);
    }
    return list;
}

QStringList ProcessedTextPane::details(const ProcessedDocument &document)
{
    const QStringList attentionList = attention(document);
    QStringList list;
    for (const QString &warning : document.warnings) {
        // Defined as what attention leaves out, so a new prefix there moves its warnings here
        // without a change to this method. Repeated warnings are kept.
        if (!attentionList.contains(warning))
            list.append(warning);
    }
    return list;
}

std::optional<QString> ProcessedTextPane::pageText(const ProcessedDocument &document, qint64 page)
{
    // Matches the page's own number, not its position in the list, so gaps or another order do no
    // harm.
    for (const ProcessedDocument::Page &p : document.pages) {
        if (p.number == page)
            return p.text;
    }
    return std::nullopt;
}
