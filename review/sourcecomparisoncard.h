#pragma once

#include "core/reviewrecords.h"

#include <QAbstractButton>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class QLabel;
class QVBoxLayout;

// The always visible part of a source card: one checkable flat button with the source's title and
// the version it is assessed at.
class SourceCardHeader : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SourceCardHeader(QWidget *parent = nullptr);
    void setLines(const QString &title, const QString &detail);
    QString detail() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_detail;
};

// One source a page relies on, collapsed to its title and version; expanded, the comparison of its
// saved text between the page's last check and the version assessed (in a proposal) or its
// current version. Every expansion asks the core anew; only the newest answer counts, and one for
// a workspace no longer open is dropped. A comparison whose later side is not the version this
// card was given is refused with a request for a fresh assessment.
class SourceComparisonCard : public QWidget
{
    Q_OBJECT
public:
    using Cards = QMap<QString, QPointer<SourceComparisonCard>>;
    // Makes `kept` the shown cards: deletes the ones of `cards` left out, then puts `order` at the
    // top of `column` in that order, moving only those out of place (an open card stays open).
    static void replaceCards(QVBoxLayout *column, Cards &cards, const Cards &kept,
                             const QList<SourceComparisonCard *> &order);

    static inline const QString staleSentence = QStringLiteral(
        "This source changed again. Refresh the assessment to compare its latest version.");

    SourceComparisonCard(HolletModel *model, QString pageID, QString sourceID, QString title,
                         std::optional<QString> proposalID, std::optional<SourceEvidence> evidence,
                         QWidget *parent = nullptr);
    ~SourceComparisonCard() override;

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    const std::optional<SourceComparison> &comparison() const { return m_comparison; }
    const std::optional<QString> &error() const { return m_error; }

    // The title shown, when the card's node was renamed; nothing else changes.
    void setTitle(const QString &title);
    const QString &title() const { return m_title; }
    SourceCardHeader *header() const { return m_header; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();
    QCoro::Task<> fetch(quint64 generation);
    void render();
    void renderHeader();

    QPointer<HolletModel> m_model;
    QString m_pageID;
    QString m_sourceID;
    QString m_title;
    std::optional<QString> m_proposalID;
    std::optional<SourceEvidence> m_evidence;
    bool m_expanded = false;
    std::optional<SourceComparison> m_comparison;
    std::optional<QString> m_error;
    // Raised by every expansion, collapse and the card's end: only the newest request applies.
    quint64 m_generation = 0;
    // Raised when an accepted comparison replaces the one shown, so that a failure or an equal
    // redraw leaves the shown one (and its mode) in place.
    quint64 m_accepted = 0;
    QString m_shownKey;

    SourceCardHeader *m_header;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout;
};
