/*
 * Shows a page's changed sources as cards above a form for recording an assessment. SourceCheck
 * holds the status, the error and the busy state; this view keeps only widgets and the typed
 * explanation. Loading and recording are handed to it, and its changed signal brings the outcome
 * back through render, which updates visibility, the button and the cards. Cards are matched by
 * key between renders, so a reply that leaves a source as it was does not disturb its card.
 */
#include "review/changedsourcedetail.h"

#include "model/holletmodel.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "review/sourcecheck.h"
#include "review/sourcecomparisoncard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

QPushButton *linkButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setFlat(true);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    TextStyle::apply(button, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::accent);
    return button;
}

// A card starts afresh when its source's current or checked version, or its extraction, moved.
QString cardKey(const SourceState &source)
{
    const auto revision = [](const std::optional<SourceEvidence> &e) {
        return QString::number(e ? e->revision : 0);
    };
    return source.document_id + u':' + revision(source.current) + u':' + revision(source.baseline) +
           u':' +
           (source.current ? source.current->extraction_revision.value_or(QString()) : QString());
}

// White space and line breaks only count as blank.
bool blank(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The explanation field grows with its text from two lines to five.
class GrowingTextEdit : public QPlainTextEdit
{
public:
    GrowingTextEdit()
    {
        // Tab moves on to the next control instead of typing a tab into the explanation.
        setTabChangesFocus(true);
        connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextEdit::fit);
        fit();
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // A new width can wrap the text into a different number of lines, so the height is worked
        // out again.
        fit();
    }

private:
    void fit()
    {
        int lines = 0;
        // Counts wrapped lines, not paragraphs. A block that has not been laid out yet has no
        // lines and counts as one.
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
        // One line still gets the height of two, and seven get the height of five, after which the
        // field scrolls.
        lines = std::clamp(lines, 2, 5);
        const int margins = int(document()->documentMargin() * 2) + frameWidth() * 2 +
                            contentsMargins().top() + contentsMargins().bottom();
        const int height = lines * fontMetrics().lineSpacing() + margins;
        // Setting the height causes another resize and so another call of fit; the comparison ends
        // that cycle once the height is right.
        if (height != this->height())
            setFixedHeight(height);
    }
};

} // namespace

// Builds the widgets first, then connects the signals, and starts the request last, so that
// whatever the reply reports finds its receivers in place.
ChangedSourceDetail::ChangedSourceDetail(HolletModel *model, QString pageID, QWidget *parent)
    : QWidget(parent), m_model(model), m_check(new SourceCheck(model, std::move(pageID), this))
{
    setAccessibleName(QStringLiteral("Page sources"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(18);
    scroll->setWidget(content);

    auto *busy = new BusyIndicator(20);
    busy->setAccessibleName(QStringLiteral("Loading sources"));
    m_loading = busy;
    m_column->addWidget(m_loading, 0, Qt::AlignLeft);

    m_form = new QWidget;
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(18);
    m_title = TextStyle::label(QString(), TextStyle::Font::title2, TextStyle::Colour::primary,
                               QFont::DemiBold);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(m_title);
    form->addWidget(
        TextStyle::label(QStringLiteral("Review these sources against the current article."),
                         TextStyle::Font::body, TextStyle::Colour::secondary));
    auto *links = new QHBoxLayout;
    links->setSpacing(12);
    QPushButton *open = linkButton(QStringLiteral("Open article"));
    QPushButton *refresh = linkButton(QStringLiteral("Refresh assessment"));
    links->addWidget(open);
    links->addWidget(refresh);
    links->addStretch(1);
    form->addLayout(links);
    m_cardColumn = new QVBoxLayout;
    m_cardColumn->setSpacing(18);
    form->addLayout(m_cardColumn);
    form->addWidget(TextStyle::divider());
    form->addWidget(TextStyle::label(QStringLiteral("Your assessment"), TextStyle::Font::headline,
                                     TextStyle::Colour::primary));
    form->addWidget(TextStyle::label(
        QStringLiteral(
            "Review the source changes before recording that this article needs no update."),
        TextStyle::Font::callout, TextStyle::Colour::secondary));
    m_explanation = new GrowingTextEdit;
    m_explanation->setPlaceholderText(QStringLiteral("Explain why no update is needed"));
    m_explanation->setAccessibleName(QStringLiteral("Explain why no update is needed"));
    form->addWidget(m_explanation);
    m_record = new QPushButton(QStringLiteral("Record check — no update needed"));
    m_record->setAccessibleName(m_record->text());
    form->addWidget(m_record, 0, Qt::AlignLeft);
    m_column->addWidget(m_form);

    m_errorLabel = TextStyle::label(QString(), TextStyle::Font::body, TextStyle::Colour::red);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorLabel->setAccessibleName(QStringLiteral("Error"));
    m_column->addWidget(m_errorLabel);
    m_column->addStretch(1);

    connect(open, &QPushButton::clicked, this, [this] {
        // The model is held by a QPointer and may be gone before this view is.
        if (m_model)
            m_model->select(m_check->pageID(), std::nullopt, false);
    });
    connect(refresh, &QPushButton::clicked, this, [this] {
        // The typed text is dropped at once, whatever becomes of the request. Clearing it also
        // disables the record button through textChanged.
        m_explanation->clear();
        load();
    });
    connect(m_explanation, &QPlainTextEdit::textChanged, this,
            &ChangedSourceDetail::updateRecordButton);
    connect(m_record, &QPushButton::clicked, this, [this] { record(); });
    connect(m_check, &SourceCheck::changed, this, &ChangedSourceDetail::render);
    // The explanation is emptied when SourceCheck reports the record, not on the click, so the
    // text remains if no such report comes.
    connect(m_check, &SourceCheck::recorded, m_explanation, &QPlainTextEdit::clear);

    // Puts the widgets into their first state before any reply has arrived; without it the empty
    // form and error label would show.
    render();
    load();
}

QCoro::Task<> ChangedSourceDetail::load()
{
    return m_check->load();
}

// The explanation is read at the moment of the call and passed on untrimmed.
QCoro::Task<> ChangedSourceDetail::record()
{
    return m_check->record(explanation());
}

QString ChangedSourceDetail::explanation() const
{
    return m_explanation->toPlainText();
}

void ChangedSourceDetail::setExplanation(const QString &text)
{
    // Emits textChanged like typing does, so the field's height and the record button follow.
    m_explanation->setPlainText(text);
}

// Recording needs a loaded status, no request under way, an explanation that is not blank and a
// current version for each source. One source without a current version is enough to disable the
// button. Called both on typing and on render, since either side can change the answer.
void ChangedSourceDetail::updateRecordButton()
{
    const std::optional<SourceStatus> &status = m_check->status();
    bool ready = !m_check->busy() && status && !blank(explanation());
    if (status) {
        for (const SourceState &source : std::as_const(status->sources))
            ready = ready && source.current.has_value();
    }
    m_record->setEnabled(ready);
}

void ChangedSourceDetail::render()
{
    const std::optional<SourceStatus> &status = m_check->status();
    const std::optional<QString> &error = m_check->error();
    // The indicator stands for having neither a status nor an error. An error that arrives beside
    // a status is shown below the form, which stays usable.
    m_loading->setVisible(!status && !error);
    m_form->setVisible(status.has_value());
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
    // Must come before the early return, so the button is disabled while there is no status.
    updateRecordButton();
    if (!status)
        return;
    m_title->setText(status->title);
    m_title->setAccessibleName(status->title);

    // Cards keep their state (open, comparison) while their key stays.
    QMap<QString, QPointer<SourceComparisonCard>> kept;
    QList<SourceComparisonCard *> order;
    for (const SourceState &source : std::as_const(status->sources)) {
        const QString key = cardKey(source);
        if (kept.contains(key))
            continue; // one card per source
        // Taking the card out of m_cards leaves behind just those that no source claimed when the
        // loop ends. The result is null for a new key and for a card that has been destroyed
        // meanwhile; both cases create a new one.
        QPointer<SourceComparisonCard> card = m_cards.take(key);
        if (card) {
            // The title is not part of the key, so a reused card may still carry an old one. The
            // versions need no such update, because a change in them gives a different key.
            card->setTitle(source.title);
        } else {
            card = new SourceComparisonCard(m_model, m_check->pageID(), source.document_id,
                                            source.title, std::nullopt, source.current);
        }
        kept.insert(key, card);
        order.append(card);
    }
    // Receives the former cards still unclaimed in m_cards, the kept ones by key, and the order in
    // which the status lists them.
    SourceComparisonCard::replaceCards(m_cardColumn, m_cards, kept, order);
}
