/*
 * Shows the result of a processing proposal together with the document's previous text. load()
 * clears the state, takes the candidate id from the item's payload and starts fetch(), whose reply
 * sets a result, an error or the missing flag before render() brings the widgets in line. Loading
 * waits for the first show; after that an item with another id loads anew. The previous text is
 * refreshed apart from this, by showPrevious().
 */
#include "processing/processingreview.h"

#include "model/holletmodel.h"
#include "platform/textstyle.h"
#include "processing/processedtextpane.h"
#include "processing/processingcomparison.h"
#include "processing/processingtrial.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ProcessingReview::ProcessingReview(HolletModel *model, ReviewItem item, QWidget *parent)
    : QWidget(parent), m_model(model), m_item(std::move(item))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);

    m_errorLabel = new QLabel;
    // Plain text, so that markup in a message appears as written.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorLabel->setAccessibleName(QStringLiteral("Error"));
    TextStyle::apply(m_errorLabel, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::red);
    m_errorLabel->setVisible(false);
    m_column->addWidget(m_errorLabel);

    m_notice = new QLabel(unavailableSentence);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAccessibleName(unavailableSentence);
    TextStyle::apply(m_notice, TextStyle::Font::callout, QFont::Normal, TextStyle::Colour::orange);
    m_notice->setVisible(false);
    m_column->addWidget(m_notice);

    m_previous = new DisclosureGroup(QStringLiteral("Previous document text"));
    m_previousText = new QPlainTextEdit;
    m_previousText->setReadOnly(true);
    m_previousText->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    m_previousText->setAccessibleName(QStringLiteral("Previous document text"));
    m_previousText->setMinimumHeight(160);
    m_previous->contentLayout()->addWidget(m_previousText);
    m_column->addWidget(m_previous);

    m_tryAnother = new QPushButton(QStringLiteral("Try another processor"));
    // In a dialog, Enter could otherwise press this button and leave for another destination.
    m_tryAnother->setAutoDefault(false);
    connect(m_tryAnother, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->showDestination(QStringLiteral("processing"));
    });
    m_column->addWidget(m_tryAnother, 0, Qt::AlignLeft);
    m_column->addStretch(1);

    // Fills the text once now, because the signal reports only later snapshots.
    showPrevious();
    if (model)
        connect(model, &HolletModel::snapshotChanged, this, &ProcessingReview::showPrevious);
}

ProcessingReview::~ProcessingReview() = default;

void ProcessingReview::setItem(ReviewItem item)
{
    // Compared before the move overwrites the old item. The same id with a changed payload
    // refreshes the previous text alone; before the first show no load is needed, as showEvent
    // will use the newest item.
    const bool rekeyed = item.id != m_item.id;
    m_item = std::move(item);
    showPrevious();
    if (rekeyed && m_shown)
        load();
}

// Every way of not finding an id gives the same empty answer: a payload of {"candidate_id": "c7"}
// yields c7, while the number 7, a JSON array or no payload yields none.
std::optional<QString> ProcessingReview::candidateID(const ReviewItem &item)
{
    if (!item.payload)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(item.payload->toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue id = document.object().value(QStringLiteral("candidate_id"));
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

void ProcessingReview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events also come when the widget is hidden and shown again; the result already loaded
    // is kept then.
    if (m_shown)
        return;
    m_shown = true;
    load();
}

void ProcessingReview::load()
{
    // Counted up even when nothing will be fetched, so a reply still under way goes stale. If item
    // A loads as 1 and item B as 2, A's late reply finds 2 and is dropped.
    const quint64 generation = ++m_generation;
    m_result.reset();
    m_error.reset();
    m_missing = false;
    m_loading = false;
    const std::optional<QString> candidate = candidateID(m_item);
    if (!candidate || !m_model) {
        m_missing = true;
        render();
        return;
    }
    m_loading = true;
    // With the result cleared, this takes down the former comparison and error while the request
    // runs; the loading flag keeps the notice hidden.
    render();
    detach(fetch(*candidate, generation), this);
}

// A reply for a proposal the panel no longer shows is dropped.
QCoro::Task<> ProcessingReview::fetch(QString candidate, quint64 generation)
{
    // The widget may be destroyed during the wait, so self has to be tested before a member is
    // read.
    const QPointer<ProcessingReview> self = this;
    const auto reply = co_await ProcessingTrial::result(m_model, candidate);
    if (!self || m_generation != generation)
        co_return;
    m_loading = false;
    // The reply has two layers: without a value the request failed; with one, the inner optional
    // tells whether there is a result.
    if (!reply)
        m_error = reply.failure;
    else if (*reply)
        m_result = **reply;
    else
        m_missing = true;
    render();
}

void ProcessingReview::render()
{
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());

    const bool readable = m_result && m_result->extraction().has_value();
    // A result keeps its comparison (and its page and zoom) until another result replaces it.
    const bool same = m_comparison && readable && m_comparison->selectedID() == m_result->id;
    // Removed first, since the block below builds a comparison only when the pointer is null.
    if (!same && m_comparison) {
        delete m_comparison;
        m_comparison = nullptr;
    }
    if (readable && !m_comparison) {
        m_comparison =
            new ProcessingComparison(m_model, m_result->node_id, {*m_result}, m_result->id);
        m_comparison->setMinimumHeight(500);
        m_column->insertWidget(m_column->indexOf(m_notice) + 1, m_comparison, 1);
    }
    // The owner must see what "Accept" would apply: whatever cannot be shown says so.
    m_notice->setVisible(!m_loading && !m_error && (m_missing || (m_result && !readable)));

    // Signals only a change, and stores the new value first, so a slot that leads back here does
    // not emit it again.
    if (readable != m_resultShown) {
        m_resultShown = readable;
        emit resultShownChanged(readable);
    }
}

void ProcessingReview::showPrevious()
{
    QList<HolletNode> nodes;
    if (m_model) {
        if (const std::optional<HolletInfo> hollet = m_model->hollet())
            nodes = hollet->nodes;
    }
    const QString text = m_item.display(m_item.before_json, nodes);
    // Setting the text resets the cursor and scroll position, so a snapshot that leaves it
    // unchanged must not disturb the reader.
    if (m_previousText->toPlainText() != text)
        m_previousText->setPlainText(text);
}
