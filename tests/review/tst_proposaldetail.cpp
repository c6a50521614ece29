// The open proposal's pane over the stand-in core behind the recorder, seeded with the review
// fixture: what each kind and state shows, the source cards, the processing panel's report to the
// decision bar, and redraws that keep the children's state.

#include "platform/disclosuregroup.h"
#include "platform/notbuiltview.h"
#include "recordedcore.h"
#include "review/comparisonview.h"
#include "review/decisionbar.h"
#include "review/editreviewview.h"
#include "review/inbox.h"
#include "review/inboxworkspace.h"
#include "review/proposaldetail.h"
#include "review/sourcecomparisoncard.h"
#include "review/threewayreviewview.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

namespace {

// Reads and parses the JSON anew on each call, so callers get an independent copy. A file that
// cannot be opened aborts the whole run. One that opens but does not parse yields an empty object,
// which then surfaces as proposal() aborting with "no proposal".
QJsonObject fixture()
{
    QFile file(QStringLiteral(HOLLET_SOURCE_DIR "/tests/fixtures/review/proposals.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the review fixture");
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Finds one fixture proposal by its id and returns a copy, so a variant can be edited without
// touching the rest. An unknown id ends the run through qFatal, which does not return, hence no
// value after the loop.
QJsonObject proposal(const QString &id)
{
    for (const QJsonValue &p : fixture().value("proposals").toArray()) {
        if (p["id"] == id)
            return p.toObject();
    }
    qFatal("no proposal %s", qPrintable(id));
}

// The fixture's proposals and a few more: blocked as already applied, a source check without a
// page and one naming a source the workspace does not hold, an edit with supporting sources.
QJsonArray proposals()
{
    // The fixture's own proposals come first and the variants are appended under new ids. Each id
    // becomes a file name when Detail seeds the folder, so a repeated id would overwrite the
    // earlier proposal.
    QJsonArray out = fixture().value("proposals").toArray();
    QJsonObject already = proposal("p-edit-conflict");
    already["id"] = "p-already";
    already["review_status"] = "already_applied";
    already["review_message"] = "These edits are already on the page.";
    // Without this id there is no newer proposal to open, and the table expects the button for it
    // to be hidden.
    already.remove("newer_proposal_id");
    out.append(already);
    QJsonObject untargeted = proposal("p-source-check");
    untargeted["id"] = "p-check-untargeted";
    // With no target there is no page to compare sources against; the table expects the assessment
    // still to show, but with no cards.
    untargeted.remove("target_id");
    out.append(untargeted);
    // One reference names a node from the fixture and the other an id that no node has. They give
    // "Paper · revision 2" and "Unavailable source · revision 9" in the supporting block, and
    // "Paper" and "Unavailable source" as card titles.
    const QJsonArray references{
        QJsonObject{{"document_id", "n-paper"}, {"revision", 2}, {"content_hash", "h"}},
        QJsonObject{{"document_id", "n-missing"}, {"revision", 9}, {"content_hash", "h"}}};
    // The payload field holds JSON as text, not a nested object, so the references are serialized
    // before they are stored.
    const QString payload = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"reason", "r"}, {"references", references}}).toJson());
    QJsonObject unknownSource = proposal("p-source-check");
    unknownSource["id"] = "p-check-unknown";
    unknownSource["payload"] = payload;
    out.append(unknownSource);
    QJsonObject fresh = proposal("p-edit-plain");
    fresh["id"] = "p-edit-fresh";
    // toObject() returns a copy, so the changed plan has to be assigned back to take effect. Two
    // null choices mean two edits with neither marked yet, the state in which the bar offers
    // "Accept all edits".
    fresh["edits"] = [&] {
        QJsonObject plan = fresh["edits"].toObject();
        plan["choices"] = QJsonArray{QJsonValue(), QJsonValue()};
        return plan;
    }();
    fresh.remove("restart_choices");
    out.append(fresh);
    // Differs from p-edit-fresh in this one flag, so the disabled "Accept all edits" in its row
    // can come from nothing else.
    QJsonObject restart = fresh;
    restart["id"] = "p-edit-restart";
    restart["restart_choices"] = true;
    out.append(restart);
    QJsonObject keyed = proposal("p-edit-threeway");
    keyed["id"] = "p-edit-keyed";
    // The three-way review needs the original as well as a state key. Taking the original away
    // makes the same proposal fall back to the plain edit review.
    keyed.remove("original_json");
    out.append(keyed);
    QJsonObject empty = keyed;
    empty["id"] = "p-edit-empty";
    // A plan with no ranges and no choices has nothing left to mark, so the review can be finished
    // at once. finishingWithoutChoicesRejects looks for this "plan-9" key in the request that is
    // sent.
    empty["edits"] = QJsonObject{{"stateKey", "state-9"},
                                 {"key", "plan-9"},
                                 {"ranges", QJsonArray()},
                                 {"choices", QJsonArray()}};
    out.append(empty);
    // Uses the same references as p-check-unknown on a proposal of another kind, where they appear
    // as lines of text in the supporting block instead of as cards.
    QJsonObject sourced = proposal("p-create");
    sourced["id"] = "p-create-sourced";
    sourced["payload"] = payload;
    out.append(sourced);
    return out;
}

// Returns the first descendant of type T with this accessible name, or null. Hidden widgets match
// too, so callers that care about visibility test it themselves; root itself is not searched.
template <class T> T *named(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == name)
            return w;
    }
    return nullptr;
}

// Saves a PNG of the widget, creating the folder if needed. Without the environment variable it
// returns early, so ordinary runs write nothing.
void picture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// Collects the non-empty label texts below root. isVisibleTo(root) asks whether a label would show
// if root did, so labels in a hidden or collapsed part are left out while the state of root's own
// window does not matter.
QStringList shownTexts(QWidget *root)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            out.append(label->text());
    }
    return out;
}

// Seeds a workspace on disk, starts the core on it and opens single proposals in a pane of their
// own. The member order matters: members are destroyed in reverse, so the pane goes before the
// inbox it was given, and the inbox before the model it points to.
struct Detail
{
    Recorded r{Recorded::standIn()};
    QString ws = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<InboxWorkspace> inbox;
    std::unique_ptr<ProposalDetail> pane;

    Detail()
    {
        const QString core = r.bundle.dataFile("core");
        const QString folder = r.bundle.dir.filePath("Folder");
        QDir().mkpath(folder);
        const QString dir = core + "/workspaces/" + ws;
        QDir().mkpath(dir + "/nodes");
        QDir().mkpath(dir + "/proposals");
        // The random id in ws names the folder, the workspace record and the entry in
        // hollets.json. All three have to agree for the workspace to be found.
        write(dir + "/workspace.json", QJsonObject{{"id", ws}, {"historyLimit", QJsonValue()}});
        for (const QJsonValue &n : fixture().value("nodes").toArray()) {
            QJsonObject node = n.toObject();
            // Replaces any body the fixture gives a node, so the seeded pages are all empty.
            node.insert("body", "");
            write(dir + "/nodes/" + node["id"].toString() + ".json", node);
        }
        for (const QJsonValue &p : proposals())
            write(dir + "/proposals/" + p["id"].toString() + ".json", p.toObject());
        write(core + "/hollets.json",
              QJsonObject{{"hollets", QJsonArray{QJsonObject{
                                          {"id", ws}, {"name", "Main"}, {"path", folder}}}}});
        // Everything is on disk before the start, and the refresh is awaited before holletID() is
        // read; asking earlier could see a model that has not loaded yet.
        r.start(false);
        awaitTask(r.m().refresh());
        // Switches only when the refresh has not already settled on the seeded workspace. The
        // inbox is created after this, so it begins on the right one.
        if (r.m().holletID() != ws)
            awaitTask(r.m().switchHollet(ws));
        inbox = std::make_unique<InboxWorkspace>(&r.m());
    }
    // Creates or overwrites one JSON file. The parent folder must already exist, which is why the
    // constructor makes the nodes and proposals folders first.
    static void write(const QString &path, const QJsonObject &o)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot seed %s", qPrintable(path));
        f.write(QJsonDocument(o).toJson());
    }
    // Reads a proposal straight from the core, bypassing the inbox, so the inbox's own selection
    // stays as it was. A failed read aborts the run, which lets callers use the result unchecked.
    ReviewItem read(const QString &id)
    {
        const auto item =
            r.call<ReviewItem>("review.read", {{"holletId", ws}, {"id", id}, {"threeWay", true}});
        if (!item)
            qFatal("cannot read %s", qPrintable(id));
        return *item;
    }
    // Puts a freshly read proposal into a new pane and shows it. The previous pane is destroyed by
    // the assignment, so references and child pointers from an earlier open() must not be used
    // afterwards.
    ProposalDetail &open(const QString &id)
    {
        pane = std::make_unique<ProposalDetail>(inbox->inbox(), read(id));
        pane->resize(900, 1400);
        pane->show();
        return *pane;
    }
};

// Reduces the pane's content to a short word for the table. The specific views are asked for
// first; anything else is named by its accessible name, such as "Assessment" or the test's own
// "Fake panel", and no content gives an empty string.
QString contentOf(ProposalDetail &d)
{
    if (d.threeWayReview())
        return "three-way";
    if (d.editReview())
        return "edits";
    if (d.comparison())
        return "comparison";
    if (auto *placeholder = qobject_cast<NotBuiltView *>(d.content()))
        return "not built: " + placeholder->title();
    return d.content() ? d.content()->accessibleName() : QString();
}

// The decision bar's buttons as shown, "(off)" after a disabled one.
QStringList barOf(ProposalDetail &d)
{
    // Stays empty when the pane has no bar. Otherwise it lists the shown buttons in child order,
    // for example "Reject proposal" followed by "Finish review (off)".
    QStringList out;
    if (!d.decisionBar())
        return out;
    for (QPushButton *b : d.decisionBar()->findChildren<QPushButton *>()) {
        if (b->isVisibleTo(d.decisionBar()))
            out.append(b->text() + (b->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return out;
}

// Gives the texts of the supporting block, its heading included, or an empty list when the block
// is absent or hidden. That keeps "no block" apart from a block that says "No sources attached".
QStringList supportingOf(ProposalDetail &d)
{
    QWidget *block = named<QWidget>(&d, "Supporting sources");
    if (!block || !block->isVisibleTo(&d))
        return {};
    return shownTexts(block);
}

} // namespace

// Each test builds its own Detail, so seeded ids, panes and recorded requests start afresh. The
// document text factory is the exception: it is static and carries over from one test to the next
// unless it is cleared.
class TestProposalDetail : public QObject
{
    Q_OBJECT

private slots:
    void showsWhatKindAndStateCallFor_data();
    void showsWhatKindAndStateCallFor();
    void documentTextAcceptsOnlyWhileThePanelSaysSo();
    void newerProposalOpensIt();
    void finishingWithoutChoicesRejects();
    void redrawKeepsFocusModeAndOpenCards();
    void inboxReReadKeepsThePaneAndItsCards();
};

// One row per kind and state of proposal. The values in a row must follow the order of these
// columns, and the names must match the QFETCH calls in the test below.
void TestProposalDetail::showsWhatKindAndStateCallFor_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("bar");
    QTest::addColumn<QStringList>("supporting");
    QTest::addColumn<QStringList>("cards");

    // An empty string in the notice or note column means that none may be shown; the test checks
    // for absence, it does not skip the check.
    const QString none;
    const QStringList noSources{"Supporting sources", "No sources attached"};
    // Card titles are sorted before they are compared, so expected lists in the cards column must
    // be in sorted order.
    const QStringList paperAndReport{"Paper", "Report"};
    // These are the accessible names of the notice's icon label, which is how the test tells a
    // warning from plain information.
    const QString triangle = "exclamationmark.triangle";
    const QString info = "info.circle";
    const QStringList plain{"Reject", "Accept"};
    // An empty bar column demands that the pane has no decision bar at all, not merely one without
    // buttons.
    const QStringList decided;
    // id, content, status, notice, newer, note, bar, supporting, cards
    QTest::newRow("document text: the placeholder, never accepted")
        << "p-document-text"
        << "not built: Document text"
        << "Pending" << none << false << none << QStringList{"Discard", "Accept (off)"}
        << QStringList() << QStringList();
    QTest::newRow("source check with its page: a card per source")
        << "p-source-check"
        << "Assessment"
        << "Pending" << none << false << none << plain << QStringList() << paperAndReport;
    QTest::newRow("source check without a page: no cards")
        << "p-check-untargeted"
        << "Assessment"
        << "Pending" << none << false << none << plain << QStringList() << QStringList();
    QTest::newRow("a source the workspace does not hold")
        << "p-check-unknown"
        << "Assessment"
        << "Pending" << none << false << none << plain << QStringList()
        << QStringList{"Paper", "Unavailable source"};
    QTest::newRow("content, nothing marked: accept all edits")
        << "p-edit-fresh"
        << "edits"
        << "Pending" << none << false << none << QStringList{"Reject proposal", "Accept all edits"}
        << noSources << QStringList();
    QTest::newRow("content to restart: accept all edits off")
        << "p-edit-restart"
        << "edits"
        << "Pending" << none << false << none
        << QStringList{"Reject proposal", "Accept all edits (off)"} << noSources << QStringList();
    // The fixture's plan is used as it is here. With one edit still open, finishing is off, while
    // rejecting the whole proposal stays possible.
    QTest::newRow("one of two marked: finish review off")
        << "p-edit-plain"
        << "edits"
        << "Pending" << none << false << none
        << QStringList{"Reject proposal", "Finish review (off)"} << noSources << QStringList();
    QTest::newRow("state key without original: edit review, finish review off")
        << "p-edit-keyed"
        << "edits"
        << "Pending" << none << false << none
        << QStringList{"Reject proposal", "Finish review (off)"} << noSources << QStringList();
    // The counterpart of the row above: with no choice outstanding, the same button is enabled
    // from the start.
    QTest::newRow("state key without choices: finish review at once")
        << "p-edit-empty"
        << "edits"
        << "Pending" << none << false << none << QStringList{"Reject proposal", "Finish review"}
        << noSources << QStringList();
    QTest::newRow("state key and original: three-way")
        << "p-edit-threeway"
        << "three-way"
        << "Pending" << none << false << none
        << QStringList{"Reject proposal", "Finish review (off)"} << noSources << QStringList();
    // A blocked proposal still counts as "Pending". The block shows in the notice and in the bar,
    // which loses its accept button.
    QTest::newRow("conflict: comparison, triangle, newer proposal, reject only")
        << "p-edit-conflict"
        << "comparison"
        << "Pending" << triangle << true << none << QStringList{"Reject"} << noSources
        << QStringList();
    QTest::newRow("already applied: information, dismiss only")
        << "p-already"
        << "comparison"
        << "Pending" << info << false << none << QStringList{"Dismiss proposal"} << noSources
        << QStringList();
    QTest::newRow("supporting sources by title, unknown ones unavailable")
        << "p-create-sourced"
        << "comparison"
        << "Pending" << none << false << none << plain
        << QStringList{"Supporting sources", "Paper · revision 2",
                       "Unavailable source · revision 9"}
        << QStringList();
    QTest::newRow("another kind: comparison")
        << "p-unknown-kind"
        << "comparison"
        << "Pending" << none << false << none << plain << noSources << QStringList();
    QTest::newRow("applied partial: no bar") << "p-applied-partial"
                                             << "comparison"
                                             << "Partially accepted by you" << none << false << none
                                             << decided << noSources << QStringList();
    QTest::newRow("applied with a note")
        << "p-applied-human"
        << "comparison"
        << "Accepted by you" << none << false << "Decision note: Looks right." << decided
        << noSources << QStringList();
    QTest::newRow("rejected by an agent")
        << "p-rejected-agent"
        << "comparison"
        << "Rejected" << none << false << "Decision note: Out of scope." << decided << noSources
        << QStringList();
    QTest::newRow("rejected source check")
        << "p-rejected"
        << "Assessment"
        << "Rejected" << none << false << "Decision note: Not needed." << decided << QStringList()
        << QStringList();
}

void TestProposalDetail::showsWhatKindAndStateCallFor()
{
    QFETCH(QString, id);
    QFETCH(QString, content);
    QFETCH(QString, status);
    QFETCH(QString, notice);
    QFETCH(bool, newer);
    QFETCH(QString, note);
    QFETCH(QStringList, bar);
    QFETCH(QStringList, supporting);
    QFETCH(QStringList, cards);

    // Built once per table row, so no row sees a pane or a decision left by another.
    Detail f;
    ProposalDetail &d = f.open(id);
    QCOMPARE(contentOf(d), content);
    const QStringList texts = shownTexts(&d);
    QVERIFY2(texts.contains(status), qPrintable(texts.join(" | ")));
    // With no notice expected, the lookup uses "-", a name no label should have. The null result
    // stops the && before the second lookup, so both sides of the comparison are false.
    QCOMPARE(named<QLabel>(&d, notice.isEmpty() ? "-" : notice) != nullptr &&
                 named<QLabel>(&d, notice)->isVisibleTo(&d),
             !notice.isEmpty());
    // The button has to exist in every row, even where it is hidden, because its visibility is
    // read through the pointer.
    QCOMPARE(named<QPushButton>(&d, "Open newer proposal")->isVisibleTo(&d), newer);
    // Filters by prefix instead of looking for the expected note, so a note that appears where
    // none belongs fails as well.
    const QStringList notes = texts.filter(QRegularExpression("^Decision note: "));
    QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note});
    QCOMPARE(barOf(d), bar);
    QCOMPARE(d.decisionBar() != nullptr, !bar.isEmpty());
    QCOMPARE(supportingOf(d), supporting);
    // The titles are sorted because the order of the cards is not what this test is about.
    QStringList titles;
    for (const auto &card : d.cards())
        titles.append(card->title());
    titles.sort();
    QCOMPARE(titles, cards);

    if (content == "Assessment") {
        // The assessment's texts and its collapsed article; never the supporting block.
        QVERIFY(texts.contains("No update needed to this article"));
        // The group starts closed, and its button names the assessed page by the title the inbox
        // gives for this item.
        auto *article = d.findChild<DisclosureGroup *>();
        QVERIFY(article && !article->expanded());
        QCOMPARE(article->button()->text(), "Article assessed: " + f.inbox->inbox()->title(d.item()));
        for (const auto &card : d.cards())
            QVERIFY(!card->expanded());
    }
    // The notice rows all carry a review message, so the optional may be dereferenced here. The
    // label's accessible name is the message itself, and its text must be selectable with the
    // mouse so it can be copied.
    if (!notice.isEmpty()) {
        auto *message = named<QLabel>(&d, *d.item().review_message);
        QVERIFY(message && message->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

// Follows the accept permission through three stages: the placeholder without a panel, a panel
// that reports through its callback, and a callback kept after its pane is gone.
void TestProposalDetail::documentTextAcceptsOnlyWhileThePanelSaysSo()
{
    Detail f;
    {
        // Opened before a factory is set, so the pane falls back to the placeholder. The inner
        // scope keeps this reference from being used after the next open() has destroyed the pane.
        ProposalDetail &placeholder = f.open("p-document-text");
        QVERIFY(placeholder.decisionBar());
        QVERIFY(!placeholder.decisionBar()->processingAcceptable());
    }

    // Holds a copy of the callback outside the factory, so the test can report at moments of its
    // own choosing, even after the pane is destroyed.
    ProposalDetail::AcceptableReport reporter;
    int made = 0;
    ProposalDetail::setDocumentTextFactory(
        [&](HolletModel *, const ReviewItem &item, ProposalDetail::AcceptableReport report) {
            ++made;
            reporter = report;
            // Reports while the panel is still being made, before the pane has received it. The
            // check after open() proves that such an early report is not lost.
            report(true);
            auto *panel = new QLabel(item.id);
            panel->setAccessibleName("Fake panel");
            return panel;
        });
    ProposalDetail &d = f.open("p-document-text");
    QCOMPARE(contentOf(d), QStringLiteral("Fake panel"));
    QVERIFY(d.decisionBar()->processingAcceptable());
    // The bar follows the report at once; no events are processed between the call and the check.
    reporter(false);
    QVERIFY(!d.decisionBar()->processingAcceptable());
    reporter(true);
    // A re-read of the same proposal keeps the panel and its report.
    d.setItem(f.read("p-document-text"));
    // Still one call to the factory, so setItem kept the panel; a rebuild would have raised the
    // count to 2.
    QCOMPARE(made, 1);
    QVERIFY(d.decisionBar()->processingAcceptable());
    // The factory is static and its lambda refers to local variables of this test. Left in place,
    // it would write to dead variables when a later pane used it.
    ProposalDetail::setDocumentTextFactory({});
    f.pane.reset();
    reporter(true); // the pane is gone: nothing to tell
}

// The pane asks the inbox to open the newer proposal instead of changing itself. open() does not
// select anything, so the inbox's detail is empty beforehand and its arrival is the sign that the
// click worked.
void TestProposalDetail::newerProposalOpensIt()
{
    Detail f;
    ProposalDetail &d = f.open("p-edit-conflict");
    QPushButton *newer = named<QPushButton>(&d, "Open newer proposal");
    QTest::mouseClick(newer, Qt::LeftButton);
    // Selecting is asynchronous, so events are processed in short turns until the detail arrives
    // or ten seconds have passed.
    QDeadlineTimer deadline(10000);
    while (!f.inbox->inbox()->detail() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCOMPARE(f.inbox->inbox()->detail()->id, QStringLiteral("p-edit-threeway"));
}

// Finishing a review with no accepted edit is sent as a rejection, yet still carries the plan's
// key to say which review was finished.
void TestProposalDetail::finishingWithoutChoicesRejects()
{
    Detail f;
    // Selected in the inbox as well, because open() alone leaves the inbox without a current
    // proposal.
    awaitTask(f.inbox->inbox()->select("p-edit-empty"));
    ProposalDetail &d = f.open("p-edit-empty");
    QPushButton *finish = named<QPushButton>(d.decisionBar(), "Finish review");
    QVERIFY(finish && finish->isEnabled());
    finish->click();
    QVERIFY(f.r.waitForRequests("review.decide", 1));
    const QJsonObject sent = f.r.requests("review.decide").first().params;
    // Compared as a JSON value, so a request that lacks "accept" fails here too; toBool() would
    // have turned the missing field into false.
    QCOMPARE(sent.value("accept"), QJsonValue(false));
    QCOMPARE(sent.value("editReview").toObject().value("key"), QJsonValue("plan-9"));
}

// Gives three panes a re-read item through setItem and checks that widgets and their state survive
// while the proposal is the same, and that the edit review is replaced when its plan key changes.
void TestProposalDetail::redrawKeepsFocusModeAndOpenCards()
{
    Detail f;
    ProposalDetail &check = f.open("p-source-check");
    SourceComparisonCard *card = check.cards().first();
    card->setExpanded(true);
    DisclosureGroup *article = check.findChild<DisclosureGroup *>();
    article->setExpanded(true);
    check.setItem(f.read("p-source-check"));
    // Compares the pointer, not just the title: a new card with the same title would have lost its
    // expanded state and loaded comparison.
    QCOMPARE(check.cards().first().data(), card);
    QVERIFY(card->expanded());
    QVERIFY(article->expanded());

    // This destroys the first pane, so check, card and article are dangling from here on.
    ProposalDetail &conflict = f.open("p-edit-conflict");
    ComparisonView *view = conflict.comparison();
    view->setMode("before");
    QPushButton *newer = named<QPushButton>(&conflict, "Open newer proposal");
    // focusWidget() reports the child that last took focus within the pane, so the check below
    // does not depend on the window being active.
    newer->setFocus();
    conflict.setItem(f.read("p-edit-conflict"));
    QCOMPARE(conflict.comparison(), view);
    picture(&conflict, "proposal-conflict");
    QCOMPARE(view->mode(), QStringLiteral("before"));
    QCOMPARE(conflict.focusWidget(), newer);

    ProposalDetail &plain = f.open("p-edit-plain");
    EditReviewView *review = plain.editReview();
    ReviewItem reread = f.read("p-edit-plain");
    plain.setItem(reread);
    QCOMPARE(plain.editReview(), review);
    // A new plan key is a new review. (Compared through a guard: the new view may well be
    // allocated where the old one was.)
    const QPointer<EditReviewView> former = review;
    // The id and all else stay equal; the key alone changes, for the plan "plan-2b".
    reread.edits->key = "plan-2b";
    plain.setItem(reread);
    // The guard clears when the object is destroyed, so this also shows that the old view is gone
    // by the time setItem returns, not merely queued for deletion.
    QVERIFY(!former);
    QVERIFY(plain.editReview());
}

// Checks the same promise through the complete workspace, where the inbox and not the test hands
// the re-read item to the pane.
void TestProposalDetail::inboxReReadKeepsThePaneAndItsCards()
{
    Detail f;
    InboxWorkspace &inbox = *f.inbox;
    inbox.resize(1200, 900);
    inbox.show();
    awaitTask(inbox.inbox()->select("p-source-check"));
    auto *pane = inbox.findChild<ProposalDetail *>();
    QVERIFY(pane);
    SourceComparisonCard *card = pane->cards().first();
    card->setExpanded(true);
    // Counted after the selection, so the difference isolates the load. It must cause one more
    // read: none would leave the open proposal stale.
    const qsizetype reads = f.r.requests("review.read").size();
    awaitTask(inbox.inbox()->load(true));
    QCOMPARE(f.r.requests("review.read").size(), reads + 1);
    QCOMPARE(inbox.findChild<ProposalDetail *>(), pane);
    QCOMPARE(pane->cards().first().data(), card);
    QVERIFY(card->expanded());
}

// Supplies main() and runs the private slots. The moc output has to be included below because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestProposalDetail)
#include "tst_proposaldetail.moc"
