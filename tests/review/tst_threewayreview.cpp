// The three-way review offscreen with a scripted mark: where the focus goes, which blocks a
// range shows, what a decision sends, and plans whose numbers reach outside their texts. With
// HOLLET_TEST_PICTURES=<folder> the views are saved there for looking at.

#include "review/placementpicker.h"
#include "review/threewayreviewview.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <QCoro/QCoroSignal>

#include <memory>

using Choices = QList<std::optional<bool>>;
using Location = std::optional<ReviewPlacement>;
// Builds plans and proposals from three fixed versions of one page, hands them to a
// ThreeWayReviewView, then clicks its buttons and reads its child widgets back as plain strings. A
// Script plays the mark callback: a click on a decision reaches it, it records the call, stores
// its prepared plan in the view and returns that plan, and the view then picks the next focus.
// Fixture joins the two and holds the widget lookups the checks share. A reply has to be set
// before the click it answers, since without hold the whole exchange ends inside click().
Q_DECLARE_METATYPE(Choices)
Q_DECLARE_METATYPE(Location)
Q_DECLARE_METATYPE(ReviewEditPlan)
Q_DECLARE_METATYPE(ReviewItem)
Q_DECLARE_METATYPE(std::optional<ReviewEditPlan>)

namespace {

// The three versions differ in length: this one and submittedLines have seven lines, currentLines
// has six because "Old plan" is gone from it. "Timeline: May" is therefore index 6 here but 5 on
// the current page. Many expected texts and limits below depend on these positions, so adding or
// removing a line shifts them.
const QStringList originalLines{"Goals", "Ship the beta", "Scope",        "Budget: 10",
                                "Risks", "Old plan",      "Timeline: May"};
const QStringList currentLines{"Goals",      "Ship the beta", "Scope",
                               "Budget: 12", "Risks",         "Timeline: May"};
const QStringList submittedLines{
    "Goals", "Ship the beta in June", "Scope", "Budget: 15", "Risks", "New plan", "Timeline: May"};

// Joins the lines with newlines into one body string, so list index i is also line i of the page
// once the view splits it again.
QString side(const QStringList &lines)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"title", "Plan"}, {"body", lines.join(QLatin1Char('\n'))}})
            .toJson(QJsonDocument::Compact));
}

// A pending page edit carrying all three versions. Passing another state, such as "applied", gives
// the same texts without anything left to decide.
ReviewItem proposal(const QString &state = QStringLiteral("pending"))
{
    ReviewItem item;
    item.id = QStringLiteral("p1");
    item.kind = QStringLiteral("page_edit");
    item.state = state;
    item.actor_name = QStringLiteral("Agent Ada");
    item.original_json = side(originalLines);
    // The current page goes in before_json. Old line numbers and placements count in this text,
    // original numbers in original_json and new numbers in after_json.
    item.before_json = side(currentLines);
    item.after_json = side(submittedLines);
    return item;
}

// Line numbers start at 0 and the end is exclusive, so span(1, 2, 1, 2) is one line on each side
// and span(2, 2, 2, 3) inserts one line before index 2. The original numbers stay unset unless the
// caller fills them in.
ReviewEditRange span(qint64 oldStart, qint64 oldEnd, qint64 newStart, qint64 newEnd)
{
    ReviewEditRange r;
    r.oldStart = oldStart;
    r.oldEnd = oldEnd;
    r.newStart = newStart;
    r.newEnd = newEnd;
    return r;
}

// The three ranges of the page above: a clean one, a conflict over "Budget: 12", and one that
// was not found on the page.
ReviewEditRange clean()
{
    // Replaces "Ship the beta" with "Ship the beta in June". The line is the same in the original
    // and on the current page, hence no conflict.
    ReviewEditRange r = span(1, 2, 1, 2);
    r.originalStart = 1;
    r.originalEnd = 2;
    return r;
}
ReviewEditRange conflict()
{
    // Index 3 differs in all three versions: "Budget: 10" originally, "Budget: 12" now and
    // "Budget: 15" as submitted.
    ReviewEditRange r = span(3, 4, 3, 4);
    r.originalStart = 3;
    r.originalEnd = 4;
    r.conflict = true;
    return r;
}
ReviewEditRange unplaced(Location placement = std::nullopt)
{
    // The old side is empty at index 5, since "Old plan" has no counterpart on the current page.
    // The original side still names it, and the new side is "New plan".
    ReviewEditRange r = span(5, 5, 5, 6);
    r.originalStart = 5;
    r.originalEnd = 6;
    r.needsPlacement = true;
    r.placement = placement;
    return r;
}

ReviewEditPlan plan(QList<ReviewEditRange> ranges, Choices choices = {})
{
    // The key is the same for every plan built here, which newPlanKeepsState relies on: the view
    // sees a second plan as a newer state of the first.
    ReviewEditPlan p;
    p.stateKey = QStringLiteral("s1");
    p.key = QStringLiteral("k1");
    // An empty list means one undecided slot per range. A list that is given is used as it stands,
    // even when its length does not match the ranges.
    if (choices.isEmpty())
        choices = Choices(ranges.size());
    p.ranges = std::move(ranges);
    p.choices = std::move(choices);
    return p;
}

// n plain ranges, one per line of the page.
ReviewEditPlan lines(int n, Choices choices)
{
    // Range i covers line i alone on both sides, so n must not exceed the six current lines if
    // each range is to be showable. Five ranges is the largest use here.
    QList<ReviewEditRange> ranges;
    for (int i = 0; i < n; ++i)
        ranges.append(span(i, i + 1, i, i + 1));
    return plan(ranges, std::move(choices));
}

// Stands in for the inbox: records each mark, answers with a set plan (storing it in the view,
// as the inbox does before it answers), optionally only once released.
class Script : public QObject
{
    Q_OBJECT

public:
    struct Call
    {
        int index;
        bool accept;
        Location placement;
    };
    // Filled before any wait, so a held mark is already counted while its answer is outstanding.
    QList<Call> calls;
    // Left empty, it answers as a refusal and the view keeps the plan it had.
    std::optional<ReviewEditPlan> reply;
    // Read when a mark comes in. While it is true, each mark waits for released() before it
    // answers.
    bool hold = false;
    // A guarded pointer, because lateReply destroys the view while a mark is still waiting.
    QPointer<ThreeWayReviewView> view;

    ThreeWayMark mark()
    {
        // The lambda is not itself a coroutine. It passes self by value to run(), whose frame
        // keeps its own copy, so a suspended mark does not depend on the lambda or its captures
        // still being there.
        QPointer<Script> self(this);
        return [self](int index, bool accept, Location placement) {
            return run(self, index, accept, placement);
        };
    }

signals:
    void released();

private:
    static QCoro::Task<std::optional<ReviewEditPlan>> run(QPointer<Script> self, int index,
                                                          bool accept, Location placement)
    {
        self->calls.append({index, accept, placement});
        if (self->hold)
            co_await qCoro(self.data(), &Script::released);
        // The wait may outlast this object, so the pointer is tested again before any member is
        // read.
        if (!self)
            co_return std::nullopt;
        // Copied to a local first, so that nothing after setPlan() has to touch self again.
        const std::optional<ReviewEditPlan> reply = self->reply;
        // The plan is stored before the answer is returned, so the view already holds the new
        // choices when it looks for the next undecided range.
        if (reply && self->view)
            self->view->setPlan(*reply);
        co_return reply;
    }
};

// One passage block as the reviewer reads it.
struct Block
{
    // False when the passage is hidden or missing, and then the other fields keep their defaults.
    bool shown = false;
    // Unset when the passage has no such label at all, which is different from a label with empty
    // text.
    std::optional<QString> above;
    QString kind; // "empty", "highlighted", "plain"
    QString body;
    QString marked; // the coloured runs of a highlighted body, "|" between them
    std::optional<QString> below;
};

struct Fixture
{
    // Declared before the view so that it is destroyed after it: members go in reverse order.
    Script script;
    std::unique_ptr<ThreeWayReviewView> view;

    explicit Fixture(const ReviewEditPlan &p, const ReviewItem &item = proposal())
    {
        view = std::make_unique<ThreeWayReviewView>(item, p, false, script.mark());
        // Set before show(), so the script can reach the view by the time anything can be clicked.
        script.view = view.get();
        view->resize(700, 900);
        view->show();
    }

    // The position line, such as "Change 2 of 3", or an empty string when it is hidden. Only
    // labels are searched, so the "Change location…" button cannot match. Visibility is asked
    // relative to the view, which makes the result independent of the window's own state.
    QString title() const
    {
        for (auto *label : view->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("Change ")))
                return label->isVisibleTo(view.get()) ? label->text() : QString();
        return {};
    }
    // The decision shown for the focused range. Empty means that neither text is visible, as for
    // an undecided range.
    QString status() const
    {
        for (auto *label : view->findChildren<QLabel *>()) {
            const QString t = label->text();
            if ((t == u"Accepted" || t == u"Kept current") && label->isVisibleTo(view.get()))
                return t;
        }
        return {};
    }
    // Finds visible buttons only, so a null result means the view does not offer that action. A
    // disabled button is still returned, which lets callers tell "waiting" from "not offered".
    QPushButton *button(const QString &text) const
    {
        for (auto *b : view->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisibleTo(view.get()))
                return b;
        return nullptr;
    }
    // Looks the arrows up by accessible name and, unlike button(), returns them whether or not
    // they are visible.
    QToolButton *arrow(const QString &name) const
    {
        for (auto *b : view->findChildren<QToolButton *>())
            if (b->accessibleName() == name)
                return b;
        return nullptr;
    }
    // Recognises the two notices by how their accessible names begin and returns the full name, so
    // a change of wording further along still shows up in the comparison.
    QString notice() const
    {
        for (auto *w : view->findChildren<QWidget *>())
            if (!w->accessibleName().isEmpty() && w->isVisibleTo(view.get()) &&
                (w->accessibleName().startsWith(u"Choose where") ||
                 w->accessibleName().startsWith(u"This passage")))
                return w->accessibleName();
        return {};
    }
    // Turns one passage into strings. The box is found by object name and accessible title, and
    // the kind follows from which of three named child widgets it contains.
    Block block(const QString &title) const
    {
        Block b;
        QWidget *box = nullptr;
        for (auto *w : view->findChildren<QWidget *>(QStringLiteral("passage")))
            if (w->accessibleName() == title)
                box = w;
        if (!box || !box->isVisibleTo(view.get()))
            return b;
        b.shown = true;
        if (auto *above = box->findChild<QLabel *>(QStringLiteral("above")))
            b.above = above->text();
        if (auto *below = box->findChild<QLabel *>(QStringLiteral("below")))
            b.below = below->text();
        if (auto *empty = box->findChild<QLabel *>(QStringLiteral("empty"))) {
            b.kind = QStringLiteral("empty");
            b.body = empty->text();
            // Gives a kind that no expected row contains, so a placeholder in upright type fails
            // the ordinary comparison.
            if (!empty->font().italic())
                b.kind = QStringLiteral("empty, not italic");
        } else if (auto *plain = box->findChild<QLabel *>(QStringLiteral("plain"))) {
            b.kind = QStringLiteral("plain");
            b.body = plain->text();
        } else if (auto *text = box->findChild<QTextEdit *>(QStringLiteral("highlighted"))) {
            b.kind = QStringLiteral("highlighted");
            b.body = text->toPlainText();
            QStringList marked;
            // A fragment is a run of characters with one format, so each coloured stretch becomes
            // one entry. "Budget: 15" with only its number coloured gives "15".
            for (QTextBlock tb = text->document()->begin(); tb.isValid(); tb = tb.next())
                for (auto it = tb.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().hasProperty(QTextFormat::BackgroundBrush))
                        marked.append(it.fragment().text());
            b.marked = marked.join(QLatin1Char('|'));
        }
        return b;
    }

    void picture(const QString &name) const
    {
        // Without the variable this does nothing, so ordinary runs write no files.
        const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        // Laid out as on screen: the posted layout requests run, and what they post in turn.
        for (int round = 0; round < 4; ++round)
            QCoreApplication::sendPostedEvents();
        view->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
};

// Keeps the event loop running until the condition holds or two seconds pass, and returns whether
// it held. Needed where the view finishes its work after the triggering call has returned.
bool settle(const std::function<bool()> &done)
{
    return QTest::qWaitFor(done, 2000);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each run builds its own view, so no state passes between rows.
class TestThreeWayReview : public QObject
{
    Q_OBJECT

private slots:
    // Not on screen, the view reads nothing; shown, it loads once onto the first undecided range.
    void loadsWhenShown_data()
    {
        QTest::addColumn<Choices>("choices");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        // Choice 0 is taken, so the first empty slot is index 1, displayed as 2 of 3.
        QTest::newRow("first undecided") << Choices{true, {}, {}} << "Change 2 of 3"
                                         << "";
        // With no empty slot the view opens on the first range and shows that range's decision,
        // here true.
        QTest::newRow("all decided") << Choices{true, false, true} << "Change 1 of 3"
                                     << "Accepted";
        QTest::newRow("none decided") << Choices{{}, {}, {}} << "Change 1 of 3"
                                      << "";
    }

    void loadsWhenShown()
    {
        QFETCH(Choices, choices);
        QFETCH(QString, title);
        QFETCH(QString, status);
        Script script;
        ThreeWayReviewView view(proposal(), lines(3, choices), false, script.mark());
        // Building the view is not enough to start it. The check after show() runs without an
        // event loop in between, so loading has to happen within show() itself.
        QVERIFY(!view.reviewing());
        view.show();
        QVERIFY(view.reviewing());
        Fixture f(lines(3, choices));
        QCOMPARE(f.title(), title);
        QCOMPARE(f.status(), status);
    }

    // After a reply: the next undecided range after the marked one, else the first undecided,
    // else where it was.
    void focusAfterMark_data()
    {
        QTest::addColumn<int>("ranges");
        QTest::addColumn<Choices>("choices");
        QTest::addColumn<int>("moves"); // presses of "Next change" after opening
        QTest::addColumn<bool>("accept");
        QTest::addColumn<std::optional<ReviewEditPlan>>("reply");
        QTest::addColumn<int>("index"); // the range the mark names
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        // Opens on index 0 and two presses lead to index 2. After the reply, 0 and 3 are
        // undecided; 3 wins because the search first looks behind the marked range, giving "Change
        // 4 of 5".
        QTest::newRow("skip 3 of 5, 1 and 4 undecided")
            << 5 << Choices{{}, true, {}, {}, true} << 2 << false
            << std::optional(lines(5, {{}, true, false, {}, true})) << 2 << "Change 4 of 5"
            << "";
        // Opens on index 1 and three presses lead to index 4, the last. Nothing follows it, so the
        // search starts over from the front and finds index 1.
        QTest::newRow("skip 5 of 5, 2 undecided")
            << 5 << Choices{true, {}, true, true, {}} << 3 << false
            << std::optional(lines(5, {true, {}, true, true, false})) << 4 << "Change 2 of 5"
            << "";
        // Opens on index 2, the only empty slot. The reply fills it, so there is nowhere to go and
        // the focus stays to show the outcome.
        QTest::newRow("accept the last undecided")
            << 3 << Choices{true, true, {}} << 0 << true
            << std::optional(lines(3, {true, true, true})) << 2 << "Change 3 of 3"
            << "Accepted";
        QTest::newRow("keep the last undecided")
            << 3 << Choices{true, true, {}} << 0 << false
            << std::optional(lines(3, {true, true, false})) << 2 << "Change 3 of 3"
            << "Kept current";
        // The empty reply leaves the plan as it was: still on the first range, with no decision
        // shown.
        QTest::newRow("refused") << 3 << Choices{{}, {}, {}} << 0 << true
                                 << std::optional<ReviewEditPlan>() << 0 << "Change 1 of 3"
                                 << "";
    }

    void focusAfterMark()
    {
        QFETCH(int, ranges);
        QFETCH(Choices, choices);
        QFETCH(int, moves);
        QFETCH(bool, accept);
        QFETCH(std::optional<ReviewEditPlan>, reply);
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(QString, status);
        Fixture f(lines(ranges, choices));
        for (int i = 0; i < moves; ++i)
            f.arrow(QStringLiteral("Next change"))->click();
        // Set after the moves and before the click. The script does not hold here, so the results
        // can be compared straight after click().
        f.script.reply = reply;
        f.button(accept ? QStringLiteral("Accept edit") : QStringLiteral("Skip edit"))->click();
        QCOMPARE(f.script.calls.size(), 1);
        QCOMPARE(f.script.calls[0].index, index);
        QCOMPARE(f.script.calls[0].accept, accept);
        // These ranges need no place, so the mark must carry an unset location, not a zero one.
        QCOMPARE(f.script.calls[0].placement, Location());
        QCOMPARE(f.title(), title);
        QCOMPARE(f.status(), status);
    }

    // The arrows walk every range, decided or not, and stop at both ends.
    void arrows()
    {
        // Opens on index 1, the only undecided range, which leaves one step to either end.
        Fixture f(lines(3, {true, {}, false}));
        QCOMPARE(f.title(), QStringLiteral("Change 2 of 3"));
        QToolButton *previous = f.arrow(QStringLiteral("Previous change"));
        QToolButton *next = f.arrow(QStringLiteral("Next change"));
        next->click();
        QCOMPARE(f.title(), QStringLiteral("Change 3 of 3"));
        QCOMPARE(f.status(), QStringLiteral("Kept current"));
        QVERIFY(!next->isEnabled());
        previous->click();
        previous->click();
        QCOMPARE(f.title(), QStringLiteral("Change 1 of 3"));
        QVERIFY(!previous->isEnabled());
        QVERIFY(next->isEnabled());
        QVERIFY(next->shortcut().isEmpty());
    }

    // A reply that comes after the reviewer moved on leaves the focus where the reviewer is,
    // also when the view has gone meanwhile.
    void lateReply()
    {
        // The mark is for index 0 and is held while the reviewer walks to index 2. Had the reply
        // moved the focus, it would have gone to index 1, the next undecided range, and the title
        // would read "Change 2 of 3".
        Fixture f(lines(3, {{}, {}, {}}));
        f.script.hold = true;
        f.script.reply = lines(3, {true, {}, {}});
        f.button(QStringLiteral("Accept edit"))->click();
        f.arrow(QStringLiteral("Next change"))->click();
        f.arrow(QStringLiteral("Next change"))->click();
        emit f.script.released();
        QCOMPARE(f.title(), QStringLiteral("Change 3 of 3"));

        f.arrow(QStringLiteral("Previous change"))->click();
        f.button(QStringLiteral("Accept edit"))->click();
        // Destroys the view with its second mark still waiting. The release then resumes the
        // script with a null view pointer, so it must skip setPlan(), and the code awaiting the
        // answer must cope with the view being gone.
        f.view.reset();
        emit f.script.released();
        QCOMPARE(f.script.calls.size(), 2);
    }

    void blocks_data()
    {
        QTest::addColumn<ReviewEditPlan>("plan");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("location"); // the location button, "" when none
        QTest::addColumn<QString>("skip");
        QTest::addColumn<bool>("acceptable");
        QTest::addColumn<QStringList>("original"); // above, kind, body, below; empty: hidden
        QTest::addColumn<QStringList>("current");  // above, kind, body, marked, below
        QTest::addColumn<QStringList>("proposed"); // kind, body, marked
        QTest::addColumn<Location>("sent");        // placement sent by "Accept edit"

        // Stands for a context label that is absent, so that "no line there" can be written in a
        // string list.
        const QString none = QStringLiteral("-");
        // Context is up to two lines on each side, and only "Goals" lies above index 1. Nothing is
        // coloured on the current side because the edit only adds " in June". The original passage
        // stays hidden, as the page has not diverged here.
        QTest::newRow("clean") << plan({clean()}) << ""
                               << ""
                               << "Skip edit" << true << QStringList{}
                               << QStringList{"Goals", "highlighted", "Ship the beta", "",
                                              "Scope\nBudget: 12"}
                               << QStringList{"highlighted", "Ship the beta in June", " in June"}
                               << Location();
        // The original passage appears with its own neighbours: "Old plan" follows "Risks" there,
        // while "Timeline: May" does on the current page. Only the differing numbers are coloured.
        QTest::newRow("conflict") << plan({conflict()})
                                  << "This passage changed after the agent submitted its proposal."
                                  << ""
                                  << "Keep current" << true
                                  << QStringList{"Ship the beta\nScope", "plain", "Budget: 10",
                                                 "Risks\nOld plan"}
                                  << QStringList{"Ship the beta\nScope", "highlighted",
                                                 "Budget: 12", "12", "Risks\nTimeline: May"}
                                  << QStringList{"highlighted", "Budget: 15", "15"} << Location();
        // Without a chosen place there is no current passage to show, and the edit can be skipped
        // but not accepted.
        QTest::newRow("needs a place, none chosen")
            << plan({unplaced()}) << "Choose where this edit belongs on the current page."
            << "Choose location…"
            << "Skip edit" << false
            << QStringList{"Budget: 10\nRisks", "plain", "Old plan", "Timeline: May"}
            << QStringList{} << QStringList{"highlighted", "New plan", "New plan"} << Location();
        // An empty placement at index 5 means insertion between "Risks" and "Timeline: May", so
        // the current passage shows a placeholder with those neighbours.
        QTest::newRow("needs a place, one chosen")
            << plan({unplaced(ReviewPlacement{5, 5})})
            << "Choose where this edit belongs on the current page."
            << "Change location…"
            << "Skip edit" << true
            << QStringList{"Budget: 10\nRisks", "plain", "Old plan", "Timeline: May"}
            << QStringList{"Budget: 12\nRisks", "empty", "Insert here.", "", "Timeline: May"}
            << QStringList{"highlighted", "New plan", "New plan"}
            << Location(ReviewPlacement{5, 5});
        // A placement on a range that has its own lines is neither shown nor sent.
        ReviewEditRange placedClean = clean();
        placedClean.placement = ReviewPlacement{3, 4};
        // Were the placement {3, 4} used, the current passage would read "Budget: 12" and the mark
        // would carry it. The expected values equal those of the clean row.
        QTest::newRow("stored placement of a located range")
            << plan({placedClean}) << ""
            << ""
            << "Skip edit" << true << QStringList{}
            << QStringList{"Goals", "highlighted", "Ship the beta", "", "Scope\nBudget: 12"}
            << QStringList{"highlighted", "Ship the beta in June", " in June"} << Location();
        // Removes "Risks" at index 4, since the new side is empty. The original numbers are unset,
        // and the view then shows an empty original passage at the top of the page, with nothing
        // above and the first two lines below.
        ReviewEditRange deletion = span(4, 5, 4, 4);
        deletion.conflict = true;
        QTest::newRow("deletion, no start text")
            << plan({deletion}) << "This passage changed after the agent submitted its proposal."
            << ""
            << "Keep current" << true
            << QStringList{none, "empty",
                           "There was no text here. The agent proposed an insertion.",
                           "Goals\nShip the beta"}
            << QStringList{"Scope\nBudget: 12", "highlighted", "Risks", "Risks", "Timeline: May"}
            << QStringList{"empty", "Remove the selected passage.", ""} << Location();
        QTest::newRow("insertion")
            << plan({span(2, 2, 2, 3)}) << ""
            << ""
            << "Skip edit" << true << QStringList{}
            << QStringList{"Goals\nShip the beta", "empty", "Insert here.", "", "Scope\nBudget: 12"}
            << QStringList{"highlighted", "Scope", "Scope"} << Location();
        // Start 0 leaves no line above, so the label is absent. Both sides read "Goals", so
        // nothing is coloured.
        QTest::newRow("first line: nothing above")
            << plan({span(0, 1, 0, 1)}) << ""
            << ""
            << "Skip edit" << true << QStringList{}
            << QStringList{none, "highlighted", "Goals", "", "Ship the beta\nScope"}
            << QStringList{"highlighted", "Goals", ""} << Location();
        // The same line is index 5 on the current page and 6 in the submitted text. The old end 6
        // equals the line count, which is still a legal end.
        QTest::newRow("last line: nothing below")
            << plan({span(5, 6, 6, 7)}) << ""
            << ""
            << "Skip edit" << true << QStringList{}
            << QStringList{"Budget: 12\nRisks", "highlighted", "Timeline: May", "", none}
            << QStringList{"highlighted", "Timeline: May", ""} << Location();
    }

    void blocks()
    {
        QFETCH(ReviewEditPlan, plan);
        QFETCH(QString, notice);
        QFETCH(QString, location);
        QFETCH(QString, skip);
        QFETCH(bool, acceptable);
        QFETCH(QStringList, original);
        QFETCH(QStringList, current);
        QFETCH(QStringList, proposed);
        QFETCH(Location, sent);
        Fixture f(plan);
        // Taken before the comparisons, so a failing row leaves its picture too. The row name
        // becomes the file name, with hyphens for spaces.
        f.picture(QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), u'-'));
        QCOMPARE(f.title(), QStringLiteral("Change 1 of 1"));
        QCOMPARE(f.notice(), notice);
        // Both labels are checked in every row, so the one that does not belong must be absent as
        // well.
        QCOMPARE(f.button(QStringLiteral("Choose location…")) != nullptr,
                 location == u"Choose location…");
        QCOMPARE(f.button(QStringLiteral("Change location…")) != nullptr,
                 location == u"Change location…");
        QVERIFY(f.button(skip));
        QCOMPARE(f.button(QStringLiteral("Accept edit"))->isEnabled(), acceptable);

        auto context = [](const std::optional<QString> &text) {
            return text ? *text : QStringLiteral("-");
        };
        const Block o = f.block(QStringLiteral("Original passage"));
        // An empty expected list means the passage must be hidden. Its contents are compared only
        // when it is shown.
        QCOMPARE(o.shown, !original.isEmpty());
        if (o.shown)
            QCOMPARE((QStringList{context(o.above), o.kind, o.body, context(o.below)}), original);
        const Block c = f.block(QStringLiteral("Current passage"));
        QCOMPARE(c.shown, !current.isEmpty());
        if (c.shown)
            QCOMPARE((QStringList{context(c.above), c.kind, c.body, c.marked, context(c.below)}),
                     current);
        const Block p = f.block(QStringLiteral("Proposed change"));
        QVERIFY(p.shown);
        // The proposed text has no settled surroundings of its own to show, so both context labels
        // must be absent.
        QVERIFY(!p.above && !p.below);
        QCOMPARE((QStringList{p.kind, p.body, p.marked}), proposed);

        // No reply is set, so the mark comes back refused. That does not matter here, as the call
        // is recorded first and only its placement is compared.
        if (acceptable) {
            f.button(QStringLiteral("Accept edit"))->click();
            QCOMPARE(f.script.calls.size(), 1);
            QCOMPARE(f.script.calls[0].placement, sent);
        }
    }

    // While a request runs the arrows, the location button and the decision row wait; a
    // decided proposal shows the passages and the arrows only.
    void busyAndDecided()
    {
        Fixture f(plan({clean(), unplaced()}, {{}, {}}));
        // Moves to the range without a place, the one that has a location button and also leaves
        // "Previous change" with somewhere to go.
        f.arrow(QStringLiteral("Next change"))->click();
        f.view->setBusy(true);
        QVERIFY(!f.arrow(QStringLiteral("Previous change"))->isEnabled());
        QVERIFY(!f.button(QStringLiteral("Choose location…"))->isEnabled());
        QVERIFY(!f.button(QStringLiteral("Skip edit"))->isEnabled());
        f.view->setBusy(false);
        QVERIFY(f.arrow(QStringLiteral("Previous change"))->isEnabled());
        QVERIFY(f.button(QStringLiteral("Skip edit"))->isEnabled());
        // Ending the busy state must not enable everything: this range still has no place, so
        // accepting stays off while skipping is allowed again.
        QVERIFY(!f.button(QStringLiteral("Accept edit"))->isEnabled());

        Fixture applied(plan({clean(), unplaced()}, {true, false}),
                        proposal(QStringLiteral("applied")));
        applied.arrow(QStringLiteral("Next change"))->click();
        QCOMPARE(applied.title(), QStringLiteral("Change 2 of 2"));
        // A null result means hidden, which is stricter than the disabled state checked above for
        // a running request.
        QVERIFY(!applied.button(QStringLiteral("Choose location…")));
        QVERIFY(!applied.button(QStringLiteral("Skip edit")));
        QVERIFY(!applied.button(QStringLiteral("Accept edit")));
        QVERIFY(applied.block(QStringLiteral("Proposed change")).shown);
        QVERIFY(applied.block(QStringLiteral("Original passage")).shown);
    }

    // A new plan with the same key keeps the focus and the texts; the texts are not read again.
    void newPlanKeepsState()
    {
        Fixture f(plan({clean(), conflict(), unplaced()}));
        f.arrow(QStringLiteral("Next change"))->click();
        ReviewItem changed = proposal();
        changed.before_json = side({"Something", "else"});
        // The item now has other current lines, but the plan that follows carries the same key, so
        // the passage must still come from the texts read at first.
        f.view->setItem(changed);
        f.view->setPlan(plan({clean(), conflict(), unplaced()}, {true, {}, {}}));
        QCOMPARE(f.title(), QStringLiteral("Change 2 of 3"));
        QCOMPARE(f.block(QStringLiteral("Current passage")).body, QStringLiteral("Budget: 12"));
        // A plan that leaves the focus outside its ranges loads again, onto its first undecided.
        f.view->setPlan(plan({clean()}, {{}}));
        QCOMPARE(f.title(), QStringLiteral("Change 1 of 1"));
        QCOMPARE(f.block(QStringLiteral("Current passage")).body, QStringLiteral("else"));
    }

    // The location button opens the sheet on the page, the range's place and its proposed
    // lines; its choice is the decision, and closing it ends picking.
    void pickerChoosesTheLocation()
    {
        Fixture f(plan({clean(), conflict(), unplaced()}, {true, false, {}}));
        // The reply carries both the chosen place and the decision, so the view afterwards shows
        // "Accepted" and offers "Change location…".
        f.script.reply =
            plan({clean(), conflict(), unplaced(ReviewPlacement{5, 5})}, {true, false, true});
        QCOMPARE(f.title(), QStringLiteral("Change 3 of 3"));
        f.button(QStringLiteral("Choose location…"))->click();
        QVERIFY(f.view->picking());
        PlacementPicker *picker = f.view->picker();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->windowModality(), Qt::WindowModal);
        QCOMPARE(picker->findChild<QListView *>()->model()->rowCount(), currentLines.size());
        // Nothing is stored yet, so the sheet starts from the range's own old numbers, 5 to 5.
        QCOMPARE(picker->location(), Location(ReviewPlacement{5, 5}));
        QLineEdit *first = nullptr;
        // Picks the field by its placeholder, so other line edits in the sheet cannot be taken for
        // it.
        for (auto *edit : picker->findChildren<QLineEdit *>())
            if (edit->placeholderText() == u"Line number")
                first = edit;
        // The reviewer sees line numbers counted from 1, so index 5 reads as 6.
        QCOMPARE(first->text(), QStringLiteral("6"));
        // The preview puts the proposed line at the chosen place, with two lines of the page above
        // it and the one remaining line below.
        QCOMPARE(picker->findChild<QPlainTextEdit *>()->toPlainText(),
                 QStringLiteral("Budget: 12\nRisks\nNew plan\nTimeline: May"));
        // Return confirms the place as it stands. Picking ends through the event loop, hence the
        // wait before the calls are read.
        QTest::keyClick(first, Qt::Key_Return);
        QVERIFY(settle([&] { return !f.view->picking(); }));
        QCOMPARE(f.script.calls.size(), 1);
        QCOMPARE(f.script.calls[0].index, 2);
        QVERIFY(f.script.calls[0].accept);
        QCOMPARE(f.script.calls[0].placement, Location(ReviewPlacement{5, 5}));
        QCOMPARE(f.status(), QStringLiteral("Accepted"));
        QCOMPARE(f.button(QStringLiteral("Change location…"))->text(),
                 QStringLiteral("Change location…"));

        // Reopened, it starts from the stored place; cancel records nothing.
        f.button(QStringLiteral("Change location…"))->click();
        QVERIFY(f.view->picking());
        for (auto *b : f.view->picker()->findChildren<QPushButton *>())
            if (b->text() == u"Cancel")
                b->click();
        QVERIFY(settle([&] { return !f.view->picking(); }));
        // Still the one call from the first visit, so closing by "Cancel" sent no mark.
        QCOMPARE(f.script.calls.size(), 1);
    }

    // Numbers from outside that reach past their texts never read outside a list: such a range
    // shows its header (the arrows lead on), a plan without a decision slot per range the strip.
    void brokenPlans_data()
    {
        QTest::addColumn<ReviewEditPlan>("plan");
        QTest::addColumn<ReviewItem>("item");
        QTest::addColumn<bool>("header");
        auto item = proposal();
        // Damages one number of the conflict range and puts a sound range after it. Both are
        // undecided, so the view opens on the damaged one and the test can step to the sound one.
        auto with = [](auto change) {
            ReviewEditRange r = conflict();
            change(r);
            return plan({r, clean()});
        };
        QTest::newRow("new start above new end")
            << with([](ReviewEditRange &r) { r.newStart = 4, r.newEnd = 3; }) << item << true;
        // The submitted text has seven lines, so 7 is the largest legal end and 8 is past it.
        QTest::newRow("new end past the lines")
            << with([](ReviewEditRange &r) { r.newEnd = 8; }) << item << true;
        QTest::newRow("negative new start")
            << with([](ReviewEditRange &r) { r.newStart = -1; }) << item << true;
        // An end of 7 would fit the original and submitted texts, but the current page has six
        // lines. Each number must be checked against its own text.
        QTest::newRow("old end past the lines")
            << with([](ReviewEditRange &r) { r.oldEnd = 7; }) << item << true;
        QTest::newRow("old start above old end")
            << with([](ReviewEditRange &r) { r.oldStart = 4, r.oldEnd = 2; }) << item << true;
        // Adding to this value would overflow and narrowing it to int would change it, so it has
        // to be compared as it is.
        QTest::newRow("huge old end")
            << with([](ReviewEditRange &r) { r.oldEnd = std::numeric_limits<qint64>::max(); })
            << item << true;
        QTest::newRow("original end past the lines")
            << with([](ReviewEditRange &r) { r.originalEnd = 9; }) << item << true;
        // With no end to compare, the start has to be checked by itself: 8 lies beyond the seven
        // original lines.
        QTest::newRow("original start without end past the lines")
            << with([](ReviewEditRange &r) { r.originalStart = 8, r.originalEnd.reset(); }) << item
            << true;
        // Start 6 is the end of the current page and legal for an insertion, but end 7 reaches
        // past it.
        QTest::newRow("placement past the lines") << with([](ReviewEditRange &r) {
            r.needsPlacement = true;
            r.placement = ReviewPlacement{6, 7};
        }) << item << true;
        QTest::newRow("negative placement") << with([](ReviewEditRange &r) {
            r.needsPlacement = true;
            r.placement = ReviewPlacement{-2, 1};
        }) << item << true;
        ReviewEditPlan shortChoices = plan({clean(), conflict()});
        // One range more than there are decision slots. The list is assigned after plan() has
        // built its own, which had a slot for each range.
        shortChoices.choices = {{}};
        QTest::newRow("fewer choices than ranges") << shortChoices << item << false;
        QTest::newRow("no ranges") << plan({}) << item << false;
        ReviewItem unreadable = proposal();
        // Valid JSON that lacks the body, so there are no original lines to count in even though
        // the range itself is fine.
        unreadable.original_json = QStringLiteral("{\"title\": \"Plan\"}");
        QTest::newRow("original without a body") << plan({clean()}) << unreadable << false;
        ReviewItem absent = proposal();
        absent.after_json.reset();
        QTest::newRow("no submitted text") << plan({clean()}) << absent << false;
    }

    void brokenPlans()
    {
        QFETCH(ReviewEditPlan, plan);
        QFETCH(ReviewItem, item);
        QFETCH(bool, header);
        Fixture f(plan, item);
        // Separates the two outcomes: a damaged range still counts as reviewing, while an unusable
        // plan or text does not and shrinks the view to a strip one pixel high.
        QCOMPARE(f.view->reviewing(), header);
        if (!header) {
            QCOMPARE(f.title(), QString());
            QCOMPARE(f.view->sizeHint().height(), 1);
            return;
        }
        QCOMPARE(f.title(), QStringLiteral("Change 1 of 2"));
        QCOMPARE(f.notice(), QString());
        // A damaged range must not be decidable, so the button has to be hidden and not merely
        // disabled.
        QVERIFY(!f.button(QStringLiteral("Accept edit")));
        QVERIFY(!f.block(QStringLiteral("Proposed change")).shown);
        // The damage stays limited to its own range: the next one shows its text as usual.
        f.arrow(QStringLiteral("Next change"))->click();
        QCOMPARE(f.block(QStringLiteral("Proposed change")).body,
                 QStringLiteral("Ship the beta in June"));
        f.arrow(QStringLiteral("Previous change"))->click();
        // Coming back must hide the passages again, or the sound range's text would stand under
        // the damaged range's title.
        QVERIFY(!f.block(QStringLiteral("Current passage")).shown);
    }
};

// The classes with Q_OBJECT are defined in this source file, so the moc output has to be included
// after them or their meta-object code would be missing at link time.
QTEST_MAIN(TestThreeWayReview)
#include "tst_threewayreview.moc"
