/*
 * Builds the controls for deciding one proposal and reports the outcome as a signal, without
 * applying anything itself. The setters for the item and the processing flag store their value and
 * then run refresh(), which picks form, captions, visibility and enabled state from the stored
 * fields. The click handlers are connected once and read m_item and m_finish at click time, so a
 * caption and its action agree only if refresh() follows each change.
 */
#include "review/decisionbar.h"

#include "platform/textstyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A missing status reads as empty and does not block. refresh() uses this both to refuse the
// per-edit form and to hide the accept button.
bool blocked(const ReviewItem &item)
{
    const QString status = item.review_status.value_or(QString());
    return status == u"conflict" || status == u"already_applied";
}

QLabel *captionLine()
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    TextStyle::apply(label, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::secondary);
    return label;
}

void name(QPushButton *button, const QString &text)
{
    button->setText(text);
    button->setAccessibleName(text);
}

} // namespace

DecisionBar::DecisionBar(ReviewItem item, QWidget *parent)
    : QWidget(parent), m_item(std::move(item))
{
    setAccessibleName(QStringLiteral("Decision"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 10, 20, 12);
    m_column->setSpacing(8);
    m_progress = captionLine();
    m_progress->setAccessibleName(QStringLiteral("Review progress"));
    m_partial = captionLine();
    m_partial->setText(
        QStringLiteral("Supporting sources still need a check after a partial review."));
    m_column->addWidget(m_progress);
    m_column->addWidget(m_partial);

    m_note = new QLineEdit;
    m_note->setPlaceholderText(QStringLiteral("Decision note (optional)"));
    m_note->setAccessibleName(m_note->placeholderText());
    m_note->setClearButtonEnabled(false);
    m_reject = new QPushButton;
    m_accept = new QPushButton;
    m_accept->setDefault(true);
    m_row = new QHBoxLayout;
    m_row->setSpacing(8);
    m_column->addLayout(m_row);

    // textEdited fires for typing but not for setText(), so a note written by follow() is not
    // reported back as an edit.
    connect(m_note, &QLineEdit::textEdited, this, &DecisionBar::noteEdited);
    // Rejecting sends no plan, even when some edits are already marked.
    connect(m_reject, &QPushButton::clicked, this, [this] { decide(false, false); });
    connect(m_accept, &QPushButton::clicked, this, [this] {
        // "Finish review" sends the per-edit choices; it accepts when any edit was accepted.
        if (m_finish && m_item.edits)
            decide(m_item.edits->accepted() > 0, true);
        else
            decide(true, false);
    });
    // Comes last because refresh() uses every widget and both layouts; it also gives the note and
    // buttons their first place in a layout.
    refresh();
}

void DecisionBar::setItem(const ReviewItem &item)
{
    m_item = item;
    refresh();
}

void DecisionBar::setProcessingAcceptable(bool acceptable)
{
    m_processingAcceptable = acceptable;
    refresh();
}

void DecisionBar::follow(bool deciding, const QString &note)
{
    setEnabled(!deciding);
    // Only a change from elsewhere is written back, so typing keeps its cursor.
    if (m_note->text() != note)
        m_note->setText(note);
}

void DecisionBar::refresh()
{
    const bool perEdit = m_item.edits && !blocked(m_item);
    // The empty row makes the first call lay out the plain form, where perEdit already equals the
    // initial m_perEdit. Later calls move widgets only when the form changes.
    if (perEdit != m_perEdit || m_row->isEmpty()) {
        m_perEdit = perEdit;
        // The note sits above the buttons in the per-edit form, beside them in the plain one.
        m_row->removeWidget(m_note);
        m_row->removeWidget(m_reject);
        m_row->removeWidget(m_accept);
        // Only the stretch of the per-edit form can still be here; takeAt() hands over ownership,
        // so it is deleted.
        while (QLayoutItem *spacer = m_row->takeAt(0))
            delete spacer;
        m_column->removeWidget(m_note);
        if (perEdit) {
            m_column->insertWidget(2, m_note);
            m_row->addStretch(1);
            m_row->addWidget(m_reject);
            m_row->addWidget(m_accept);
        } else {
            m_row->addWidget(m_note, 1);
            m_row->addWidget(m_reject);
            m_row->addWidget(m_accept);
        }
    }

    if (perEdit) {
        const ReviewEditPlan &plan = *m_item.edits;
        const qsizetype marked = plan.marked();
        const qsizetype accepted = plan.accepted();
        const qsizetype count = plan.choices.size();
        m_progress->setText(
            QStringLiteral("%1 of %2 reviewed · %3 accepted").arg(marked).arg(count).arg(accepted));
        m_progress->setVisible(marked >= 1);
        // Needs at least one marked edit that was not accepted: 2 marked with 1 accepted can show
        // it, 2 with 2 cannot.
        m_partial->setVisible(marked >= 1 && !m_item.evidence().isEmpty() && accepted < marked);
        name(m_reject, QStringLiteral("Reject proposal"));
        // A plan with a stateKey gets "Finish review" even before its first mark. That button
        // waits until all edits are marked, so 2 of 3 is not enough.
        m_finish = marked > 0 || plan.stateKey;
        if (m_finish) {
            name(m_accept, QStringLiteral("Finish review"));
            m_accept->setEnabled(marked == count);
        } else {
            name(m_accept, QStringLiteral("Accept all edits"));
            m_accept->setEnabled(!m_item.restart_choices.value_or(false));
        }
        m_accept->setVisible(true);
        return;
    }

    m_finish = false;
    m_progress->setVisible(false);
    m_partial->setVisible(false);
    if (m_item.review_status.value_or(QString()) == u"already_applied")
        name(m_reject, QStringLiteral("Dismiss proposal"));
    else if (m_item.kind == u"document_text")
        name(m_reject, QStringLiteral("Discard"));
    else
        name(m_reject, QStringLiteral("Reject"));
    name(m_accept, QStringLiteral("Accept"));
    m_accept->setVisible(!blocked(m_item));
    m_accept->setEnabled(m_item.kind != u"document_text" || m_processingAcceptable);
}

void DecisionBar::decide(bool accept, bool withPlan)
{
    emit decided(accept, m_item, withPlan ? m_item.edits : std::nullopt);
}
