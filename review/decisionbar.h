#pragma once

#include "core/reviewrecords.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The buttons that decide a pending proposal, under its detail: the per-edit form (progress,
// note, "Reject proposal", "Finish review" or "Accept all edits") for a reviewable edit proposal,
// else the plain form (note, "Reject"/"Discard"/"Dismiss proposal", "Accept"). Disabled whole
// while a decision is being made.
class DecisionBar : public QWidget
{
    Q_OBJECT

public:
    explicit DecisionBar(ReviewItem item, QWidget *parent = nullptr);

    // The proposal as the inbox now holds it (a new plan after a mark); the note field is kept.
    void setItem(const ReviewItem &item);
    const ReviewItem &item() const { return m_item; }

    // For a "document_text" proposal: whether the processing panel shows a result that may be
    // accepted. "Accept" is enabled only while this is true; it starts false.
    void setProcessingAcceptable(bool acceptable);
    bool processingAcceptable() const { return m_processingAcceptable; }

    // While deciding the bar is disabled; a note set from elsewhere replaces the field's text.
    void follow(bool deciding, const QString &note);

signals:
    void noteEdited(const QString &note);
    // A button decided item: accepted or not, with the per-edit choices of "Finish review".
    void decided(bool accept, const ReviewItem &item, const std::optional<ReviewEditPlan> &plan);

private:
    void refresh();
    void decide(bool accept, bool withPlan);

    ReviewItem m_item;
    bool m_processingAcceptable = false;

    QVBoxLayout *m_column;
    QLabel *m_progress;
    QLabel *m_partial;
    QLineEdit *m_note;
    QHBoxLayout *m_row;
    QPushButton *m_reject;
    QPushButton *m_accept;
    bool m_perEdit = false;
    bool m_finish = false; // the prominent button is "Finish review"
};
