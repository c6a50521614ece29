#pragma once

#include "core/reviewrecords.h"
#include "review/passagehighlights.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class PlacementPicker;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Records the choice for one range (true accepts), with the location the reviewer chose, and
// yields the stored plan, or none when nothing was stored.
using ThreeWayMark = std::function<QCoro::Task<std::optional<ReviewEditPlan>>(
    int, bool, std::optional<ReviewPlacement>)>;

// An edit proposal whose page changed after the agent read it, reviewed range by range against
// the original passage, the current one and the proposed one.
class ThreeWayReviewView : public QWidget
{
    Q_OBJECT

public:
    ThreeWayReviewView(ReviewItem item, ReviewEditPlan plan, bool busy, ThreeWayMark mark,
                       QWidget *parent = nullptr);
    ~ThreeWayReviewView() override;

    // The embedder passes what the inbox now holds; the view keeps its focus, snapshots and
    // picker (it is re-created only for another proposal or plan key).
    void setItem(const ReviewItem &item);
    void setPlan(const ReviewEditPlan &plan);
    void setBusy(bool busy);

    const ReviewItem &item() const { return m_item; }
    const ReviewEditPlan &plan() const { return m_plan; }
    bool busy() const { return m_busy; }

    // The range on screen.
    int focus() const { return m_focus; }
    // Whether the three texts are read and the focus names a range: otherwise the view is a
    // one-pixel strip that reads them when it comes on screen.
    bool reviewing() const;
    bool picking() const { return m_picking; }
    // The open placement sheet, if any.
    PlacementPicker *picker() const;

    // Records a decision for the range on screen (accept with an optional location chosen in the
    // picker). The focus moves on only if the reviewer has not moved it meanwhile.
    void choose(bool accept, std::optional<ReviewPlacement> placement = std::nullopt);

    // One passage block as it is drawn: compared with the last one so that an unchanged block
    // keeps its widgets (and the reviewer's text selection).
    struct Passage
    {
        enum class Body { empty, highlighted, plain };
        QString title;
        std::optional<QString> above; // context lines above, when any
        Body body = Body::empty;
        QString text; // the empty text or the plain lines
        QList<PassageHighlights::Run> runs;
        std::optional<QString> below;
        bool operator==(const Passage &) const = default;
    };

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Box
    {
        QWidget *widget = nullptr;
        std::optional<Passage> shown;
    };

    void load();
    void render();
    void renderReview();
    void moveFocus(int focus);
    void openPicker();
    void fillBox(Box &box, const Passage &passage, const QColor &colour);
    static QCoro::Task<> markTask(QPointer<ThreeWayReviewView> view, ThreeWayMark mark, int index,
                                  bool accept, std::optional<ReviewPlacement> location);

    ReviewItem m_item;
    ReviewEditPlan m_plan;
    bool m_busy;
    ThreeWayMark m_mark;

    int m_focus = 0;
    std::optional<ReviewTextSnapshot> m_original;
    std::optional<ReviewTextSnapshot> m_current;
    std::optional<ReviewTextSnapshot> m_submitted;
    bool m_picking = false;
    // Loading happens once each time the view turns into the strip while shown.
    bool m_loadedAsStrip = false;

    QPointer<PlacementPicker> m_picker;
    QWidget *m_strip;
    QWidget *m_main;
    QLabel *m_title;
    QLabel *m_status;
    QToolButton *m_previous;
    QToolButton *m_next;
    QWidget *m_notice;
    QLabel *m_noticeText;
    Box m_originalBox;
    QPushButton *m_location;
    Box m_currentBox;
    Box m_proposedBox;
    QWidget *m_decisions;
    QPushButton *m_skip;
    QPushButton *m_accept;
};
