/*
 * Checks the document area: the header with its save state, breadcrumb and buttons, the status and
 * warning lines, and the single editor that is reused from page to page. Tests that concern only
 * what is shown set the model's state directly through HolletModelTestAccess. Those that depend on
 * loading have the scripted core serve the workspaces and page texts, refresh, and then select,
 * waiting for each step because answers and editor updates arrive later. The breadcrumb is tested
 * as a plain function over an OutlineIndex, without a window.
 */
#include "holletmodeltestaccess.h"
#include "windowtestsupport.h"

#include "model/outlineindex.h"
#include "panels/nativepropertiesbar.h"

#include <QLineEdit>
#include <QStackedLayout>
#include <QTest>

using namespace Fixture;

namespace {

// A, B and C form a chain of parents. S1 has the notes page N1 while S2 has none, and T1 is
// deleted. The revisions of P1, P2 and P3 are 2, 3 and 4, the same as in pages(), so a page that
// is read agrees with its node.
QJsonArray workspaces()
{
    return {hollet("H1", {node("A", 1, "page", {{"title", "A"}}),
                          node("B", 1, "page", {{"title", "B"}, {"parent_id", "A"}}),
                          node("C", 1, "page", {{"title", "C"}, {"parent_id", "B"}}), node("P1", 2),
                          node("P2", 3), node("P3", 4), node("NT", 1, "note"),
                          node("T1", 1, "page", {{"deleted", 1}}),
                          node("S1", 1, "source", {{"notes_id", "N1"}}),
                          node("N1", 1, "note", {{"source_id", "S1"}}), node("S2", 1, "source"),
                          node("F1", 1, "folder"), node("A1", 1, "attachment")})};
}

// The texts the scripted core hands out, by id. Each one names its page, as in "Text of P2", so
// the editor's content alone tells which page it is showing. A node that isn't listed here has no
// text to read.
QJsonObject pages()
{
    QJsonObject out;
    for (const auto &[id, revision] : std::vector<std::pair<QString, qint64>>{
             {"P1", 2}, {"P2", 3}, {"P3", 4}, {"C", 1}, {"NT", 1}, {"N1", 1}, {"S1", 1}})
        out.insert(id, page(id, revision, "Text of " + id));
    return out;
}

// Builds a node directly, for the breadcrumb rows that need parents no tidy workspace would have.
// The title differs from the id unless a row changes it, so a crumb made from ids, or one that
// included the node itself, would not match.
HolletNode nodeWith(const QString &id, std::optional<QString> parent)
{
    HolletNode n;
    n.id = id;
    n.parent_id = std::move(parent);
    n.title = "Title " + id;
    return n;
}

} // namespace

class TestDocumentArea : public QObject
{
    Q_OBJECT

private slots:
    // Each row drops the strongest condition of the row before and leaves the weaker ones set.
    // That proves the whole order: saving, save error, property error, then a text or property
    // draft, and "Saved" only when nothing is left.
    void saveState_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<QString>("saveError");
        QTest::addColumn<bool>("propertyError");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("propertyDraft");
        QTest::addColumn<QString>("text");
        QTest::newRow("saving wins over an error")
            << true << "Couldn’t save" << true << true << true << "Saving…";
        QTest::newRow("save error")
            << false << "Couldn’t save" << true << true << true << "Couldn’t save";
        QTest::newRow("property error")
            << false << "" << true << true << true << "Properties not saved";
        QTest::newRow("dirty") << false << "" << false << true << true << "Saving changes…";
        QTest::newRow("property draft")
            << false << "" << false << false << true << "Saving changes…";
        QTest::newRow("saved") << false << "" << false << false << false << "Saved";
    }
    // Besides the label, this checks which Retry buttons show. They depend on the two errors
    // alone, so the first row expects both of them even while the label says "Saving…".
    void saveState()
    {
        QFETCH(bool, saving);
        QFETCH(QString, saveError);
        QFETCH(bool, propertyError);
        QFETCH(bool, dirty);
        QFETCH(bool, propertyDraft);
        QFETCH(QString, text);
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        f.showSelected("H1", "P1");
        // The draft is based on revision 2, which is P1's own, so it counts as unsaved text and
        // not as a draft behind a newer version.
        if (dirty)
            HolletModelTestAccess::drafts(f.m()).insert("P1", Draft{"edited", 2, {}});
        if (propertyDraft)
            HolletModelTestAccess::setPropertyDrafts(f.m(), {{"P1", PropertyDraft{{}, {}, "H1"}}});
        if (propertyError)
            HolletModelTestAccess::setPropertySaveErrors(f.m(), {{"P1", "Refused."}});
        if (!saveError.isEmpty())
            HolletModelTestAccess::setSaveError(f.m(), saveError, "P1");
        HolletModelTestAccess::setSaving(f.m(), saving);
        QCOMPARE(labelText(f.area(), "Save state"), text);
        // The header's "Retry" saves the page; the properties bar has its own for its save error.
        QStringList retries;
        for (QAbstractButton *b : f.area()->findChildren<QAbstractButton *>()) {
            if (b->accessibleName() != "Retry" || !b->isVisibleTo(f.view.get()))
                continue;
            // Both buttons have the same accessible name, so they are told apart by their
            // ancestors: one with a NativePropertiesBar somewhere above it belongs to the bar, any
            // other to the header.
            bool inBar = false;
            for (QWidget *w = b->parentWidget(); w && !inBar; w = w->parentWidget())
                inBar = qobject_cast<NativePropertiesBar *>(w);
            retries.append(inBar ? "properties" : "page");
        }
        // Filled in alphabetical order, "page" before "properties", so only the list that was
        // found needs sorting.
        QStringList expected;
        if (!saveError.isEmpty())
            expected.append("page");
        if (propertyError)
            expected.append("properties");
        retries.sort();
        QCOMPARE(retries, expected);
    }

    // A crumb is the workspace's name followed by the node's ancestors, outermost first. The node
    // itself is left out. Parents come from data that may be incomplete or circular, so the walk
    // has to end in every row.
    void breadcrumb_data()
    {
        QTest::addColumn<QList<HolletNode>>("nodes");
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<QString>("crumb");
        const HolletNode c = nodeWith("C", "B");
        HolletNode a = nodeWith("A", std::nullopt);
        a.title = "A";
        HolletNode b = nodeWith("B", "A");
        b.title = "B";
        QTest::newRow("top level")
            << QList<HolletNode>{nodeWith("C", std::nullopt)} << true << "Name";
        QTest::newRow("C under B under A")
            << QList<HolletNode>{a, b, c} << true << "Name  /  A  /  B";
        // B is not in the list, so the walk stops there and only the workspace's name is left.
        QTest::newRow("missing parent") << QList<HolletNode>{c} << true << "Name";
        QTest::newRow("no workspace") << QList<HolletNode>{a, b, c} << false << "";
        HolletNode loopA = nodeWith("A", "B");
        loopA.title = "A";
        // From C the walk takes B and then A, whose parent is B again. B has been seen, so it ends
        // with A and B, each named once.
        QTest::newRow("two-node cycle")
            << QList<HolletNode>{loopA, b, c} << true << "Name  /  A  /  B";
        // The node counts as seen from the start, so being its own parent adds nothing.
        HolletNode self = nodeWith("C", "C");
        QTest::newRow("own parent") << QList<HolletNode>{self} << true << "Name";
        HolletNode toSelf = nodeWith("B", "C");
        toSelf.title = "B";
        // B is taken, and its parent is C, where the walk began, so it ends after one ancestor.
        QTest::newRow("cycle through the node")
            << QList<HolletNode>{toSelf, c} << true << "Name  /  B";
        // Ids are matched as canonically equivalent text, the first of an id in list order.
        HolletNode composed = nodeWith(QString::fromUtf8("\u00e9"), std::nullopt);
        composed.title = "Composed";
        const HolletNode underDecomposed = nodeWith("C", QString::fromUtf8("e\u0301"));
        // One id is the single character U+00E9, the other an "e" followed by U+0301. They differ
        // as strings but are canonically equivalent, so the parent is found.
        QTest::newRow("parent named in another form")
            << QList<HolletNode>{composed, underDecomposed} << true << "Name  /  Composed";
        HolletNode secondB = nodeWith("B", std::nullopt);
        secondB.title = "Second B";
        // The first B in the list has the parent A and wins. Had the second been used, which has
        // no parent, the crumb would be "Name  /  Second B".
        QTest::newRow("an id twice")
            << QList<HolletNode>{b, secondB, a, c} << true << "Name  /  A  /  B";
    }
    void breadcrumb()
    {
        QFETCH(QList<HolletNode>, nodes);
        QFETCH(bool, workspace);
        QFETCH(QString, crumb);
        const OutlineIndex index(nodes);
        HolletNode target;
        for (const HolletNode &n : nodes) {
            if (n.id == "C")
                target = n;
        }
        // A null index stands for having no current workspace, and the crumb is then empty,
        // without even the name.
        QCOMPARE(WorkspaceView::breadcrumb("Name", workspace ? &index : nullptr, target), crumb);
    }

    // The header and the properties bar look nodes up in the model's index of the workspace:
    // each snapshot set must be what they show, never the one the index was made of before.
    void headerAndPropertiesFollowEachSnapshot()
    {
        WindowFixture f;
        f.start();
        // Sets a whole new snapshot with the same ids and parents in which only B's title differs,
        // so what changes on screen can come from nothing but the new nodes.
        const auto withB = [&f](const QString &title) {
            f.setSnapshot(
                {hollet("H1", {node("A", 1, "page", {{"title", "A"}}),
                               node("B", 1, "page", {{"title", title}, {"parent_id", "A"}}),
                               node("C", 1, "page", {{"title", "C"}, {"parent_id", "B"}})})});
        };
        withB("B");
        f.showSelected("H1", "C");
        // This bar is made by the test for B, while the area shows C. It is declared after the
        // fixture and so destroyed before it, which matters because it holds a pointer to the
        // fixture's model.
        NativePropertiesBar bar(&f.m(), "B");
        QCOMPARE(labelText(f.area(), "Breadcrumb"), QString("Workspace H1  /  A  /  B"));
        QCOMPARE(bar.titleField()->text(), QString("B"));
        // Neither the selection nor the bar is touched again, so both must pick up the new title
        // from the snapshot itself.
        withB("Renamed");
        QCOMPARE(labelText(f.area(), "Breadcrumb"), QString("Workspace H1  /  A  /  Renamed"));
        QCOMPARE(bar.titleField()->text(), QString("Renamed"));
    }

    // The properties bar's node is the first with exactly its id; the index matches ids as
    // canonically equivalent text.
    void propertiesBarNode_data()
    {
        QTest::addColumn<QJsonArray>("nodes");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title"); // empty: no node, the bar disabled
        const QString composed = QString::fromUtf8("\u00e9");
        const QString decomposed = QString::fromUtf8("e\u0301");
        const QJsonObject first = node(composed, 1, "page", {{"title", "First"}});
        const QJsonObject second = node(decomposed, 1, "page", {{"title", "Second"}});
        QTest::newRow("exact") << QJsonArray{first} << composed << "First";
        // The index would find this node for the decomposed id. The bar must not accept it, or it
        // would edit a node whose id is not the one it was given.
        QTest::newRow("only another spelling") << QJsonArray{first} << decomposed << "";
        // Here the index's answer would be "First", being the earlier equivalent id. The bar has
        // to go on to the node that matches exactly.
        QTest::newRow("exact after another spelling")
            << QJsonArray{first, second} << decomposed << "Second";
    }
    void propertiesBarNode()
    {
        QFETCH(QJsonArray, nodes);
        QFETCH(QString, id);
        QFETCH(QString, title);
        WindowFixture f;
        f.start();
        f.setSnapshot({hollet("H1", nodes)});
        HolletModelTestAccess::setHolletID(f.m(), "H1");
        NativePropertiesBar bar(&f.m(), id);
        QCOMPARE(bar.titleField()->text(), title);
        QCOMPARE(bar.isEnabled(), !title.isEmpty());
    }

    // The expected list is the complete set for a selection: a control that shows without being
    // listed fails the row just as a missing one does.
    void controls_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("mode");
        // Visible controls, "-" after a name when shown disabled.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("page") << "P1"
                              << "extracted"
                              << QStringList{"Save state",   "Sources",          "Comments",
                                             "Raw Markdown", "Revision history", "Properties",
                                             "editor"};
        // Compared with a page, a note has no revision history.
        QTest::newRow("note") << "NT"
                              << "extracted"
                              << QStringList{"Save state",   "Sources",    "Comments",
                                             "Raw Markdown", "Properties", "editor"};
        // A deleted page can still be read and its history opened, but nothing that changes it is
        // on offer: Sources and Properties show disabled, and the save state and Comments are
        // gone.
        QTest::newRow("trashed page")
            << "T1"
            << "extracted"
            << QStringList{"Sources-", "Raw Markdown", "Revision history", "Properties-", "editor"};
        QTest::newRow("source, extracted")
            << "S1"
            << "extracted"
            << QStringList{"Comments",   "Raw Markdown",     "Original-", "Revision history",
                           "Properties", "Document content", "editor"};
        // The notes page brings its save state and Sources with it, while the source keeps its
        // Original button and the picker between the two texts.
        QTest::newRow("source as notes")
            << "S1"
            << "notes" << QStringList{"Save state",   "Sources",          "Comments",
                                      "Raw Markdown", "Original-",        "Revision history",
                                      "Properties",   "Document content", "notes text",
                                      "editor"};
        // Without a notes page there is nothing to edit, so the prompt with "Add notes" takes the
        // editor's place.
        QTest::newRow("source as notes without a notes page")
            << "S2"
            << "notes"
            << QStringList{"Original-", "Revision history-", "Document content", "notes text",
                           "Add notes"};
        QTest::newRow("folder") << "F1"
                                << "extracted"
                                << QStringList{"Raw Markdown", "Properties", "Folder view"};
        QTest::newRow("attachment")
            << "A1"
            << "extracted" << QStringList{"Raw Markdown", "Properties", "Folder view"};
    }
    void controls()
    {
        QFETCH(QString, selection);
        QFETCH(QString, mode);
        QFETCH(QStringList, expected);
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        HolletModelTestAccess::setSourceMode(f.m(), mode);
        f.showSelected("H1", selection);
        QStringList seen;
        // Only the names in this list are looked for. A control added to the header has to be
        // added here too before the rows can say anything about it.
        for (const QString &name :
             {"Save state", "Sources", "Comments", "Raw Markdown", "Original", "Revision history",
              "Properties", "Document content", "Folder view", "Add notes"}) {
            QWidget *w = shown(f.area(), name);
            if (w)
                seen.append(w->isEnabled() ? name : name + "-");
        }
        // This text is found by its opening words, and only counts when it is visible within the
        // area.
        for (QLabel *label : f.area()->findChildren<QLabel *>()) {
            if (label->text().startsWith("Your notes are stored separately") &&
                label->isVisibleTo(f.area()))
                seen.append("notes text");
        }
        if (f.area()->editorWidget() && f.area()->editorWidget()->isVisibleTo(f.area()))
            seen.append("editor");
        // The order in which controls are found says nothing about the layout, so both lists are
        // sorted and only their contents are compared.
        QStringList sortedSeen = seen, sortedExpected = expected;
        sortedSeen.sort();
        sortedExpected.sort();
        QCOMPARE(sortedSeen, sortedExpected);
        // Of the ids used in the rows, those starting with "S" are the sources, the ones with a
        // picker. Its checked segment has to agree with the mode that was set before the
        // selection.
        if (selection.startsWith("S")) {
            auto *segment =
                shown<QAbstractButton>(f.area(), mode == "notes" ? "Notes" : "Extracted text");
            QVERIFY(segment && segment->isChecked());
        }
    }

    // The picker both shows the mode and changes it. When the model changes first, updating the
    // picker must not count as a choice by the user, or the two would call each other.
    void pickerFollowsTheModelWithoutCallingBack()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        f.showSelected("H1", "S1");
        // Drops the requests made by selecting S1, so that the log holds only what the change of
        // mode sets off.
        f.s.clearLog();
        HolletModelTestAccess::setSourceMode(f.m(), "notes");
        QVERIFY(shown<QAbstractButton>(f.area(), "Notes")->isChecked());
        QVERIFY(!shown<QAbstractButton>(f.area(), "Extracted text")->isChecked());
        QVERIFY(settle(f.m()));
        QCOMPARE(f.m().sourceMode(), QStringLiteral("notes"));
        // The notes page loads its own panels whenever it shows; anything else would be the
        // picker writing back.
        const QStringList panelLoads{"properties.details", "comments.list"};
        for (const QJsonObject &request : f.s.requests())
            QVERIFY2(panelLoads.contains(request.value("method").toString()),
                     qPrintable(request.value("method").toString()));
    }

    // The line shows the error if there is one and otherwise the status, except that a missing
    // original comes before both and "ready" shows nothing.
    void statusLine_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text"); // empty: no line
        QTest::newRow("ready") << "ready"
                               << ""
                               << "";
        QTest::newRow("processing") << "processing"
                                    << ""
                                    << "Processing";
        QTest::newRow("missing wins over an error")
            << "missing"
            << "Gone."
            << "Original unavailable. The extracted Markdown is retained.";
        // An error is not reworded or read as markup, so the tags stay visible.
        QTest::newRow("error as written") << "ready"
                                          << "Bad <b>scan</b>."
                                          << "Bad <b>scan</b>.";
        // The first letter of each word is raised, not just that of the first: "needs review"
        // becomes "Needs Review".
        QTest::newRow("status words capitalised") << "needs review"
                                                  << ""
                                                  << "Needs Review";
    }
    void statusLine()
    {
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(QString, text);
        WindowFixture f;
        f.start();
        f.setSnapshot(
            {hollet("H1", {node("S1", 1, "source", {{"status", status}, {"error", error}})})});
        f.showSelected("H1", "S1");
        // labelText gives "<hidden>" when no such label is visible, which tells a hidden line from
        // one that shows an empty text.
        QCOMPARE(labelText(f.area(), "Status"), text.isEmpty() ? QStringLiteral("<hidden>") : text);
    }

    // The warning compares the revision the draft is based on with that of the document. A draft
    // at 2 over a document at 2 gives none, the same draft over revision 3 does, and revision 3
    // without a draft is simply the current page.
    void newerVersionWarning()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        f.showSelected("H1", "P1");
        HolletModelTestAccess::setDocument(f.m(), Document{"P1", "Text", 2});
        HolletModelTestAccess::drafts(f.m()).insert("P1", Draft{"edited", 2, {}});
        // Sets the same document again now that the draft exists, so the check below covers the
        // case of equal revisions.
        HolletModelTestAccess::setDocument(f.m(), Document{"P1", "Text", 2});
        QVERIFY(!shown<QLabel>(f.area(), "Newer version"));
        HolletModelTestAccess::setDocument(f.m(), Document{"P1", "Newer", 3});
        QVERIFY(shown<QLabel>(f.area(), "Newer version"));
        QVERIFY(f.button("Save draft as a separate page"));
        HolletModelTestAccess::drafts(f.m()).remove("P1");
        HolletModelTestAccess::setDocument(f.m(), Document{"P1", "Newer", 3});
        QVERIFY(!shown<QLabel>(f.area(), "Newer version"));
    }

    // A page whose text can't be read: where the core said the page is gone, the draft is
    // behind it and may be saved aside; where the core could not be asked, nothing is known of a
    // newer version. Either way the cover says the draft is kept.
    void unreadPageWithADraft_data()
    {
        QTest::addColumn<bool>("coreStopped");
        QTest::addColumn<bool>("warning");
        QTest::newRow("core stopped") << true << false;
        QTest::newRow("page gone") << false << true;
    }
    void unreadPageWithADraft()
    {
        QFETCH(bool, coreStopped);
        QFETCH(bool, warning);
        WindowFixture f;
        f.s.set("pages", pages());
        f.start();
        f.s.serve(workspaces());
        QVERIFY(f.s.refresh());
        HolletModelTestAccess::setHolletID(f.m(), "H1");
        // P1 must be opened afresh after the failure is in place, so another page is selected
        // first.
        QVERIFY(awaitTask(f.m().select("P2")).ok());
        HolletModelTestAccess::drafts(f.m()).insert("P1", Draft{"edited", 2, "H1"});
        if (coreStopped) {
            // Ends the scripted core. The wait that follows makes sure the model has noticed
            // before P1 is selected, so that this row fails because there is no core to ask.
            awaitTask(f.m().core()->request("peer.exit"));
            QTRY_VERIFY(f.m().error().has_value());
        } else {
            // Here the core is running and answers, but refuses to read the page, which is a
            // definite statement that the page is gone.
            f.s.setIn("errors", "page.read", "This page doesn’t exist.");
        }
        // Selecting succeeds even though the text can't be read. The failure shows as a cover over
        // the page and not as a refused selection.
        QVERIFY(awaitTask(f.m().select("P1")).ok());
        QTRY_VERIFY(shown<QLabel>(f.area(), "Page unavailable"));
        QCOMPARE(bool(shown<QLabel>(f.area(), "Newer version")), warning);
        QCOMPARE(bool(f.button("Save draft as a separate page")), warning);
        QVERIFY2(labelText(f.area(), "Page unavailable")
                     .startsWith("This page’s text can’t be read. Your draft is kept.\n"),
                 qPrintable(labelText(f.area(), "Page unavailable")));
        // With no text loaded there is nothing to call saved, so the save state is hidden although
        // a draft exists.
        QVERIFY(!shown(f.area(), "Save state"));
    }

    // The prompt of a source without notes shows every line it wraps to. (A large font makes it
    // wrap in a window no narrower than its minimum.)
    void addNotesPromptShowsAllItsLines()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        HolletModelTestAccess::setSourceMode(f.m(), "notes");
        f.showSelected("H1", "S2");
        QLabel *prompt = nullptr;
        for (QLabel *label : f.area()->findChildren<QLabel *>()) {
            if (label->text().startsWith("Add your observations"))
                prompt = label;
        }
        QVERIFY(prompt);
        QFont large = prompt->font();
        // Enlarges the font in proportion to its present size, so the wrapping doesn't depend on
        // the default font of the machine.
        large.setPointSizeF(large.pointSizeF() * 3);
        prompt->setFont(large);
        // Goes from wide to narrow, so the label has to grow again after it was laid out, and the
        // narrowest width is still in force for the last check.
        for (const int width : {1600, 1200, 940}) {
            f.view->resize(width, 800);
            // Resizing only posts the layout requests. Delivering them at once makes sure the
            // heights measured next are the new ones.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QVERIFY(prompt->isVisible());
            // A label that wraps reports the height it needs for the width it was given. Anything
            // less would cut off its last lines.
            const int needed = prompt->heightForWidth(prompt->width());
            QVERIFY2(prompt->height() >= needed,
                     qPrintable(QStringLiteral("%1 wide: %2 of %3 pixels high")
                                    .arg(prompt->width())
                                    .arg(prompt->height())
                                    .arg(needed)));
        }
        // The narrowest wraps the text, which is what the check above is for.
        QVERIFY(prompt->height() >= 2 * prompt->fontMetrics().height());
    }

    // Opening Sources first saves pending property edits, and the sheet opens only if that
    // succeeds. This is why the core has to serve the workspaces here and not just the model hold
    // them.
    void sourcesOpensOnlyAfterSavedProperties()
    {
        WindowFixture f;
        f.start();
        f.s.serve(workspaces());
        QVERIFY(f.s.refresh());
        f.showSelected("H1", "P1");
        // A blank title cannot be saved: nothing opens and the reason stays with the page.
        DocumentProperties blank;
        blank.title = QStringLiteral(" ");
        f.m().editProperties("P1", blank);
        f.button("Sources")->click();
        QTRY_VERIFY(f.m().propertySaveErrors().contains("P1"));
        // The refusal arrives first. Settling gives a sheet that opens in spite of it the time to
        // appear, so its absence means something.
        QVERIFY(settle(f.m()));
        QVERIFY(!f.view->properties());
        // With the blank title discarded there is nothing left to save, and the same button now
        // opens the sheet.
        f.m().discardProperties("P1");
        f.button("Sources")->click();
        QTRY_VERIFY(f.view->properties());
    }

    void headerButtonsSetViewStates()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        f.showSelected("H1", "P1");
        f.button("Revision history")->click();
        QVERIFY(f.view->history());
        f.button("Raw Markdown")->click();
        QVERIFY(f.m().rawMarkdown());
        // A focused comment is set first because the Comments button opens the panel for the page
        // as a whole and must clear it.
        f.m().setFocusedComment("c1");
        f.button("Comments")->click();
        QVERIFY(f.m().commentsOpen());
        QCOMPARE(f.m().focusedComment(), std::nullopt);
    }

    // The area makes one editor and keeps it while pages, destinations and texts change. Until the
    // text of the selected page has arrived the editor is covered and disabled, so no typing can
    // land in the page shown before.
    void oneEditorThatWaitsForItsPage()
    {
        WindowFixture f;
        f.s.set("pages", pages());
        f.start();
        f.s.serve(workspaces());
        QVERIFY(f.s.refresh());
        HolletModelTestAccess::setHolletID(f.m(), "H1");
        QVERIFY(awaitTask(f.m().select("P1")).ok());
        QWidget *editor = f.area()->editorWidget();
        QVERIFY(editor);
        auto *host = qobject_cast<WebEditorController *>(f.m().existingEditor());
        QVERIFY(awaitReady(host));
        QVERIFY(host->view()->parentWidget() == editor);
        QVERIFY(waitUntil([&] { return pageText(host) == QLatin1String("Text of P1"); }));
        // Ends on P1 again, so coming back to a page is covered as well as going on to new ones.
        for (const char *id : {"P2", "P3", "P1"}) {
            QVERIFY(awaitTask(f.m().select(QString::fromLatin1(id))).ok());
            QCOMPARE(f.area()->editorWidget(), editor);
        }
        // Selecting a page from the inbox leads back to the document. The editor must outlive the
        // time it was out of sight.
        QVERIFY(awaitTask(f.m().showDestination("inbox")).ok());
        QVERIFY(awaitTask(f.m().select("P2")).ok());
        QCOMPARE(f.area()->editorWidget(), editor);
        QVERIFY(waitUntil([&] { return pageText(host) == QLatin1String("Text of P2"); }));
        QVERIFY(waitUntil([&] { return editor->isEnabled(); }));
        // The same host and view all along: never made again nor moved elsewhere.
        QVERIFY(f.m().existingEditor() == host);
        QVERIFY(host->view()->parentWidget() == editor);

        // While the next page's read is held, the editor is covered and takes no click.
        f.s.bundle.writeData("hold-page.read", "");
        // Not awaited, because the checks that follow look at the time while the read is still
        // held. The hold lasts as long as the data file written above exists, and removing it
        // further down lets the answer through.
        f.m().select("P3");
        QVERIFY(waitUntil([&] { return f.m().selection() == std::optional<QString>("P3"); }));
        QVERIFY(!f.area()->editorReady());
        QVERIFY(!editor->isEnabled());
        QVERIFY(editor->isVisible()); // covered, never hidden
        QVERIFY(host->view()->isVisible());
        QWidget *layer = editor->parentWidget();
        // childAt gives the topmost child at a point, so this is the widget a click in the middle
        // would reach. While the read is held it has to be the cover, neither the editor nor
        // anything inside it.
        QWidget *hit = layer->childAt(layer->rect().center());
        QVERIFY(hit && hit != editor && !editor->isAncestorOf(hit));
        QFile::remove(f.s.bundle.dataFile("hold-page.read"));
        QVERIFY(waitUntil([&] { return f.area()->editorReady(); }));
        QVERIFY(editor->isEnabled());
        QVERIFY(waitUntil([&] { return pageText(host) == QLatin1String("Text of P3"); }));
        // Asked again after the text has arrived: the cover must be out of the way, or the editor
        // would be enabled but out of reach.
        hit = layer->childAt(layer->rect().center());
        QVERIFY(hit == editor || editor->isAncestorOf(hit));
    }

    void editorFollowsThePage()
    {
        WindowFixture f;
        f.s.set("pages", pages());
        f.start();
        f.s.serve(workspaces());
        QVERIFY(f.s.refresh());
        HolletModelTestAccess::setHolletID(f.m(), "H1");
        QVERIFY(awaitTask(f.m().select("P1")).ok());
        QVERIFY(f.area()->editorWidget());
        auto *host = qobject_cast<WebEditorController *>(f.m().existingEditor());
        QVERIFY(awaitReady(host));
        QVERIFY(waitUntil([&] { return pageText(host) == QLatin1String("Text of P1"); }));
        // Asks the loaded page itself whether its text can be edited, as the widget being enabled
        // would not tell. An evaluation that gives no value counts as not editable.
        const auto editable = [&] {
            const auto outcome = awaitTask(host->bridge()->evaluate(
                QStringLiteral("document.querySelector('.cm-content').contentEditable")));
            return outcome.value && outcome.value->value.toString() == QLatin1String("true");
        };
        QVERIFY(editable());
        // Showing a page is not an edit.
        QVERIFY(!f.m().dirty());
        f.view->activateWindow();
        // Typing needs the focus in two places, on the text inside the page and on the view in the
        // window. The expression ends in true so that the evaluation has a value to return.
        awaitTask(host->bridge()->evaluate(
            QStringLiteral("(document.querySelector('.cm-content').focus(), true)")));
        host->view()->setFocus();
        // The view passes its input to a child widget, its focus proxy, and key events sent to the
        // view itself would not reach the page. The caret is at the start, so the text becomes
        // "!Text of P1".
        QTest::keyClicks(host->view()->focusProxy(), "!");
        QVERIFY(waitUntil([&] { return f.m().body() == QLatin1String("!Text of P1"); }));
        QVERIFY(f.m().dirty());
        QCOMPARE(f.m().existingEditor()->buffers().size(), 1);
        // A dirty page is not reopened at a new revision.
        HolletModelTestAccess::setDocument(f.m(), Document{"P1", "Elsewhere", 9});
        // The draft was begun at revision 2 and the document is now at 9. The warning appears, and
        // the typed text stays in the editor instead of being replaced by "Elsewhere".
        QVERIFY(shown<QLabel>(f.area(), "Newer version"));
        QCOMPARE(pageText(host), QStringLiteral("!Text of P1"));
        // Undo acts on the page that has the focus.
        QVERIFY(host->view()->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == host->view());
        // False asks for undo. The editor's text changes first and the model's body follows it,
        // hence the two separate waits.
        f.m().existingEditor()->undoOrRedo(false);
        QVERIFY(waitUntil([&] { return pageText(host) == QLatin1String("Text of P1"); }));
        QVERIFY(waitUntil([&] { return f.m().body() == QLatin1String("Text of P1"); }));
        // Trashed pages and sources open read-only.
        QVERIFY(awaitTask(f.m().select("S1")).ok());
        QVERIFY(waitUntil([&] { return pageText(host) == QLatin1String("Text of S1"); }));
        // The new text is awaited before this, since asking too early would give the answer for
        // P1.
        QVERIFY(!editable());
    }
};

// The moc output for the class above must be included after its definition, as the class lives in
// no header.
QTEST_MAIN(TestDocumentArea)
#include "tst_documentarea.moc"
