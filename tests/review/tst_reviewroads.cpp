// The whole inbox pane over the stand-in core behind the recorder, as a person uses it: an agent's
// three edits reviewed one by one and then read back as decided, and a page whose tracked source
// changed, compared and recorded as checked. With HOLLET_TEST_PICTURES=<folder> the panes' pictures
// are saved there.

#include "recordedcore.h"
#include "review/changedsourcedetail.h"
#include "review/decisionbar.h"
#include "review/editreviewview.h"
#include "review/inbox.h"
#include "review/inboxlist.h"
#include "review/inboxworkspace.h"
#include "review/proposaldetail.h"
#include "review/sourcecheck.h"
#include "review/sourcecomparisoncard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Joins without a trailing newline. Submitted and expected bodies are both built this way, so they
// can be compared as whole strings.
QString lines(const QStringList &list)
{
    return list.join('\n');
}

void picture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Runs a seeded workspace and drives the full inbox pane through its visible widgets. The pane is
// declared last and so destroyed first, while the model it points to still exists.
struct Road
{
    Recorded r{Recorded::standIn()};
    QMap<QString, QString> ids;
    std::unique_ptr<InboxWorkspace> pane;

    // The switch file is written before the start, so it is in place when the core comes up.
    // Afterwards ids maps each page title to its new id, so tests can refer to pages by title.
    explicit Road(const QStringList &pages)
    {
        QDir().mkpath(r.bundle.dataFile("core"));
        r.bundle.writeData("core/standin-test.json", R"({"testMethods": true})");
        r.start(false);
        ids = r.seed(pages);
    }
    QString ws() const { return r.model->holletID().value_or(QString()); }
    // Processes events until the condition holds or the time is up, then returns a last evaluation
    // of it. The condition therefore runs at least twice even when it is true at once, and must
    // bear being repeated.
    template <class F> bool until(F done, int ms = 15000) const
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Replaces any earlier pane and waits for the first load to finish, so a test does not pick
    // filters or proposals while the list is still arriving.
    InboxWorkspace &show()
    {
        pane = std::make_unique<InboxWorkspace>(&r.m());
        pane->resize(1300, 900);
        pane->show();
        until([&] { return pane->inbox()->loadedFilter().has_value(); });
        return *pane;
    }
    // Finds a widget by accessible name among those shown in the pane. Skipping hidden ones makes
    // the result match what a person could click, and lets a null result mean "not on screen".
    template <class T> T *find(const QString &name) const
    {
        for (T *w : pane->findChildren<T *>()) {
            if (w->accessibleName() == name && w->isVisibleTo(pane.get()))
                return w;
        }
        return nullptr;
    }
    // Picks an entry by its exact label, which triggers the same change as a user's choice. The
    // reload that follows is asynchronous, so callers wait for the new filter afterwards.
    void choose(const QString &picker, const QString &label) const
    {
        QComboBox *p = find<QComboBox>(picker);
        p->setCurrentIndex(p->findText(label));
    }
    // A row's text is a single string with line breaks, for example "Changed sources", "A" and "1
    // source(s) need attention" on three lines.
    QStringList rows() const
    {
        QStringList out;
        for (const InboxRow &row : pane->listModel()->rows())
            out.append(row.text());
        return out;
    }
    QStringList texts(QWidget *root) const
    {
        QStringList out;
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (label->isVisibleTo(root) && !label->text().isEmpty())
                out.append(label->text());
        }
        return out;
    }
    // Reads the revision right before the write, because the core is told which revision is being
    // replaced. The title must be one of the seeded pages. The awaited refresh lets the model
    // catch up before the test goes on.
    void update(const QString &title, const QString &body)
    {
        QVERIFY(r.call<ResultOK>("page.update", {{"holletId", ws()},
                                                 {"id", ids[title]},
                                                 {"expectedRevision", r.revision(ids[title])},
                                                 {"body", body}}));
        awaitTask(r.m().refresh());
    }
};

} // namespace

class TestReviewRoads : public QObject
{
    Q_OBJECT

private slots:
    void threeEditsReviewedOneByOneThenReadBack();
    void aChangedSourceComparedAndRecorded();
};

void TestReviewRoads::threeEditsReviewedOneByOneThenReadBack()
{
    // Going from plan to submitted makes three separate edits: the beta line changes, "Vendors may
    // slip" is added, and the timeline moves to June. Unchanged lines between them keep them from
    // merging into one.
    const QString plan = lines({"Goals", "Ship the beta", "Budget: 10", "Risks", "Hiring is slow",
                                "Notes", "Timeline: May"});
    const QString submitted =
        lines({"Goals", "Ship the beta in June", "Budget: 10", "Risks", "Hiring is slow",
               "Vendors may slip", "Notes", "Timeline: June"});
    Road f({"Plan"});
    // The page gets its real text before the edit is proposed, so the proposal is measured against
    // this plan and not against the seeded body.
    f.update("Plan", plan);
    const auto proposed = f.r.call<Created>("standin.proposeEdit", {{"holletId", f.ws()},
                                                                    {"pageId", f.ids["Plan"]},
                                                                    {"body", submitted},
                                                                    {"actorName", "Agent Ada"}});
    QVERIFY(proposed);
    InboxWorkspace &pane = f.show();
    awaitTask(pane.inbox()->select(proposed->id));
    QVERIFY(f.until([&] { return f.find<EditReviewView>("Edit review"); }));
    auto *detail = f.find<ProposalDetail>("Proposal");
    // The pane can exist before its labels are shown, so the status text is waited for as well.
    QVERIFY(f.until([&] { return f.texts(detail).contains("Pending"); }));

    // The rejected middle edit is the added line, so the final page must lack "Vendors may slip"
    // and contain both June lines.
    const bool choices[] = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        // The buttons are looked up again in each round and no step to the next edit is clicked:
        // marking one edit moves the review on to the next.
        f.find<QPushButton>(choices[i] ? "Accept edit" : "Reject edit")->click();
        // Waits for the reply and for the inbox to be idle, so that the next click does not fall
        // into a decision still under way.
        QVERIFY(f.until(
            [&] { return f.r.replies("review.markEdit").size() == i + 1 && !pane.inbox()->deciding(); }));
    }
    QCOMPARE(f.find<QLabel>("Review progress")->text(),
             QStringLiteral("3 of 3 reviewed · 2 accepted"));
    // Typed before finishing, because the note travels with the decision. It returns below at the
    // end of the history reason and as the pane's decision note.
    QTest::keyClicks(f.find<QLineEdit>("Decision note (optional)"), "two of three");
    picture(&pane, "inbox-edits-reviewed");
    f.find<QPushButton>("Finish review")->click();
    // A finished review closes itself, so an empty detail together with an idle inbox marks the
    // end of the decision.
    QVERIFY(f.until([&] { return !pane.inbox()->detail() && !pane.inbox()->deciding(); }));

    const auto page =
        f.r.call<QJsonValue>("page.read", {{"holletId", f.ws()}, {"id", f.ids["Plan"]}});
    // Seven lines again: the two accepted changes are applied and the rejected addition has left
    // no trace.
    QCOMPARE(page->toObject().value("body").toString(),
             lines({"Goals", "Ship the beta in June", "Budget: 10", "Risks", "Hiring is slow",
                    "Notes", "Timeline: June"}));
    const auto history = f.r.call<QJsonValue>(
        "page.history", {{"holletId", f.ws()}, {"id", f.ids["Plan"]}, {"offset", 0}});
    QCOMPARE(history->toArray().first().toObject().value("reason").toString(),
             QStringLiteral("Accepted 2 of 3 edits from Agent Ada — two of three"));

    // Under "Applied" the row says how it was decided; reopened, the pane shows it decided.
    f.choose("Change status", "Applied");
    // One item alone could belong to the list from before the filter changed. The loaded filter
    // must also equal the current query, which shows that this list answers the new choice.
    QVERIFY(f.until(
        [&] { return pane.inbox()->items().size() == 1 && pane.inbox()->loadedFilter() == pane.inbox()->queryKey(); }));
    QVERIFY(f.rows().first().endsWith("\nPartially accepted by you"));
    awaitTask(pane.inbox()->select(proposed->id));
    QVERIFY(f.until([&] { return f.find<EditReviewView>("Edit review"); }));
    // Looked up again, since the earlier pointer dates from before the review was finished and its
    // detail closed.
    detail = f.find<ProposalDetail>("Proposal");
    QVERIFY(f.until([&] { return f.texts(detail).contains("Decision note: two of three"); }));
    const QStringList shown = f.texts(detail);
    QVERIFY(shown.contains("Partially accepted by you"));
    QVERIFY(shown.contains("Decision note: two of three"));
    QVERIFY(!detail->decisionBar());
    QVERIFY(!f.find<DecisionBar>("Decision"));
    // Steps through the three edits with two clicks on "Next change", none after the last. The
    // order must match the choices made above: accepted, rejected, accepted.
    QStringList decisions;
    for (int i = 0; i < 3; ++i) {
        decisions << f.find<QLabel>("Edit decision")->text();
        if (i < 2)
            f.find<QToolButton>("Next change")->click();
    }
    QCOMPARE(decisions, (QStringList{"Accepted", "Rejected", "Accepted"}));
    picture(&pane, "inbox-applied-partial");
}

// Follows a changed source from its first appearance in the list, through comparison and an
// agent's assessment, to the recorded check that takes it off the list again.
void TestReviewRoads::aChangedSourceComparedAndRecorded()
{
    Road f({"A", "B"});
    // Makes B a tracked source of A while B still has its seeded text, which becomes the "before"
    // side of the later comparison.
    QVERIFY(f.r.call<ResultOK>(
        "workflow.apply", {{"holletId", f.ws()},
                           {"change", QJsonObject{{"kind", "sources"},
                                                  {"document_id", f.ids["A"]},
                                                  {"expected_revision", f.r.revision(f.ids["A"])},
                                                  {"source_ids", QJsonArray{f.ids["B"]}}}}}));
    InboxWorkspace &pane = f.show();
    f.choose("Change type", "Changed sources");
    QVERIFY(f.until([&] { return pane.inbox()->loadedFilter() == pane.inbox()->queryKey(); }));
    // The empty list is the baseline: tracking a source is not itself a change, so the row found
    // later must come from the update to B.
    QVERIFY(pane.inbox()->sources().isEmpty());

    f.update("B", "B, rewritten");
    // Loads again on each turn, because the list is asked for and not assumed to update itself.
    // The wait ends when the one changed source is listed.
    QVERIFY(f.until([&] {
        awaitTask(pane.inbox()->load(false));
        return pane.inbox()->sources().size() == 1;
    }));
    QCOMPARE(f.rows(), QStringList{"Changed sources\nA\n1 source(s) need attention"});
    pane.inbox()->openPage(f.ids["A"]);
    QVERIFY(f.until([&] { return f.find<ChangedSourceDetail>("Page sources"); }));
    auto *detail = f.find<ChangedSourceDetail>("Page sources");
    // The cards are built from the check's status, so it must have arrived before the first card
    // is taken.
    QVERIFY(f.until([&] { return detail->check()->status().has_value(); }));
    SourceComparisonCard *card = detail->cards().first();
    QCOMPARE(card->title(), QStringLiteral("B"));
    // A real click on the header opens the card, and opening it is what fetches the comparison
    // waited for next.
    QTest::mouseClick(card->header(), Qt::LeftButton);
    QVERIFY(f.until([&] { return card->comparison().has_value(); }));
    QCOMPARE(card->comparison()->before_body.value_or(QString()), QStringLiteral("Text of B"));
    QCOMPARE(card->comparison()->after_body.value_or(QString()), QStringLiteral("B, rewritten"));
    // The number is asked from the core instead of written out, so the test does not depend on how
    // many revisions seeding and updating create.
    const QString currentRevision =
        "Current · revision " + QString::number(f.r.revision(f.ids["B"]));
    // Widgets added to a shown layout appear one event later.
    QVERIFY2(f.until([&] { return f.texts(card).contains(currentRevision); }),
             qPrintable(f.texts(card).join(" | ") + " lacks " + currentRevision));

    // An agent's assessment of the same change, open with its card.
    const SourceEvidence current = *detail->check()->status()->sources.first().current;
    // The reference is the evidence for B as it stands now, so the card's "Assessed" revision must
    // show the same number as "Current" above. The payload is again JSON held as text.
    const QJsonObject check{
        {"id", "p-check"},
        {"kind", "source_check"},
        {"state", "pending"},
        {"actor_name", "Agent Ada"},
        {"created_at", "2026-01-02T03:04:05.000Z"},
        {"decision_note", ""},
        {"target_id", f.ids["A"]},
        {"payload",
         QString::fromUtf8(QJsonDocument(QJsonObject{{"reason", "B was reworded."},
                                                     {"references", QJsonArray{current.encode()}}})
                               .toJson())}};
    QVERIFY(f.r.call<ResultOK>("standin.putProposal", {{"holletId", f.ws()}, {"proposal", check}}));
    {
        // A second workspace on the same model shows the assessment while the first keeps its open
        // page and card. The scope destroys it before the test returns to the first pane.
        InboxWorkspace other(&f.r.m());
        other.resize(1300, 900);
        other.show();
        awaitTask(other.inbox()->select("p-check"));
        auto *proposal = other.findChild<ProposalDetail *>();
        QVERIFY(proposal && proposal->cards().size() == 1);
        SourceComparisonCard *assessed = proposal->cards().first();
        assessed->setExpanded(true);
        QVERIFY(f.until([&] { return assessed->comparison().has_value(); }));
        const QString assessedRevision = "Assessed · revision " + QString::number(current.revision);
        QVERIFY2(f.until([&] { return f.texts(assessed).contains(assessedRevision); }),
                 qPrintable(f.texts(assessed).join(" | ") + " lacks " + assessedRevision));
        picture(&other, "inbox-source-check");
    }

    // The explanation is typed before the button is pressed, because it is the text recorded with
    // the check.
    auto *explanation = f.find<QPlainTextEdit>("Explain why no update is needed");
    explanation->setFocus();
    QTest::keyClicks(explanation, "The wording changed, not the facts.");
    picture(&pane, "inbox-changed-source");
    f.find<QPushButton>("Record check — no update needed")->click();
    // The field is emptied once the check is recorded, so an empty field with no work in progress
    // is the sign to go on.
    QVERIFY(
        f.until([&] { return explanation->toPlainText().isEmpty() && !detail->check()->busy(); }));
    // Recording accepts B's current text as checked for A, so after a reload the page no longer
    // counts as having a changed source.
    QVERIFY(f.until([&] {
        awaitTask(pane.inbox()->load(false));
        return pane.inbox()->sources().isEmpty();
    }));
    // With nothing left to check, the page's detail closes by itself, both in the inbox's state
    // and on screen.
    QVERIFY(!pane.inbox()->sourcePage());
    QVERIFY(!f.find<ChangedSourceDetail>("Page sources"));
}

QTEST_MAIN(TestReviewRoads)
#include "tst_reviewroads.moc"
