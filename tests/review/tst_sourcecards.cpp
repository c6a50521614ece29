// The source comparison card over the scripted peer behind the recorder (odd and held replies),
// and the changed-source detail over the stand-in core: loading, recording a check, its refusals
// and which cards start afresh.

#include "holletmodeltestaccess.h"
#include "platform/disclosuregroup.h"
#include "platform/workspaceloading.h"
#include "recordedcore.h"
#include "review/changedsourcedetail.h"
#include "review/comparisonview.h"
#include "review/sourcecheck.h"
#include "review/sourcecomparisoncard.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The hash depends on the id alone, so two revisions of one document differ only in their revision
// number unless extra says otherwise. Inserting an existing key replaces its value, which lets
// extra override the three basic fields.
QJsonObject evidence(const QString &id, qint64 revision, const QJsonObject &extra = {})
{
    QJsonObject o{{"document_id", id}, {"revision", revision}, {"content_hash", "h" + id}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Starts from a page with a known baseline and lets fields add to it or override it. Evidence and
// bodies are left out by default, so a test names just the parts that it is about.
QJsonObject comparison(const QJsonObject &fields)
{
    QJsonObject o{
        {"document_id", "src"}, {"title", "Paper"}, {"kind", "page"}, {"baseline_known", true}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// The texts a person sees in a widget, in order.
QStringList shownTexts(QWidget *root)
{
    // isVisibleTo(root) leaves out labels in a collapsed or hidden part even when root itself is
    // not on screen. The order is that of the object tree, not of positions, and texts in buttons
    // or editors are not collected.
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            out.append(label->text());
    }
    return out;
}

// The first match in the object tree wins, and the widget must be a T as well as have the name.
// Callers that use the result at once rely on the widget being there.
template <class T> T *named(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == name)
            return w;
    }
    return nullptr;
}

// A model over the scripted peer with workspaces w1 (open) and w2, or none.
struct Peer
{
    Recorded r{Recorded::peer()};
    // The whole script is kept so that answer() can change the replies and write the file again
    // with the same snapshot.
    QJsonObject script;

    // The script has to be on disk before the core starts. Waiting for the refresh gives the model
    // its open workspace before a card is made; with open set to false the snapshot lists no
    // workspace.
    explicit Peer(bool open = true)
    {
        const QJsonArray hollets =
            open ? QJsonArray{Fixture::hollet("w1"), Fixture::hollet("w2")} : QJsonArray{};
        script = {{"snapshot", Fixture::snapshot(hollets)}};
        write();
        r.start(false);
        awaitTask(r.m().refresh());
    }
    // Replaces the whole set of replies, so one answer at a time is in force. It is called after
    // the start, which means that the file is rewritten while the peer is running.
    void answer(const QJsonObject &reply)
    {
        script.insert("replies", QJsonObject{{"sources.compare", reply}});
        write();
    }
    void write() { r.bundle.writeData("peer.json", Fixture::json(script)); }
    int compares() const { return int(r.requests("sources.compare").size()); }
    int answered() const { return int(r.replies("sources.compare").size()); }
    // count is the total since this Peer was made, not the number of new replies: a test waiting
    // for its second answer passes 2. After ten seconds it gives up and returns false, so the
    // caller's QVERIFY fails instead of hanging.
    bool waitAnswered(int count)
    {
        QDeadlineTimer deadline(10000);
        while (answered() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The reply has left the core; the barrier's answer comes after it.
        ::settle(r.m());
        return answered() >= count;
    }
    // The card is given a pointer to the model in r. Tests therefore declare the Peer before the
    // card, so that the card is destroyed first.
    std::unique_ptr<SourceComparisonCard> card(std::optional<QString> proposal = std::nullopt,
                                               std::optional<SourceEvidence> given = std::nullopt)
    {
        auto c =
            std::make_unique<SourceComparisonCard>(&r.m(), "page", "src", "Paper", proposal, given);
        c->resize(600, 400);
        c->show();
        return c;
    }
};

} // namespace

// Tests of the card alone use a Peer, whose replies are written by hand; tests of the whole detail
// use a Tracked, where changes to pages really happen. Each test makes its own, so nothing carries
// over from one to the next.
class TestSourceCards : public QObject
{
    Q_OBJECT

private slots:
    void requestsOnlyWhenExpandedWithExactParameters();
    void collapsingDropsTheReplyAndReopeningAsksAgain();
    void staleness_data();
    void staleness();
    void notices_data();
    void notices();
    void failureKeepsAnAcceptedComparison();
    void replyAfterAWorkspaceSwitchIsDropped();

    void recordingEnablesAndSendsTheExplanationAsTyped();
    void staleRefusalKeepsTheExplanation();
    void refreshGivesAFreshCardOnlyToAMovedSource();
};

void TestSourceCards::requestsOnlyWhenExpandedWithExactParameters()
{
    Peer p;
    p.answer(comparison({}));
    auto plain = p.card();
    QCOMPARE(plain->header()->detail(), QStringLiteral("Show source changes"));
    // Settling first gives a request sent by mistake the time to be recorded; a count of zero
    // straight after construction would prove little.
    QVERIFY(settle(p.r.m()));
    QCOMPARE(p.compares(), 0);

    QTest::mouseClick(plain->header(), Qt::LeftButton);
    QVERIFY(plain->expanded());
    QVERIFY(p.waitAnswered(1));
    // The whole object is compared, so an empty or null proposalId would fail as well: without a
    // proposal the key must be missing.
    QCOMPARE(p.r.requests("sources.compare").at(0).params,
             (QJsonObject{{"holletId", "w1"}, {"id", "page"}, {"sourceId", "src"}}));

    // The assessed revision shows in the header before anything is loaded. The evidence itself is
    // not sent; the request differs from the first one just by the proposal's id.
    const SourceEvidence given = SourceEvidence::decode(evidence("src", 12));
    auto assessed = p.card(QStringLiteral("p-1"), given);
    QCOMPARE(assessed->header()->detail(), QStringLiteral("Revision 12 · Show source changes"));
    assessed->setExpanded(true);
    QVERIFY(p.waitAnswered(2));
    QCOMPARE(p.r.requests("sources.compare").at(1).params,
             (QJsonObject{
                 {"holletId", "w1"}, {"id", "page"}, {"sourceId", "src"}, {"proposalId", "p-1"}}));

    // Without an open workspace the card still asks, with an empty string as the workspace id
    // instead of a missing key.
    Peer none(false);
    none.answer(comparison({}));
    QVERIFY(!none.r.m().holletID());
    auto alone = none.card();
    alone->setExpanded(true);
    QVERIFY(none.waitAnswered(1));
    QCOMPARE(none.r.requests("sources.compare").at(0).params.value("holletId"), QJsonValue(""));
}

void TestSourceCards::collapsingDropsTheReplyAndReopeningAsksAgain()
{
    Peer p;
    p.answer(comparison({{"before_body", "one"}, {"after_body", "one"}}));
    auto card = p.card();
    // Holding the replies keeps the request open, so the collapse is sure to come between question
    // and answer.
    p.r.hold("sources.compare");
    card->setExpanded(true);
    QVERIFY(p.r.waitForRequests("sources.compare", 1));
    QVERIFY(named<BusyIndicator>(card.get(), "Loading comparison")->isVisibleTo(card.get()));
    // The reply now arrives at a collapsed card. It must leave neither a comparison nor an error
    // behind, as if it had not been asked for.
    card->setExpanded(false);
    p.r.release();
    QVERIFY(p.waitAnswered(1));
    QVERIFY(!card->comparison());
    QVERIFY(!card->error());

    card->setExpanded(true);
    QVERIFY(p.waitAnswered(2));
    // A reply counted by the recorder may reach the card a moment later, hence the retry.
    QTRY_VERIFY(card->comparison());
    QCOMPARE(p.compares(), 2);
    // Every expansion asks again, also after an answer was accepted.
    card->setExpanded(false);
    card->setExpanded(true);
    QVERIFY(p.waitAnswered(3));
}

// A null value stands for an absent part. Evidence given to the card is held against the reply's
// "after" in five fields: document, revision, content hash, source revision and extraction
// revision.
void TestSourceCards::staleness_data()
{
    QTest::addColumn<QJsonValue>("given");
    QTest::addColumn<QJsonValue>("after");
    QTest::addColumn<bool>("shown");
    const QJsonObject full =
        evidence("src", 4, {{"source_revision", "sr-4"}, {"extraction_revision", "x-1"}});
    QJsonObject otherExtraction = full;
    otherExtraction.insert("extraction_revision", "x-2");
    QJsonObject noExtraction = full;
    noExtraction.remove("extraction_revision");
    QTest::newRow("five equal fields") << QJsonValue(full) << QJsonValue(full) << true;
    // One differing field is enough to refuse the reply, even with the same revision and content
    // hash.
    QTest::newRow("only the extraction differs")
        << QJsonValue(full) << QJsonValue(otherExtraction) << false;
    // A field missing on one side counts as a difference, not as unknown and so acceptable.
    QTest::newRow("absent against present")
        << QJsonValue(full) << QJsonValue(noExtraction) << false;
    QTest::newRow("no after") << QJsonValue(full) << QJsonValue() << false;
    // Without evidence the card has nothing to hold the reply against, so it takes whatever comes,
    // also a reply with no "after" at all.
    QTest::newRow("no evidence, any reply") << QJsonValue() << QJsonValue(otherExtraction) << true;
    QTest::newRow("no evidence, no after") << QJsonValue() << QJsonValue() << true;
}

void TestSourceCards::staleness()
{
    QFETCH(QJsonValue, given);
    QFETCH(QJsonValue, after);
    QFETCH(bool, shown);
    Peer p;
    QJsonObject reply{{"before_body", "a"}, {"after_body", "b"}};
    // For a null the key is left out of the reply instead of being sent with a null value.
    if (!after.isNull())
        reply.insert("after", after);
    p.answer(comparison(reply));
    std::optional<SourceEvidence> evidence;
    if (!given.isNull())
        evidence = SourceEvidence::decode(given);
    auto card = p.card(QStringLiteral("p-1"), evidence);
    card->setExpanded(true);
    QVERIFY(p.waitAnswered(1));
    // Waits for either outcome, so that a wrong one fails at once in the comparison below and not
    // by a timeout.
    QTRY_VERIFY(card->comparison() || card->error());
    QCOMPARE(card->comparison().has_value(), shown);
    QCOMPARE(card->findChild<ComparisonView *>() != nullptr, shown);
    if (!shown) {
        // A refused reply is treated as a failure: its sentence is the card's error and is shown,
        // and no part of the two bodies is.
        QCOMPARE(*card->error(), SourceComparisonCard::staleSentence);
        QTRY_VERIFY(shownTexts(card.get()).contains(SourceComparisonCard::staleSentence));
    }
}

// Expected texts come in the order caption, earlier version, later version, notices. The later
// version is called "Assessed" with a proposal and "Current" without one; compared tells whether a
// comparison view is built.
void TestSourceCards::notices_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("proposal");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("compared");
    const QJsonObject before = evidence("src", 2);
    const QJsonObject after = evidence("src", 5);
    const QString caption = "Comparison of saved document text";
    const QString earlier = "The exact earlier text is no longer available in saved history.";
    const QString noEarlier = "There is no previous checked version to compare.";
    const QString older = "This older assessment did not record its prior checked version. A "
                          "before/after comparison is unavailable.";
    const QString noAssessed = "The exact assessed text is also unavailable; a newer version has "
                               "not been substituted.";
    QTest::newRow("both bodies, different")
        << QJsonObject{{"before", before},
                       {"after", after},
                       {"before_body", "x"},
                       {"after_body", "y"}}
        << true << QStringList{caption, "Last checked · revision 2", "Assessed · revision 5"}
        << true;
    // The kind "source" changes the caption to extracted text. Equal bodies give one sentence in
    // place of a comparison with no changes in it.
    QTest::newRow("equal bodies, extracted text, current")
        << QJsonObject{{"kind", "source"},
                       {"before", before},
                       {"after", after},
                       {"before_body", "same"},
                       {"after_body", "same"}}
        << false
        << QStringList{"Comparison of saved extracted text", "Last checked · revision 2",
                       "Current · revision 5", "The saved text is unchanged."}
        << false;
    // An unknown baseline alone brings no notice: as long as both bodies are there, they are
    // compared.
    QTest::newRow("baseline unknown, both bodies still compared")
        << QJsonObject{{"baseline_known", false}, {"before_body", "x"}, {"after_body", "y"}}
        << false << QStringList{caption, "No earlier check", "Source unavailable"} << true;
    // The earlier version is known by its revision 2 but its body is missing, so the notice speaks
    // of lost text and not of a missing check.
    QTest::newRow("earlier text gone")
        << QJsonObject{{"before", before}, {"after", after}, {"after_body", "now"}} << true
        << QStringList{caption, "Last checked · revision 2", "Assessed · revision 5", earlier}
        << false;
    // Each side gets its own notice: there is no earlier evidence, and the later version has
    // evidence but no body.
    QTest::newRow("no previous check, no texts")
        << QJsonObject{{"after", after}} << true
        << QStringList{caption, "No earlier check", "Assessed · revision 5", noEarlier, noAssessed}
        << false;
    // The earlier evidence is there and its body is not, as in the case of the lost text, but the
    // unknown baseline takes precedence and gives the other sentence.
    QTest::newRow("older assessment")
        << QJsonObject{{"baseline_known", false}, {"before", before}, {"after_body", "now"}}
        << false << QStringList{caption, "Last checked · revision 2", "Source unavailable", older}
        << false;
}

void TestSourceCards::notices()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, proposal);
    QFETCH(QStringList, texts);
    QFETCH(bool, compared);
    Peer p;
    p.answer(comparison(reply));
    auto card = p.card(proposal ? std::optional<QString>("p-1") : std::nullopt);
    card->setExpanded(true);
    QVERIFY(p.waitAnswered(1));
    QTRY_VERIFY(card->comparison());
    // Widgets added to a shown layout appear one event later.
    auto shown = [&] {
        QStringList texts = shownTexts(card.get());
        texts.removeAll("Paper");
        texts.removeAll("Show source changes");
        return texts;
    };
    QTRY_COMPARE(shown(), texts);
    QCOMPARE(card->findChild<ComparisonView *>() != nullptr, compared);
    // With one body missing, the assessed text, when there is one, starts collapsed.
    auto *group = card->findChild<DisclosureGroup *>();
    // The group exists just when there is a later body without an earlier one. With both bodies
    // the comparison or the unchanged sentence takes its place, and with neither there is nothing
    // to unfold.
    QCOMPARE(group != nullptr, reply.contains("after_body") && !reply.contains("before_body"));
    if (group) {
        QCOMPARE(group->button()->text(), QStringLiteral("Assessed source text"));
        QVERIFY(!group->expanded());
        group->setExpanded(true);
        // The two rows that reach this point both have "now" as their later body. Being collapsed,
        // the group kept it out of the texts compared above.
        QTRY_VERIFY(shownTexts(card.get()).contains("now"));
    }
}

void TestSourceCards::failureKeepsAnAcceptedComparison()
{
    Peer p;
    p.answer(comparison({{"before_body", "x"}, {"after_body", "y"}}));
    auto card = p.card();
    card->setExpanded(true);
    QTRY_VERIFY(card->comparison());
    ComparisonView *view = card->findChild<ComparisonView *>();
    QVERIFY(view);
    // A mode other than the initial one makes a rebuilt view noticeable: a new one would be back
    // at "diff".
    view->setMode("after");

    p.r.fail("sources.compare", "The source is busy.");
    // Closing and opening again sends a new request, which is the one that fails.
    card->setExpanded(false);
    card->setExpanded(true);
    QTRY_COMPARE(card->error().value_or(QString()), QStringLiteral("The source is busy."));
    // The failure is kept in error() but is not shown: the accepted comparison stays in place, in
    // the very same widget and with the chosen pane.
    QVERIFY(card->comparison());
    QCOMPARE(card->findChild<ComparisonView *>(), view);
    QCOMPARE(view->mode(), QStringLiteral("after"));
    QVERIFY(!shownTexts(card.get()).contains("The source is busy."));

    // Without an accepted comparison the failure shows in its place.
    auto fresh = p.card();
    fresh->setExpanded(true);
    QTRY_VERIFY(fresh->error());
    QTRY_VERIFY(shownTexts(fresh.get()).contains("The source is busy."));
}

void TestSourceCards::replyAfterAWorkspaceSwitchIsDropped()
{
    Peer p;
    p.answer(comparison({{"before_body", "x"}, {"after_body", "y"}}));
    auto card = p.card();
    p.r.hold("sources.compare");
    card->setExpanded(true);
    // The request must have left for w1 before the switch; otherwise the card could ask for w2 and
    // the reply would be a valid one.
    QVERIFY(p.r.waitForRequests("sources.compare", 1));
    awaitTask(p.r.m().switchHollet(QStringLiteral("w2")));
    QCOMPARE(p.r.m().holletID().value_or(QString()), QStringLiteral("w2"));
    p.r.release();
    QVERIFY(p.waitAnswered(1));
    QVERIFY(!card->comparison());
    QVERIFY(!card->error());
    // The dropped reply does not end the loading state either, so the card goes on showing the
    // indicator instead of an empty space.
    QVERIFY(named<BusyIndicator>(card.get(), "Loading comparison")->isVisibleTo(card.get()));
}

namespace {

// The stand-in with pages A, B, C and D; A tracks B and C.
struct Tracked
{
    Recorded r{Recorded::standIn()};
    QMap<QString, QString> ids;
    // Declared after r so that it is destroyed before the model it points to.
    std::unique_ptr<ChangedSourceDetail> detail;

    Tracked()
    {
        r.start(false);
        ids = r.seed({"A", "B", "C", "D"});
        // The order of source_ids matters to the tests: B is sources[0] and C is sources[1] in the
        // status of A.
        apply("sources", ids["A"],
              {{"source_ids", QJsonArray{ids["B"], ids["C"]}}, {"reason", "Sources"}});
    }
    QString ws() const { return r.model->holletID().value_or(QString()); }
    // The expected revision is read just before the change is sent, so these changes are not
    // refused as stale. The refresh afterwards brings the model up to date, but not the assessment
    // that an open detail has already loaded.
    std::optional<ResultOK> apply(const QString &kind, const QString &page,
                                  const QJsonObject &fields)
    {
        QJsonObject change{
            {"kind", kind}, {"document_id", page}, {"expected_revision", r.revision(page)}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            change.insert(it.key(), it.value());
        auto done = r.call<ResultOK>("workflow.apply", {{"holletId", ws()}, {"change", change}});
        awaitTask(r.m().refresh());
        return done;
    }
    void edit(const QString &title, const QString &body)
    {
        r.call<ResultOK>("page.update", {{"holletId", ws()},
                                         {"id", ids[title]},
                                         {"expectedRevision", r.revision(ids[title])},
                                         {"body", body}});
        awaitTask(r.m().refresh());
    }
    // Makes a new detail and destroys the previous one, so references and buttons taken from an
    // earlier call are invalid afterwards. It returns once the check has a status or an error, or
    // after ten seconds with neither; callers look at the status themselves.
    ChangedSourceDetail &show(const QString &title)
    {
        detail = std::make_unique<ChangedSourceDetail>(&r.m(), ids[title]);
        detail->resize(800, 900);
        detail->show();
        QDeadlineTimer deadline(10000);
        while (!detail->check()->status() && !detail->check()->error() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return *detail;
    }
    QPushButton *button(const QString &name) const
    {
        return named<QPushButton>(detail.get(), name);
    }
    bool waitFor(const std::function<bool()> &done)
    {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    QList<SourceStatus> changes()
    {
        return r.call<QList<SourceStatus>>("sources.changes", {{"holletId", ws()}})
            .value_or(QList<SourceStatus>());
    }
};

} // namespace

void TestSourceCards::recordingEnablesAndSendsTheExplanationAsTyped()
{
    Tracked t;
    t.edit("B", "B changed");
    // The one entry is A: it is the only page with sources, and one of them has moved on.
    QCOMPARE(t.changes().size(), 1);
    ChangedSourceDetail &d = t.show("A");
    QVERIFY(d.check()->status());
    // There is a card for each source, not only for the changed one.
    QCOMPARE(d.cards().size(), 2);
    QPushButton *record = d.recordButton();
    QVERIFY(!record->isEnabled());
    // Blanks, tabs and newlines do not count as an explanation.
    for (const QString &text : {QStringLiteral("   "), QStringLiteral(" \n\t\n ")}) {
        d.setExplanation(text);
        QVERIFY2(!record->isEnabled(), qPrintable(text));
    }
    // Surrounding spaces are ignored in deciding whether the button is enabled, but they are sent:
    // the recorded reason below is " word " with both of them.
    d.setExplanation(" word ");
    QVERIFY(record->isEnabled());
    // Taken before the click because the status is loaded again after recording.
    const qint64 revision = *d.check()->status()->revision;

    QTest::mouseClick(record, Qt::LeftButton);
    // An emptied explanation marks success; a refused check would keep it, as the next test shows.
    QVERIFY(t.waitFor([&] { return !d.check()->busy() && d.explanation().isEmpty(); }));
    // The last request is meant because setting up the sources went through the same method.
    const QJsonObject change =
        t.r.requests("workflow.apply").last().params.value("change").toObject();
    QJsonArray references;
    // The references are the current evidence of all sources in their listed order, also of C,
    // which had not changed. Recording a check alters no source, so the reloaded status gives the
    // same evidence as was sent.
    for (const SourceState &s : d.check()->status()->sources)
        references.append(s.current->encode());
    QCOMPARE(change, (QJsonObject{{"kind", "source_check"},
                                  {"document_id", t.ids["A"]},
                                  {"expected_revision", revision},
                                  {"references", references},
                                  {"reason", " word "}}));
    QVERIFY(t.changes().isEmpty());
    for (const SourceState &s : d.check()->status()->sources)
        QCOMPARE(std::pair(s.status, s.checked_by.value_or(QString())),
                 std::pair(QStringLiteral("checked"), QStringLiteral("owner")));

    // A trashed source has no current version: the check cannot be recorded.
    t.r.call<ResultOK>(
        "page.trash",
        {{"holletId", t.ws()}, {"id", t.ids["C"]}, {"expectedRevision", t.r.revision(t.ids["C"])}});
    QTest::mouseClick(t.button("Refresh assessment"), Qt::LeftButton);
    // The trashed C stays in the list and just loses its current version, so the number of sources
    // is still two.
    QVERIFY(t.waitFor([&] {
        return d.check()->status()->sources.size() == 2 && !d.check()->status()->sources[1].current;
    }));
    d.setExplanation("fine");
    QVERIFY(!record->isEnabled());

    // A page without sources records an empty list.
    ChangedSourceDetail &alone = t.show("D");
    QVERIFY(alone.check()->status() && alone.check()->status()->sources.isEmpty());
    alone.setExplanation("Nothing to check");
    QVERIFY(alone.recordButton()->isEnabled());
    QTest::mouseClick(alone.recordButton(), Qt::LeftButton);
    QVERIFY(t.waitFor([&] { return alone.explanation().isEmpty() && !alone.check()->busy(); }));
    // The key must be there with an empty array; a missing key would not be equal to it.
    QCOMPARE(t.r.requests("workflow.apply").last().params["change"].toObject()["references"],
             QJsonValue(QJsonArray()));

    // "Open article" shows the page.
    QTest::mouseClick(t.button("Open article"), Qt::LeftButton);
    QVERIFY(t.waitFor([&] { return t.r.m().document() && t.r.m().document()->id == t.ids["D"]; }));
}

void TestSourceCards::staleRefusalKeepsTheExplanation()
{
    Tracked t;
    t.edit("B", "B changed");
    ChangedSourceDetail &d = t.show("A");
    // Kept for two uses: it is the revision that the refused request has to name, and a different
    // one later shows that the refresh has arrived.
    const qint64 loaded = *d.check()->status()->revision;
    // The page moves on after the load: the check still names the loaded revision.
    t.edit("A", "A changed");
    d.setExplanation("Still right");
    QTest::mouseClick(d.recordButton(), Qt::LeftButton);
    QVERIFY(t.waitFor([&] { return d.check()->error().has_value(); }));
    QCOMPARE(t.r.requests("workflow.apply").last().params["change"].toObject()["expected_revision"],
             QJsonValue(loaded));
    QCOMPARE(*d.check()->error(), QStringLiteral("This page changed. Refresh and try again."));
    QTRY_VERIFY(shownTexts(&d).contains(*d.check()->error()));
    // The text survives a refusal and the button stays enabled, so nothing has to be typed again.
    QCOMPARE(d.explanation(), QStringLiteral("Still right"));
    QVERIFY(d.recordButton()->isEnabled());

    // Refreshing empties the explanation; the error stays once shown.
    QTest::mouseClick(t.button("Refresh assessment"), Qt::LeftButton);
    // Checked without waiting: the explanation is emptied by the click itself, before the new
    // assessment arrives.
    QVERIFY(d.explanation().isEmpty());
    QVERIFY(t.waitFor([&] { return *d.check()->status()->revision != loaded; }));
    QVERIFY(d.check()->error());
}

void TestSourceCards::refreshGivesAFreshCardOnlyToAMovedSource()
{
    Tracked t;
    t.edit("B", "B changed");
    ChangedSourceDetail &d = t.show("A");
    // A QPointer turns null when its object is deleted, which lets the test tell a card that was
    // kept from one that was replaced.
    QPointer<SourceComparisonCard> oldB, oldC;
    for (const auto &card : d.cards()) {
        // Both cards are expanded so that a replaced card shows by being collapsed again.
        card->setExpanded(true);
        (card->title() == "B" ? oldB : oldC) = card;
    }
    QVERIFY(oldB && oldC);
    // Both must have loaded before C changes, or a reply still under way could be mistaken for an
    // effect of the refresh.
    QVERIFY(t.waitFor([&] { return oldB->comparison() && oldC->comparison(); }));
    // The card of B compares its two saved texts.
    QCOMPARE(oldB->comparison()->before_body.value_or(QString()), QStringLiteral("Text of B"));
    QCOMPARE(oldB->comparison()->after_body.value_or(QString()), QStringLiteral("B changed"));

    t.edit("C", "C changed");
    QTest::mouseClick(t.button("Refresh assessment"), Qt::LeftButton);
    // sources[1] is C. Before its edit it was an unchanged source, so this status proves that the
    // new assessment is in.
    QVERIFY(t.waitFor([&] { return d.check()->status()->sources[1].status == u"changed"; }));
    // B has changed since it was last checked but has not moved since the first assessment, so its
    // card and all that was opened in it are kept. C has moved, and its old card is gone.
    QVERIFY(oldB);
    QVERIFY(oldB->expanded());
    QVERIFY(!oldC);
    QCOMPARE(d.cards().size(), 2);
    // There are again two cards: the kept one of B, still expanded, and a new one for C that
    // starts collapsed and so has not asked for its comparison yet.
    for (const auto &card : d.cards())
        QCOMPARE(card->expanded(), card == oldB);
}

QTEST_MAIN(TestSourceCards)
#include "tst_sourcecards.moc"
