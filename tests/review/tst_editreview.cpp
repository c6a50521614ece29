// The per-edit review: its focus, context, locations and labels as logic, then the view and the
// decision bar offscreen against a scripted mark. With HOLLET_TEST_PICTURES=<folder> the views'
// pictures are saved there for looking at.

#include "core/snapshot.h"
#include "review/decisionbar.h"
#include "review/editreview.h"
#include "review/editreviewview.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <QCoro/QCoroTimer>

#include <optional>

using Choices = QList<std::optional<bool>>;
using Rows = QList<EditReview::Row>;
using Ranges = QList<QList<int>>; // {oldStart, oldEnd, newStart, newEnd}
using Placed = std::optional<int>;
// Lets an optional index be a data column; nullopt there means that the focus does not move.
Q_DECLARE_METATYPE(Placed)

namespace {

// U+2212 without a space, unlike a full row marker: passages keep sign and text apart, and the
// tests add the space when they join them.
const QString minus(QChar(0x2212));

// Bounds count lines from 0 and leave out the end: 1, 2 is the second line alone, and equal bounds
// are an empty side, as the old side of an insertion is.
ReviewEditRange range(int oldStart, int oldEnd, int newStart, int newEnd)
{
    ReviewEditRange r;
    r.oldStart = oldStart;
    r.oldEnd = oldEnd;
    r.newStart = newStart;
    r.newEnd = newEnd;
    return r;
}

// Builds a plan from bare bounds. An empty choices list, passed or defaulted, becomes one
// undecided entry for each range, so choices and ranges have the same length unless the caller
// gives a list of another size.
ReviewEditPlan plan(const Ranges &ranges, Choices choices = {}, QString key = "k")
{
    ReviewEditPlan p;
    p.key = key;
    for (const QList<int> &r : ranges)
        p.ranges.append(range(r[0], r[1], r[2], r[3]));
    if (choices.isEmpty())
        choices = Choices(ranges.size());
    p.choices = choices;
    return p;
}

ReviewTextSnapshot snapshot(const QStringList &lines, const QString &title = "T",
                            const QStringList &sources = {})
{
    return ReviewTextSnapshot{title, lines, sources};
}

QStringList numbered(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(prefix + QString::number(i));
    return out;
}

// Writes one side of a proposal as the JSON a ReviewItem carries, with the lines joined into the
// body. "sources" is left out when there are none.
QString side(const QString &title, const QStringList &lines, const QStringList &sources = {})
{
    QJsonObject o{{"title", title}, {"body", lines.join('\n')}};
    if (!sources.isEmpty())
        o.insert("sources", QJsonArray::fromStringList(sources));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void picture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Laid out as on screen: the posted layout requests run, and what they post in turn.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents();
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Returns the first match even when it is hidden, or null, so a test that cares about visibility
// has to combine it with visible().
template <class T> T *named(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == name)
            return w;
    }
    return nullptr;
}

// Asks whether the widget would show in its window, so a widget inside a hidden parent counts as
// hidden. Null counts as hidden too, and a missing widget passes a "not visible" check.
bool visible(QWidget *w)
{
    return w && w->isVisibleTo(w->window());
}

// A view over a pending proposal whose mark is answered by the test.
struct Review
{
    ReviewItem item;
    QList<std::pair<int, bool>> marks;
    // What the next mark is answered with; an empty value plays a mark that stored nothing.
    std::optional<ReviewEditPlan> reply;
    // While this is set, answer() waits until *released turns true, which lets a test act between
    // a click and its reply.
    bool hold = false;
    std::unique_ptr<EditReviewView> view;
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    int answered = 0; // marks whose reply the view has been handed

    // Both sides are titled "Plan", so no title change gets in. Tests may still alter item
    // afterwards, as long as they do so before show() builds the view from it.
    Review(const QStringList &before, const QStringList &after, ReviewEditPlan p,
           const QString &state = "pending")
    {
        item.id = "p";
        item.kind = "content";
        item.state = state;
        item.before_json = side("Plan", before);
        item.after_json = side("Plan", after);
        item.edits = p;
    }

    // Builds the view from the item as it is now and replaces an earlier one. The mark callback
    // holds a pointer to this object, so a Review has to stay in place while its view is in use.
    EditReviewView &show(bool busy = false)
    {
        // The lambda is no coroutine itself but hands this to answer() as a parameter. Parameters
        // are copied into the coroutine's frame, whereas captures live in the lambda object.
        auto mark = [this](int index, bool choice) -> QCoro::Task<std::optional<ReviewEditPlan>> {
            return answer(this, index, choice);
        };
        view = std::make_unique<EditReviewView>(item, *item.edits, QList<HolletNode>{}, busy, mark);
        view->resize(700, 600);
        view->show();
        return *view;
    }

    static QCoro::Task<std::optional<ReviewEditPlan>> answer(Review *self, int index, bool choice)
    {
        // Recorded before any waiting, so a test can see the mark straight after the click even
        // while its reply is held back.
        self->marks.append({index, choice});
        const std::shared_ptr<bool> released = self->released;
        // Each 5 ms sleep gives control back to the event loop, so the test can go on clicking
        // meanwhile.
        while (self->hold && !*released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        std::optional<ReviewEditPlan> reply = self->reply; // a copy: the test keeps its own
        // Nothing suspends between the count and the return. Tests wait on this count before they
        // check that a reply left the focus alone.
        ++self->answered;
        co_return reply;
    }

    QString position() const { return named<QLabel>(view.get(), "Change")->text(); }
    QPlainTextEdit *passage() const { return named<QPlainTextEdit>(view.get(), "Passage"); }
    // Reads the passage block by block, one text block to a row, with the sign and its space in
    // front.
    QStringList rows() const
    {
        QStringList out;
        for (QTextBlock b = passage()->document()->begin(); b.isValid(); b = b.next())
            out.append(b.text());
        return out;
    }
    // Searches by the common base class, so it finds push buttons and tool buttons alike. The
    // result is null when the name is absent.
    QAbstractButton *button(const QString &name) const
    {
        return named<QAbstractButton>(view.get(), name);
    }
};

} // namespace

// The slots up to sourceOutcomesAndTitles check plain functions on hand-made plans, without
// widgets; the rest show real ones. In the view tests a click calls the scripted mark, the reply
// moves the focus, and the test then passes the stored plan back through setPlan(), the step that
// updates the decision label.
class TestEditReview : public QObject
{
    Q_OBJECT

private slots:
    void focusOnOpeningAndAfterAMark_data();
    void focusOnOpeningAndAfterAMark();
    void context_data();
    void context();
    void passageRows_data();
    void passageRows();
    void plansBreakingTheirInvariantsShowNothing_data();
    void plansBreakingTheirInvariantsShowNothing();
    void locations_data();
    void locations();
    void decisionLabels_data();
    void decisionLabels();
    void sourceChanges_data();
    void sourceChanges();
    void sourceOutcomesAndTitles();

    void viewWalksThePlan();
    void busyDisablesNavigationAndDecisions();
    void aMovedFocusIsKept();
    void modesKeepTheSourceSection();
    void aLongReplacementIsOneTextWithoutAWidgetPerRow();
    void decisionBarForms_data();
    void decisionBarForms();
};

void TestEditReview::focusOnOpeningAndAfterAMark_data()
{
    QTest::addColumn<Choices>("opened");
    QTest::addColumn<int>("first");
    QTest::addColumn<Choices>("reply");
    QTest::addColumn<int>("markedAt");
    QTest::addColumn<Placed>("next");
    const auto n = std::nullopt;
    // Opens on index 1, the first without a choice. Once 1 is marked, index 2 is the next open
    // one.
    QTest::newRow("accepted, null, null: second, then third")
        << Choices{true, n, n} << 1 << Choices{true, true, n} << 1 << Placed(2);
    // After a mark at the last index the search goes on from the start and finds 0.
    QTest::newRow("wraps around to the first")
        << Choices{n, true, n} << 0 << Choices{n, true, true} << 2 << Placed(0);
    QTest::newRow("nothing left: the focus stays")
        << Choices{true, true, n} << 2 << Choices{true, true, true} << 2 << Placed();
    // A rejection is a decision too, so nothing is open and 0 is the fallback. After the mark at 0
    // the reply leaves index 1 open.
    QTest::newRow("all decided opens on the first")
        << Choices{false, true} << 0 << Choices{false, n} << 0 << Placed(1);
    // With no choices, opening still gives a usable index, 0, and a mark gives no place to go.
    QTest::newRow("no choices") << Choices{} << 0 << Choices{} << 0 << Placed();
}

void TestEditReview::focusOnOpeningAndAfterAMark()
{
    QFETCH(Choices, opened);
    QFETCH(Choices, reply);
    QFETCH(int, markedAt);
    ReviewEditPlan p;
    p.choices = opened;
    QTEST(EditReview::firstUndecided(p), "first");
    p.choices = reply;
    // Wrapped in Placed because QTEST needs the very type the column was declared with.
    QTEST(Placed(EditReview::focusAfterMark(p, markedAt)), "next");
}

// Context starts at 3 lines on each side, and each click adds 12 above. The flags tell whether
// unchanged lines remain between the shown context and the neighbouring range or the text's end.
void TestEditReview::context_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("focus");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("moreAbove");
    QTest::addColumn<bool>("moreBelow");
    const QStringList few{"  l0", minus + " l1", "+ n1", "  l2", "  l3", "  l4"};
    QTest::newRow("first range at line 1: context from 0")
        << Ranges{{1, 2, 1, 2}} << 0 << 0 << few << false << true;
    // Three lines above 10 would start at 7, but the previous range ends at 8. The context begins
    // there, and nothing more can be shown above.
    QTest::newRow("starts at the previous range's end")
        << Ranges{{7, 8, 7, 8}, {10, 11, 10, 11}} << 1 << 0
        << QStringList{"  l8", "  l9", minus + " l10", "+ n10", "  l11", "  l12", "  l13"} << false
        << true;
    QTest::newRow("next range three lines below: no more below")
        << Ranges{{1, 2, 1, 2}, {5, 6, 5, 6}} << 0 << 0 << few << false << false;
    QStringList deep{"  l17", "  l18", "  l19", minus + " l20", "+ n20", "  l21", "  l22", "  l23"};
    QTest::newRow("line 20: 17") << Ranges{{20, 21, 20, 21}} << 0 << 0 << deep << true << true;
    QStringList five;
    for (int i = 5; i < 20; ++i)
        five.append("  l" + QString::number(i));
    // One click asks for 3 + 12 = 15 lines, and 20 - 15 = 5. deep.mid(3) drops the three upper
    // lines that the longer context already holds.
    QTest::newRow("line 20, one click: 5")
        << Ranges{{20, 21, 20, 21}} << 0 << 1 << five + deep.mid(3) << true << true;
    QStringList zero;
    for (int i = 0; i < 5; ++i)
        zero.append("  l" + QString::number(i));
    // Two clicks ask for 27 lines where only 20 exist, so the context is cut at 0 and there is no
    // more above.
    QTest::newRow("line 20, two clicks: 0")
        << Ranges{{20, 21, 20, 21}} << 0 << 2 << zero + five + deep.mid(3) << false << true;
    // The range reaches the end of the 30 lines, which leaves no context below, and its empty new
    // side gives no "+" rows.
    QTest::newRow("cut at the end of the text")
        << Ranges{{28, 30, 28, 28}} << 0 << 0
        << QStringList{"  l25", "  l26", "  l27", minus + " l28", minus + " l29"} << true << false;
}

void TestEditReview::context()
{
    QFETCH(Ranges, ranges);
    QFETCH(int, focus);
    QFETCH(int, clicks);
    // The two sides use different prefixes, so each row tells where its text came from: context
    // and removals from the old side, insertions from the proposed one.
    const ReviewTextSnapshot old = snapshot(numbered("l", 30));
    const ReviewTextSnapshot proposed = snapshot(numbered("n", 30));
    const EditReview::Passage p =
        EditReview::passage(plan(ranges), focus, old, proposed, 3 + 12 * clicks, 3);
    QStringList rows;
    for (const EditReview::Row &row : p.rows)
        rows.append(row.sign + ' ' + row.text);
    QTEST(rows, "rows");
    QTEST(p.moreAbove, "moreAbove");
    QTEST(p.moreBelow, "moreBelow");
}

// bounds holds oldStart, oldEnd, newStart and newEnd of the single range; the title before is
// "Plan" in each row, and afterTitle is the one proposed.
void TestEditReview::passageRows_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("afterTitle");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QList<int>>("bounds");
    QTest::addColumn<Rows>("rows");
    const QString cr = QString(QChar(0x240D));
    // A carriage return is shown as the visible symbol U+240D, and an empty line as one space, so
    // neither becomes an invisible row.
    QTest::newRow("carriage return and empty line")
        << QStringList{"a\r", "", "b"} << QStringList{"a\r", "x", "b"} << "Plan" << false
        << QList<int>{1, 2, 1, 2} << Rows{{" ", "a" + cr}, {minus, " "}, {"+", "x"}, {" ", "b"}};
    QTest::newRow("deletion has no + rows")
        << QStringList{"a", "b"} << QStringList{"a"} << "Plan" << false << QList<int>{1, 2, 1, 1}
        << Rows{{" ", "a"}, {minus, "b"}};
    QTest::newRow("insertion has no − rows")
        << QStringList{"a", "b"} << QStringList{"a", "x", "b"} << "Plan" << false
        << QList<int>{1, 1, 1, 2} << Rows{{" ", "a"}, {"+", "x"}, {" ", "b"}};
    // The range is empty on both sides, and the title rows take its place between the lines above
    // and below.
    QTest::newRow("header, titles differ: title rows after the upper context")
        << QStringList{"a", "b"} << QStringList{"a", "b"} << "Plan B" << true
        << QList<int>{1, 1, 1, 1}
        << Rows{{" ", "a"}, {minus, "Title: Plan"}, {"+", "Title: Plan B"}, {" ", "b"}};
    QTest::newRow("header, equal titles: no title rows")
        << QStringList{"a"} << QStringList{"a"} << "Plan" << true << QList<int>{0, 0, 0, 0}
        << Rows{{" ", "a"}};
}

void TestEditReview::passageRows()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, afterTitle);
    QFETCH(bool, header);
    QFETCH(QList<int>, bounds);
    ReviewEditPlan p = plan({bounds});
    // plan() makes plain ranges, so the header flag is set on the finished plan.
    p.ranges[0].header = header;
    const EditReview::Passage out =
        EditReview::passage(p, 0, snapshot(before, "Plan"), snapshot(after, afterTitle), 3, 3);
    QTEST(out.rows, "rows");
}

// Both sides have 5 lines, and each row breaks one rule. The number of choices matches the number
// of ranges, so that it is not what makes the plan invalid.
void TestEditReview::plansBreakingTheirInvariantsShowNothing_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("choices");
    QTest::addColumn<int>("focus");
    QTest::newRow("old end beyond the before side") << Ranges{{2, 9, 2, 3}} << 1 << 0;
    QTest::newRow("new end beyond the proposed side") << Ranges{{2, 3, 2, 9}} << 1 << 0;
    QTest::newRow("negative start") << Ranges{{-1, 1, 0, 1}} << 1 << 0;
    QTest::newRow("start after end") << Ranges{{3, 2, 2, 3}} << 1 << 0;
    // The second range starts at 2, before the first ends at 3. The next row looks at the same
    // pair from the first range, because each focus has to be checked against both neighbours.
    QTest::newRow("starts before the previous range's end")
        << Ranges{{1, 3, 1, 3}, {2, 4, 2, 4}} << 2 << 1;
    QTest::newRow("ends after the next range's start")
        << Ranges{{1, 3, 1, 3}, {2, 4, 2, 4}} << 2 << 0;
    QTest::newRow("focus beyond the ranges") << Ranges{{1, 2, 1, 2}} << 1 << 1;
    QTest::newRow("negative focus") << Ranges{{1, 2, 1, 2}} << 1 << -1;
}

void TestEditReview::plansBreakingTheirInvariantsShowNothing()
{
    QFETCH(Ranges, ranges);
    QFETCH(int, choices);
    QFETCH(int, focus);
    const ReviewEditPlan p = plan(ranges, Choices(choices));
    const EditReview::Passage out =
        EditReview::passage(p, focus, snapshot(numbered("l", 5)), snapshot(numbered("n", 5)), 3, 3);
    // An invalid plan gives an empty passage and not a clipped one, and offers no further context
    // either.
    QVERIFY(out.rows.isEmpty());
    QVERIFY(!out.moreAbove && !out.moreBelow);
}

void TestEditReview::locations_data()
{
    QTest::addColumn<QList<int>>("bounds");
    QTest::addColumn<bool>("header");
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QString>("text");
    QTest::newRow("replacement") << QList<int>{1, 2, 3, 5} << false << false << "Line 4";
    QTest::newRow("insertion") << QList<int>{1, 1, 11, 12} << false << false << "Line 12";
    QTest::newRow("deletion") << QList<int>{1, 3, 1, 1} << false << false << "Original line 2";
    QTest::newRow("header") << QList<int>{0, 0, 0, 0} << true << false
                            << "Document title and properties";
    // Both flags are needed for this label. With grouped alone, as in the next row, the location
    // falls back to the line number.
    QTest::newRow("header, grouped")
        << QList<int>{0, 9, 0, 9} << true << true << "Document replacement";
    QTest::newRow("grouped alone") << QList<int>{0, 9, 0, 9} << false << true << "Line 1";
}

void TestEditReview::locations()
{
    QFETCH(QList<int>, bounds);
    QFETCH(bool, header);
    QFETCH(bool, grouped);
    ReviewEditRange r = range(bounds[0], bounds[1], bounds[2], bounds[3]);
    r.header = header;
    r.grouped = grouped;
    QTEST(EditReview::location(r), "text");
}

// Shows how the stored choice, the item's state and the kind of decision combine into one label
// with its symbol.
void TestEditReview::decisionLabels_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Choices>("choices");
    QTest::addColumn<QString>("text"); // "" for no label
    QTest::addColumn<QString>("symbol");
    const auto n = std::nullopt;
    QTest::newRow("pending, undecided") << "pending"
                                        << "" << Choices{n} << ""
                                        << "";
    QTest::newRow("pending, accepted") << "pending"
                                       << "" << Choices{true} << "Accepted"
                                       << "checkmark";
    QTest::newRow("pending, rejected") << "pending"
                                       << "" << Choices{false} << "Rejected"
                                       << "xmark";
    // Without a stored choice an applied item reads "Applied" when the owner decided, but
    // "Accepted" when the kind is "human", as further down.
    QTest::newRow("applied by owner, null") << "applied"
                                            << "owner" << Choices{n} << "Applied"
                                            << "checkmark";
    // Here the label stays "Applied" even though the choice is true.
    QTest::newRow("applied by policy, true") << "applied"
                                             << "policy" << Choices{true} << "Applied"
                                             << "checkmark";
    // The edit's own choice outweighs the item's state: a partial review can apply the proposal
    // and still have rejected this edit.
    QTest::newRow("applied, partial, false") << "applied"
                                             << "partial" << Choices{false} << "Rejected"
                                             << "xmark";
    QTest::newRow("applied, human, null") << "applied"
                                          << "human" << Choices{n} << "Accepted"
                                          << "checkmark";
    QTest::newRow("rejected, null") << "rejected"
                                    << "human" << Choices{n} << "Rejected"
                                    << "xmark";
    // The same holds the other way round, for an accepted edit in a rejected proposal.
    QTest::newRow("rejected by owner, true") << "rejected"
                                             << "owner" << Choices{true} << "Accepted"
                                             << "checkmark";
    QTest::newRow("fewer choices than ranges, pending") << "pending"
                                                        << "" << Choices{} << ""
                                                        << "";
}

void TestEditReview::decisionLabels()
{
    QFETCH(QString, state);
    QFETCH(QString, kind);
    QFETCH(Choices, choices);
    ReviewItem item;
    item.state = state;
    // An empty kind in the table leaves the field unset and does not store an empty string.
    if (!kind.isEmpty())
        item.decision_kind = kind;
    const ReviewEditPlan p = plan({{0, 1, 0, 1}}, choices);
    const std::optional<EditReview::Decision> d = EditReview::decision(item, p, 0);
    // Having no decision is compared as empty text and symbol.
    QTEST(d ? d->text : QString(), "text");
    QTEST(d ? d->symbol : QString(), "symbol");
}

void TestEditReview::sourceChanges_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("proposed");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("a b → b c") << QStringList{"a", "b"} << QStringList{"b", "c"} << QStringList{"a"}
                               << QStringList{"c"};
    // Only membership counts, so a new order is no change.
    QTest::newRow("order alone") << QStringList{"a", "b"} << QStringList{"b", "a"} << QStringList{}
                                 << QStringList{};
    // Duplicates are counted and not merged: an id listed twice and then dropped is removed twice.
    QTest::newRow("twice, then none")
        << QStringList{"a", "a"} << QStringList{} << QStringList{"a", "a"} << QStringList{};
    // Added ids keep the order of the proposed list.
    QTest::newRow("first sources")
        << QStringList{} << QStringList{"c", "b"} << QStringList{} << QStringList{"c", "b"};
    // Guards against comparing by part of an id: "ab" and "a" are unrelated.
    QTest::newRow("whole ids only")
        << QStringList{"ab"} << QStringList{"a"} << QStringList{"ab"} << QStringList{"a"};
}

void TestEditReview::sourceChanges()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, proposed);
    const ReviewSourceChanges changes(before, proposed);
    QTEST(changes.removed, "removed");
    QTEST(changes.added, "added");
}

void TestEditReview::sourceOutcomesAndTitles()
{
    // The first two cases share the kind "partial" and differ only in state: a pending item gets
    // the pending sentence whatever kind is set. The last two show that a missing kind reads like
    // the owner's.
    const struct
    {
        const char *state;
        const char *kind;
        const char *sentence;
    } cases[] = {
        {"pending", "partial", "Accepting every edit also applies these source changes."},
        {"applied", "partial", "The partial review kept the previous tracked sources."},
        {"rejected", "human", "The reviewer rejected these source changes."},
        {"applied", "owner", "Applied with the document edits."},
        {"applied", "", "Applied with the document edits."},
    };
    for (const auto &c : cases) {
        ReviewItem item;
        item.state = c.state;
        if (*c.kind)
            item.decision_kind = QString(c.kind);
        QCOMPARE(EditReview::sourceOutcome(item), QString::fromUtf8(c.sentence));
    }
    HolletNode live, trashed;
    live.id = "a";
    live.title = "Paper";
    trashed.id = "b";
    trashed.title = "Old report";
    trashed.deleted = 1;
    const QList<HolletNode> nodes{live, trashed};
    QCOMPARE(EditReview::sourceTitle("a", nodes), QStringLiteral("Paper"));
    // A node marked as deleted still gives its title; only an id that is not in the list gets the
    // fixed text.
    QCOMPARE(EditReview::sourceTitle("b", nodes), QStringLiteral("Old report"));
    QCOMPARE(EditReview::sourceTitle("c", nodes), QStringLiteral("Unavailable source"));
}

void TestEditReview::viewWalksThePlan()
{
    const QStringList before = numbered("l", 30);
    QStringList after = before;
    after[2] = "x2";
    after[20] = "x20";
    after[25] = "x25";
    Review f(before, after,
             plan({{2, 3, 2, 3}, {20, 21, 20, 21}, {25, 26, 25, 26}},
                  Choices{true, std::nullopt, std::nullopt}));
    EditReviewView &view = f.show();
    QCOMPARE(f.position(), QStringLiteral("Change 2 of 3"));
    QCOMPARE(named<QLabel>(&view, "Location")->text(), QStringLiteral("Line 21"));
    QVERIFY(!visible(named<QLabel>(&view, "Edit decision")));
    QCOMPARE(f.rows().first(), QStringLiteral("  l17"));
    QVERIFY(f.rows().contains(minus + " l20") && f.rows().contains("+ x20"));

    // "Show more above" stops at the previous range; any move sets the context back.
    f.button("Show more above")->click();
    // The context is now 3 + 12 = 15 lines, and 20 - 15 = 5.
    QCOMPARE(f.rows().first(), QStringLiteral("  l5"));
    f.button("Show more above")->click();
    // 27 lines would reach past the start of the text, but the previous range ends at 3 and stops
    // them there.
    QCOMPARE(f.rows().first(), QStringLiteral("  l3"));
    QVERIFY(!visible(f.button("Show more above")));
    QVERIFY(visible(f.button("Show more below")));
    // above() keeps the number asked for, 27, although only 17 lines could be shown.
    QCOMPARE(view.above(), 27);
    picture(&view, "editreview-walk");
    f.button("Previous change")->click();
    QCOMPARE(f.position(), QStringLiteral("Change 1 of 3"));
    QCOMPARE(view.above(), 3);
    QVERIFY(!f.button("Previous change")->isEnabled());
    QCOMPARE(named<QLabel>(&view, "Edit decision")->text(), QStringLiteral("Accepted"));

    // Accepting moves on to the next undecided range; the buttons stay for a decided one.
    f.button("Next change")->click();
    // Set before the click, because the mark copies the reply when it answers.
    f.reply =
        plan({{2, 3, 2, 3}, {20, 21, 20, 21}, {25, 26, 25, 26}}, Choices{true, true, std::nullopt});
    f.button("Accept edit")->click();
    // Index 1 was marked and the reply leaves index 2 open. The focus moves on the reply alone,
    // before setPlan() hands over the new plan.
    QTRY_COMPARE(f.position(), QStringLiteral("Change 3 of 3"));
    QCOMPARE(f.marks, (QList<std::pair<int, bool>>{{1, true}}));
    QVERIFY(!f.button("Next change")->isEnabled());
    view.setPlan(*f.reply);
    f.reply = plan({{2, 3, 2, 3}, {20, 21, 20, 21}, {25, 26, 25, 26}}, Choices{true, true, false});
    f.button("Reject edit")->click();
    QTRY_COMPARE(f.marks.size(), 2);
    // Waiting for the answer matters here: the focus is expected not to move, so a check made
    // before the reply arrived would prove nothing.
    QTRY_COMPARE(f.answered, 2);
    QCOMPARE(view.focus(), 2); // nothing undecided: the focus stays
    view.setPlan(*f.reply);
    QCOMPARE(named<QLabel>(&view, "Edit decision")->text(), QStringLiteral("Rejected"));
    // A decided edit can be marked again while the proposal is pending.
    QVERIFY(f.button("Accept edit")->isEnabled());

    // A mark that stores nothing leaves the focus.
    f.reply.reset();
    f.button("Previous change")->click();
    f.button("Accept edit")->click();
    QTRY_COMPARE(f.marks.size(), 3);
    QTRY_COMPARE(f.answered, 3);
    QCOMPARE(view.focus(), 1);

    // Decided proposals have no decision buttons; a plan without a range at the focus leaves
    // only the picker.
    ReviewItem applied = f.item;
    applied.state = "applied";
    view.setItem(applied);
    QVERIFY(!visible(f.button("Accept edit")));
    // The focus is at index 1 and this plan has only index 0.
    view.setPlan(plan({{2, 3, 2, 3}}));
    QVERIFY(!visible(named<QLabel>(&view, "Change")));
    QVERIFY(visible(f.button("Proposed")));
}

// The view is built busy. The plan has no choices, so it opens on the first of three ranges, and
// "Next change" would be enabled were it not for the busy state.
void TestEditReview::busyDisablesNavigationAndDecisions()
{
    Review f(numbered("l", 10), numbered("n", 10),
             plan({{1, 2, 1, 2}, {5, 6, 5, 6}, {8, 9, 8, 9}}));
    EditReviewView &view = f.show(true);
    QCOMPARE(f.position(), QStringLiteral("Change 1 of 3"));
    for (const QString name : {"Next change", "Accept edit", "Reject edit"})
        QVERIFY2(!f.button(name)->isEnabled(), qPrintable(name));
    // Choosing how the text is shown decides nothing, so the mode buttons stay usable.
    QVERIFY(f.button("Proposed")->isEnabled());
    view.setBusy(false);
    for (const QString name : {"Next change", "Accept edit", "Reject edit"})
        QVERIFY2(f.button(name)->isEnabled(), qPrintable(name));
    // Still disabled because the focus is on the first range, and no longer because of the busy
    // state.
    QVERIFY(!f.button("Previous change")->isEnabled());

    // One range only: neither way is open.
    Review one(numbered("l", 4), numbered("n", 4), plan({{1, 2, 1, 2}}));
    one.show();
    QVERIFY(!one.button("Previous change")->isEnabled());
    QVERIFY(!one.button("Next change")->isEnabled());
}

// Covers a reply that arrives after the user has moved on: the view must not pull the focus back.
void TestEditReview::aMovedFocusIsKept()
{
    Review f(numbered("l", 10), numbered("n", 10),
             plan({{1, 2, 1, 2}, {5, 6, 5, 6}, {8, 9, 8, 9}}));
    f.hold = true;
    f.reply =
        plan({{1, 2, 1, 2}, {5, 6, 5, 6}, {8, 9, 8, 9}}, Choices{true, std::nullopt, std::nullopt});
    EditReviewView &view = f.show();
    f.button("Accept edit")->click();
    QCOMPARE(f.marks.size(), 1);
    // Two steps take the focus from 0 to 2 while the mark at 0 is still held.
    f.button("Next change")->click();
    f.button("Next change")->click();
    *f.released = true;
    QTRY_COMPARE(f.answered, 1);
    // By the reply alone the focus would have gone to index 1, the first one open after 0.
    QCOMPARE(view.focus(), 2);
    QCOMPARE(f.position(), QStringLiteral("Change 3 of 3"));
}

void TestEditReview::modesKeepTheSourceSection()
{
    Review f({"a", "b"}, {"a", "c"}, plan({{1, 2, 1, 2}}));
    // The sides get their source lists before the view is made, which is done by hand below
    // because show() passes no nodes to take titles from.
    f.item.before_json = side("Plan", {"a", "b"}, {"s-paper", "s-gone"});
    f.item.after_json = side("Plan", {"a", "c"}, {"s-paper", "s-report"});
    HolletNode paper, report;
    paper.id = "s-paper";
    paper.title = "Paper";
    report.id = "s-report";
    report.title = "Report";
    f.view = std::make_unique<EditReviewView>(
        f.item, *f.item.edits, QList<HolletNode>{paper, report}, false,
        [](int, bool) -> QCoro::Task<std::optional<ReviewEditPlan>> { co_return std::nullopt; });
    f.view->resize(700, 500);
    f.view->show();
    QWidget *section = named<QWidget>(f.view.get(), "Tracked source changes");
    auto texts = [&] {
        QStringList out;
        for (QLabel *l : section->findChildren<QLabel *>()) {
            if (!l->text().isEmpty())
                out.append(l->text());
        }
        return out;
    };
    // "s-paper" is on both sides and is not listed. "s-gone" has no node and gets the fixed title,
    // while "s-report" is named by its node.
    QCOMPARE(texts(), (QStringList{"Tracked source changes",
                                   "Accepting every edit also applies these source changes.",
                                   "Remove Unavailable source", "Add Report"}));
    // The edit with the whole text is found by not being the passage. The cast on the fallback
    // keeps the lambda's return type the same on both paths.
    auto *whole = [&] {
        for (QPlainTextEdit *t : f.view->findChildren<QPlainTextEdit *>()) {
            if (t->accessibleName() != "Passage")
                return t;
        }
        return static_cast<QPlainTextEdit *>(nullptr);
    }();
    // "Changes" comes last, so the loop also proves the way back from a whole-text mode, and
    // mode() is "diff" after it.
    for (const QString mode : {"Before", "Proposed", "Changes"}) {
        f.button(mode)->click();
        QVERIFY(visible(section));
        QCOMPARE(visible(named<QLabel>(f.view.get(), "Change")), mode == "Changes");
        QCOMPARE(visible(whole), mode != "Changes");
        if (mode != "Changes") {
            const auto &json = mode == "Before" ? f.item.before_json : f.item.after_json;
            // The text is compared with what the item itself displays for that side and the same
            // nodes, so its format is not repeated here.
            QCOMPARE(whole->toPlainText(), f.item.display(json, {paper, report}));
        }
        if (mode == "Proposed")
            picture(f.view.get(), "editreview-proposed");
    }
    QCOMPARE(f.view->mode(), QStringLiteral("diff"));

    // The same lists in another order: no section. An unreadable side: only the picker.
    Review same({"a"}, {"b"}, plan({{0, 1, 0, 1}}));
    same.item.before_json = side("Plan", {"a"}, {"x", "y"});
    same.item.after_json = side("Plan", {"b"}, {"y", "x"});
    same.show();
    QVERIFY(!visible(named<QWidget>(same.view.get(), "Tracked source changes")));
    QVERIFY(visible(named<QLabel>(same.view.get(), "Change")));
    Review unreadable({"a"}, {"b"}, plan({{0, 1, 0, 1}}));
    // A side without a body cannot be read into lines, so there is no change to walk through.
    unreadable.item.after_json = "{\"title\": \"Plan\"}";
    unreadable.show();
    QVERIFY(!visible(named<QLabel>(unreadable.view.get(), "Change")));
    QVERIFY(visible(unreadable.button("Changes")));
    QVERIFY(named<QWidget>(unreadable.view.get(), "Show")->width() <= 240);
}

// Guards the cost of a large replacement: the number of widgets must not grow with the rows, and
// the passage's height has an upper bound.
void TestEditReview::aLongReplacementIsOneTextWithoutAWidgetPerRow()
{
    const QStringList before = numbered("old ", 10000);
    const QStringList after = numbered("new ", 10000);
    ReviewEditPlan p = plan({{0, 10000, 0, 10000}});
    p.ranges[0].header = true;
    p.ranges[0].grouped = true;
    Review f(before, after, p);
    // The baseline is a view with a single replaced line, counted the same way; equal counts mean
    // that the rows add no widgets.
    const qsizetype widgetsBefore = [] {
        Review small({"a"}, {"b"}, plan({{0, 1, 0, 1}}));
        small.show();
        return small.view->findChildren<QWidget *>().size();
    }();
    EditReviewView &view = f.show();
    // 10,000 removed and 10,000 inserted rows, one block each.
    QCOMPARE(f.passage()->document()->blockCount(), 20000);
    QCOMPARE(view.findChildren<QWidget *>().size(), widgetsBefore);
    QVERIFY(f.passage()->height() <= 520);
    QCOMPARE(named<QLabel>(&view, "Location")->text(), QStringLiteral("Document replacement"));
    // The sentence is looked for by accessible name first and then by label text, so either way of
    // exposing it passes.
    QVERIFY(visible(named<QLabel>(&view, "This replacement is reviewed as one passage.")) || [&] {
        for (QLabel *l : view.findChildren<QLabel *>()) {
            if (l->text() == "This replacement is reviewed as one passage.")
                return visible(l);
        }
        return false;
    }());
    // Rows carry their colour as the block's background.
    const QTextBlock first = f.passage()->document()->begin();
    QCOMPARE(first.text(), minus + " old 0");
    // The tint has to be visible and yet nearly transparent, so that the text stays readable on
    // it.
    QVERIFY(first.blockFormat().background().color().alphaF() > 0.05 &&
            first.blockFormat().background().color().alphaF() < 0.15);
    QCOMPARE(f.passage()->document()->lastBlock().text(), QStringLiteral("+ new 9999"));
}

void TestEditReview::decisionBarForms_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("withPlan");
    QTest::addColumn<bool>("stateKey");
    QTest::addColumn<Choices>("choices");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("evidence");
    QTest::addColumn<QStringList>("shown"); // visible texts, in order, "[x]" for disabled buttons
    const auto n = std::nullopt;
    const QString note = "Decision note (optional)";
    // Without any mark the bar offers to accept the whole plan in one click and shows no count of
    // reviewed edits.
    QTest::newRow("nothing marked: accept all")
        << "content"
        << "" << true << false << Choices{n, n} << false << false
        << QStringList{note, "Reject proposal", "Accept all edits"};
    // The same plan with restart_choices set: accepting is disabled, rejecting is not.
    QTest::newRow("restart choices") << "content"
                                     << "" << true << false << Choices{n, n} << true << false
                                     << QStringList{note, "Reject proposal", "[Accept all edits]"};
    // A state key turns the button into "Finish review" even with nothing marked, and the open
    // choices keep it disabled.
    QTest::newRow("state key, nothing marked")
        << "content"
        << "" << true << true << Choices{n, n} << false << false
        << QStringList{note, "Reject proposal", "[Finish review]"};
    // With no choices nothing is open, so finishing is allowed.
    QTest::newRow("state key, no choices at all")
        << "content"
        << "" << true << true << Choices{} << false << false
        << QStringList{note, "Reject proposal", "Finish review"};
    // One mark brings up the count and changes the button, which waits for the second. The
    // sources' notice is absent although the item has evidence.
    QTest::newRow("one of two marked")
        << "content"
        << "" << true << false << Choices{true, n} << false << true
        << QStringList{"1 of 2 reviewed · 1 accepted", note, "Reject proposal", "[Finish review]"};
    // All edits are decided and one is rejected, which together with the evidence brings up the
    // notice about sources.
    QTest::newRow("partial with evidence")
        << "content"
        << "" << true << false << Choices{true, false} << false << true
        << QStringList{"2 of 2 reviewed · 1 accepted",
                       "Supporting sources still need a check after a partial review.", note,
                       "Reject proposal", "Finish review"};
    QTest::newRow("partial without evidence")
        << "content"
        << "" << true << false << Choices{false, false} << false << false
        << QStringList{"2 of 2 reviewed · 0 accepted", note, "Reject proposal", "Finish review"};
    // With this status the plan no longer shapes the bar: the plain "Reject" stands alone, and
    // there is nothing to accept.
    QTest::newRow("conflict: plain, no accept") << "content"
                                                << "conflict" << true << false << Choices{n}
                                                << false << false << QStringList{note, "Reject"};
    QTest::newRow("already applied") << "content"
                                     << "already_applied" << true << false << Choices{n} << false
                                     << false << QStringList{note, "Dismiss proposal"};
    QTest::newRow("no plan") << "create"
                             << "" << false << false << Choices{} << false << false
                             << QStringList{note, "Reject", "Accept"};
    // Accepting starts disabled for this kind, until the bar is told that the text can be
    // accepted.
    QTest::newRow("document text, not yet acceptable")
        << "document_text"
        << "" << false << false << Choices{} << false << false
        << QStringList{note, "Discard", "[Accept]"};
}

void TestEditReview::decisionBarForms()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    QFETCH(bool, withPlan);
    QFETCH(bool, stateKey);
    QFETCH(Choices, choices);
    QFETCH(bool, restart);
    QFETCH(bool, evidence);
    ReviewItem item;
    item.id = "p";
    item.kind = kind;
    item.state = "pending";
    if (!status.isEmpty())
        item.review_status = status;
    if (withPlan) {
        Ranges ranges;
        // One range of a single line for each choice; the bounds only need to be valid and apart.
        for (qsizetype i = 0; i < choices.size(); ++i)
            ranges.append({int(i), int(i) + 1, int(i), int(i) + 1});
        item.edits = plan(ranges, choices);
        if (choices.isEmpty())
            item.edits->choices.clear();
        if (stateKey)
            item.edits->stateKey = "s";
    }
    item.restart_choices = restart;
    if (evidence) {
        // A payload with one reference is all that the evidence column adds to the item.
        item.payload = R"({"references": [{"document_id": "n-paper", "revision": 2,
                          "content_hash": "h"}]})";
    }
    DecisionBar bar(item);
    bar.resize(600, 120);
    bar.show();
    auto texts = [&] {
        QStringList out;
        // Lines from the top, then the note, then the buttons from the left.
        auto shownOf = [&](auto *type, auto key) {
            using T = std::remove_pointer_t<decltype(type)>;
            QList<QWidget *> found;
            for (T *w : bar.findChildren<T *>()) {
                if (visible(w))
                    found.append(w);
            }
            // Sorted by place on screen, because findChildren follows the object tree and not the
            // layout.
            std::sort(found.begin(), found.end(),
                      [&](QWidget *a, QWidget *b) { return key(a) < key(b); });
            return found;
        };
        // Positions are mapped to the window, since widgets under different parents cannot be
        // compared by their own coordinates.
        const auto y = [](QWidget *w) { return w->mapTo(w->window(), QPoint()).y(); };
        const auto x = [](QWidget *w) { return w->mapTo(w->window(), QPoint()).x(); };
        // The null pointers carry only the widget type to search for and are never dereferenced.
        // Buttons sort by x because they share a row, the others by y.
        const QList<QWidget *> widgets = shownOf(static_cast<QLabel *>(nullptr), y) +
                                         shownOf(static_cast<QLineEdit *>(nullptr), y) +
                                         shownOf(static_cast<QPushButton *>(nullptr), x);
        for (QWidget *w : widgets) {
            QString text = w->accessibleName();
            if (auto *l = qobject_cast<QLabel *>(w))
                text = l->text();
            if (qobject_cast<QPushButton *>(w) && !w->isEnabled())
                text = '[' + text + ']';
            out.append(text);
        }
        return out;
    };
    QTEST(texts(), "shown");
    if (kind == "document_text") {
        // The same bar is updated in place, and only the brackets around "Accept" may go.
        bar.setProcessingAcceptable(true);
        QCOMPARE(texts(), (QStringList{"Decision note (optional)", "Discard", "Accept"}));
    }
}

QTEST_MAIN(TestEditReview)
#include "tst_editreview.moc"
