// The window over the stand-in core: a workspace made from the welcome view, a page created and
// written in the editor until the header reads "Saved", and the test settings' pending reviews
// and disk edits shown on the sidebar and the pane.
#include "modeltestsupport.h"
#include "windowtestsupport.h"

#include <QTest>

// A single long test, because each stage needs what the one before left behind: the workspace,
// then its page, then the text in it.
class TestWindowStandIn : public QObject
{
    Q_OBJECT

private slots:
    void createAndWriteAPage()
    {
        TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
        // The model is given pointers to the badge and panel services, and the view a pointer to
        // the model. Locals are destroyed in reverse order, so this order of declarations lets the
        // view go first and the services outlive the model.
        BadgeService badge;
        ScriptedPanelService panels;
        HolletModel model(false, std::nullopt, bundle.client(), true,
                          HolletModel::Services{nullptr, &badge, bundle.environment(), &panels});
        installEditor(model);
        WorkspaceView view(&model);
        view.show();
        QVERIFY(awaitTask(model.refresh()).ok());

        // The folder must be waiting before the click, which makes the panel service ask for one.
        panels.answers = {bundle.dir.filePath("Notes")};
        shown<QAbstractButton>(&view, "Create Workspace…")->click();
        QTRY_VERIFY(model.holletID());
        QTRY_VERIFY(shown<QAbstractButton>(&view, "Create a page"));

        shown<QAbstractButton>(&view, "Create a page")->click();
        QTRY_COMPARE(labelText(view.detailPane(), "Title"), QStringLiteral("Untitled"));
        QVERIFY(waitUntil([&] { return view.detailPane()->documentArea()->editorReady(); }));
        QWidget *editor = view.detailPane()->documentArea()->editorWidget();
        auto *host = qobject_cast<WebEditorController *>(model.existingEditor());
        // awaitReady() returns false for a null host, so the test stops here before host is used.
        QVERIFY(editor && editor->isEnabled() && awaitReady(host));
        QVERIFY(host->view()->parentWidget() == editor);
        // The page opened, editable, in the real editor.
        QVERIFY(waitUntil([&] { return host->current() && pageText(host).isEmpty(); }));
        // The script's comma expression focuses the text and then yields contentEditable, which is
        // the string "true" and not a boolean.
        const auto editable = awaitTask(host->bridge()->evaluate(
            QStringLiteral("(document.querySelector('.cm-content').focus(),"
                           " document.querySelector('.cm-content').contentEditable)")));
        QVERIFY(editable.value && editable.value->value.toString() == QLatin1String("true"));
        view.activateWindow();
        host->view()->setFocus();
        // The web view passes its focus to an inner widget, and that is where the keys have to go.
        QTest::keyClicks(host->view()->focusProxy(), "Herons at dawn");
        // Seeing this state first matters: a "Saved" left from before the typing would end the
        // next wait too early.
        QVERIFY(waitUntil([&] {
            return labelText(view.detailPane(), "Save state") == QStringLiteral("Saving changes…");
        }));
        QVERIFY(waitUntil(
            [&] { return labelText(view.detailPane(), "Save state") == QLatin1String("Saved"); },
            15000));
        QCOMPARE(pageText(host), QStringLiteral("Herons at dawn"));
        const QString id = *model.selection();
        // Reads the page back through the core, which shows that the text was stored and not just
        // displayed.
        const auto stored = awaitTask(model.core()->call<Document>(
            "page.read", {{"holletId", *model.holletID()}, {"id", id}}));
        QVERIFY(stored.ok());
        QCOMPARE(stored.value->body, QStringLiteral("Herons at dawn"));

        // What the core reports for the workspace: a badge on "Inbox" and the disk-edit banner.
        const QJsonObject extras{
            {*model.holletID(),
             QJsonObject{{"pendingReviews", 2},
                         {"conflicts", QJsonArray{QJsonObject{
                                           {"id", "c1"}, {"node_id", id}, {"path", "/x.md"}}}}}}};
        QDir().mkpath(bundle.dataFile("core"));
        // The settings are keyed by the workspace's id and name the page's id, so they can be
        // written only now, and before the refresh that reads them.
        bundle.writeData("core/standin-test.json",
                         Fixture::json(QJsonObject{{"snapshotExtras", extras}}));
        QVERIFY(awaitTask(model.refresh()).ok());
        auto *inbox = static_cast<DestinationRow *>(shown<QAbstractButton>(&view, "Inbox"));
        QVERIFY(inbox->badge()->isVisibleTo(inbox));
        QCOMPARE(inbox->badge()->accessibleName(), QStringLiteral("2 pending items"));
        // One conflict gives the singular wording.
        QCOMPARE(labelText(view.detailPane(), "Disk edits"),
                 QStringLiteral("1 disk edit needs recovery"));
    }
};

QTEST_MAIN(TestWindowStandIn)
#include "tst_windowstandin.moc"
