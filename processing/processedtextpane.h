#pragma once

#include "platform/disclosuregroup.h"
#include "processing/processingrecords.h"

#include <QLabel>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <optional>

class MarkdownReader;
class QVBoxLayout;

// One processing result for one page: who made it, the extraction's warnings (those that need
// the owner's attention apart from the processor's standing caveats) and the page's text.
class ProcessedTextPane : public QWidget
{
    Q_OBJECT
public:
    static inline const QString noTextSentence = QStringLiteral("No text on this page.");

    ProcessedTextPane(const ProcessingResult &result, qint64 page, QWidget *parent = nullptr);

    // Shows another page in the same reader.
    void setPage(qint64 page);
    qint64 page() const { return m_page; }
    const ProcessingResult &result() const { return m_result; }

    // "Processor: <name> · <origin>".
    static QString processorLine(const ProcessingResult &result);
    // The warnings that need attention, and the standing caveats, both in the document's order.
    static QStringList attention(const ProcessedDocument &document);
    static QStringList details(const ProcessedDocument &document);
    // The text of the first page numbered page; none when no page has that number.
    static std::optional<QString> pageText(const ProcessedDocument &document, qint64 page);

    QLabel *caption() const { return m_caption; }
    // None without an extraction, or (attention) without attention entries.
    DisclosureGroup *attentionGroup() const { return m_attention; }
    DisclosureGroup *detailsGroup() const { return m_details; }
    MarkdownReader *reader() const { return m_reader; }

private:
    ProcessingResult m_result;
    std::optional<ProcessedDocument> m_document;
    qint64 m_page;
    QLabel *m_caption = nullptr;
    DisclosureGroup *m_attention = nullptr;
    DisclosureGroup *m_details = nullptr;
    MarkdownReader *m_reader = nullptr;
};
