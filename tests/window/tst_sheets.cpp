// The history, recovery and original sheets, each built on its own over a model: the scripted
// core behind the recorder for exact requests and odd replies, the stand-in core (with the real
// helpers) for disk edits and PDF pages end to end.
#include "sheettestsupport.h"
#include "window/historyview.h"
#include "window/originalview.h"
#include "window/recoveryview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace sheets;

// The tests drive the sheets through their accessible parts: named() finds a control by its name,
// and requests() tells what reached the core. The sheets work asynchronously, so a check for
// something that should happen waits with waitUntil, while a check that nothing more happens comes
// after settle(), which gives a wrong request or a late reply the chance to show up.
class TestSheets : public QObject
{
    Q_OBJECT

private slots:
    // History -------------------------------------------------------------------------------

    void historyPagesAndRepeatedIds()
    {
        // The replies are keyed by the offset asked for. The second page repeats r5, which the
        // first page already held, and adds x. The entry for 102 is there so that a wrong third
        // request would get an answer and show up in the offsets at the end.
        HistoryPeer peer(
            HistoryPeer::history({{"0", revisions(100)},
                                  {"100", QJsonArray{revision("r5", 995), revision("x", 1)}},
                                  {"102", QJsonArray()}},
                                 QJsonObject{{"limit", 100}}));
        // Building the view starts the first load without a call from the test; the arrival of the
        // retention marks its end.
        HistoryView view(peer.model.get());
        QVERIFY(waitUntil([&] { return view.history()->retention().has_value(); }));
        QCOMPARE(view.history()->revisions().size(), 100);
        // With no choice made yet, the first revision in the list is chosen and its text shown.
        QCOMPARE(view.chosen(), std::optional<QString>("r0"));
        QVERIFY(view.history()->hasMore());
        // The view is not shown in this test, so isVisible() would be false for its children.
        // isVisibleTo asks whether the button would show along with the view.
        QVERIFY(named<QPushButton>(&view, "Load older revisions")->isVisibleTo(&view));
        QCOMPARE(named<QPlainTextEdit>(&view, "Revision text")->toPlainText(),
                 QStringLiteral("Body r0"));
        QCOMPARE(named<QComboBox>(&view, "Revision")->itemText(0),
                 QStringLiteral("1000 · Saved · 2026-05-01T10:00:00Z"));

        // The user's choice stays while older pages arrive; a repeated id is listed once.
        named<QComboBox>(&view, "Revision")->setCurrentIndex(3);
        // Setting the index from code does not emit activated, which Qt keeps for a choice by the
        // user, so the test emits it itself.
        emit named<QComboBox>(&view, "Revision")->activated(3);
        QCOMPARE(view.chosen(), std::optional<QString>("r3"));
        named<QPushButton>(&view, "Load older revisions")->click();
        // The offset advances by the rows received, not by the rows kept: 100 + 2 = 102, while the
        // list grows by one to 101. Counting the kept rows would ask for 101 next and receive a
        // row again.
        QVERIFY(waitUntil([&] { return view.history()->offset() == 102; }));
        QCOMPARE(view.history()->revisions().size(), 101);
        QCOMPARE(view.history()->revisions().last().id, QStringLiteral("x"));
        QCOMPARE(view.chosen(), std::optional<QString>("r3"));
        // The second page came back with two rows, far fewer than the first, and that ends the
        // paging without a request for offset 102.
        QVERIFY(!view.history()->hasMore());
        QVERIFY(!named<QPushButton>(&view, "Load older revisions")->isVisibleTo(&view));
        QList<qint64> offsets;
        for (const LogEntry &e : peer.requests("page.history"))
            offsets.append(e.params.value("offset").toInteger());
        QCOMPARE(offsets, (QList<qint64>{0, 100}));
    }

    // The first page is full, so the view cannot know yet that the history ends there. The empty
    // page that follows adds nothing to the offset or the list and takes the button away.
    void historyEmptySecondPage()
    {
        HistoryPeer peer(
            HistoryPeer::history({{"0", revisions(100)}, {"100", QJsonArray()}}, QJsonObject{}));
        HistoryView view(peer.model.get());
        QVERIFY(waitUntil([&] { return view.history()->retention().has_value(); }));
        QCOMPARE(view.history()->revisions().size(), 100);
        awaitTask(view.loadMore());
        QCOMPARE(view.history()->offset(), 100);
        QCOMPARE(view.history()->revisions().size(), 100);
        QVERIFY(!view.history()->hasMore());
        QVERIFY(!named<QPushButton>(&view, "Load older revisions")->isVisibleTo(&view));
        // A retention without a limit keeps all history; the field offers 100.
        QVERIFY(named<QCheckBox>(&view, "Keep all history")->isChecked());
        QCOMPARE(named<QLineEdit>(&view, "Checkpoints per document")->text(),
                 QStringLiteral("100"));
        QCOMPARE(named<QLabel>(&view, "Retention status")->text(),
                 QStringLiteral("Currently keeping all history"));
        // Keeping all is already in force, so there is nothing to apply.
        QVERIFY(!named<QPushButton>(&view, "Apply retention")->isEnabled());
    }

    // Each text is tried twice, first as the limit and then with "Keep all history" ticked. An
    // empty second value marks a text that must be refused.
    void historyLimitTable()
    {
        HistoryPeer peer(HistoryPeer::history({{"0", QJsonArray()}}, QJsonObject{{"limit", 100}}));
        HistoryView view(peer.model.get());
        QVERIFY(waitUntil([&] { return view.history()->retention().has_value(); }));
        QCOMPARE(named<QPlainTextEdit>(&view, "Revision text")->toPlainText(),
                 QStringLiteral("No saved revisions."));
        QVERIFY(!named<QPushButton>(&view, "Load older revisions")->isVisibleTo(&view));
        auto *field = named<QLineEdit>(&view, "Checkpoints per document");
        auto *keepAll = named<QCheckBox>(&view, "Keep all history");
        // The bounds are tried from both sides: 0 and 10001 are refused, 10000 is accepted. A
        // leading plus sign is allowed, but grouping by a space or a comma is not. The number with
        // twenty digits does not fit in a qint64.
        const QList<std::pair<QString, std::optional<qint64>>> cases{
            {"+50", 50},           {"0", std::nullopt},     {"10001", std::nullopt},
            {"-5", std::nullopt},  {"1 000", std::nullopt}, {"10,000", std::nullopt},
            {"abc", std::nullopt}, {"", std::nullopt},      {"99999999999999999999", std::nullopt},
            {"10000", 10000}};
        for (const auto &[text, valid] : cases) {
            field->setText(text);
            QVERIFY2(view.validLimit() == valid.has_value(), qPrintable(text));
            if (valid)
                QCOMPARE(view.selectedLimit(), valid);
            keepAll->setChecked(true);
            // With all history kept the field no longer matters: even "abc" is valid then, and no
            // limit is selected.
            QVERIFY2(view.validLimit() && !view.selectedLimit(), qPrintable(text));
            // Left ticked, the box would make the next text valid whatever it says.
            keepAll->setChecked(false);
        }
        // readLimit just parses, so -5 comes back as a number and the range is left to
        // validLimit(). A number that overflows gives nothing rather than a wrapped value.
        QCOMPARE(HistoryView::readLimit("-5"), std::optional<qint64>(-5));
        QVERIFY(!HistoryView::readLimit("99999999999999999999"));
    }

    // The limit goes from 100 up to 200, then down to 50, then to no limit. Each step relies on
    // the state the one before left behind, so their order matters.
    void historyRetentionChanges()
    {
        HistoryPeer peer(HistoryPeer::history({{"0", revisions(2)}}, QJsonObject{{"limit", 100}}));
        HistoryView view(peer.model.get());
        view.show();
        QVERIFY(waitUntil([&] { return view.history()->retention().has_value(); }));
        QVERIFY(named(&view, "Retention status")->isVisibleTo(&view));
        QCOMPARE(named<QLabel>(&view, "Retention status")->text(),
                 QStringLiteral("Currently keeping 100 checkpoints per document"));
        auto *field = named<QLineEdit>(&view, "Checkpoints per document");
        auto *apply = named<QPushButton>(&view, "Apply retention");
        QCOMPARE(field->text(), QStringLiteral("100"));
        QVERIFY(!apply->isEnabled());

        // Raising the limit asks nothing.
        QJsonObject script = QJsonDocument::fromJson(peer.bundle.readData("peer.json")).object();
        // The script is read back and changed in one place, because writing a fresh one would drop
        // the history replies set up by the constructor. It is written before the click so that
        // the request finds its answer.
        QJsonObject replies = script.value("replies").toObject();
        replies.insert("history.configure", QJsonObject{{"limit", 200}});
        script.insert("replies", replies);
        peer.bundle.writeData("peer.json", Fixture::json(script));
        field->setText("200");
        QVERIFY(apply->isEnabled());
        apply->click();
        QVERIFY(!view.alert());
        QVERIFY(peer.waitForRequests("history.configure", 1));
        // The new limit is taken from the core's reply, so it changes only once the reply is in.
        QVERIFY(waitUntil([&] { return view.history()->retention()->limit == 200; }));
        auto sent = peer.requests("history.configure").last().params;
        // Raising the limit removes nothing, so the request does not claim that pruning was
        // confirmed.
        QCOMPARE(sent.value("confirmPruning"), QJsonValue(false));
        QCOMPARE(sent.value("limit"), QJsonValue(200));

        // Lowering asks first, with the exact message, and sends only after "Apply limit".
        field->setText("50");
        apply->click();
        // The limit in force is now 200, so 50 is a reduction and opens the question.
        QVERIFY(view.alert());
        QCOMPARE(view.alert()->informativeText(),
                 QStringLiteral("Keep the newest 50 finalized checkpoints per document in this "
                                "workspace. Older history, including existing versions, will be "
                                "permanently removed as documents finish new checkpoints. Removed "
                                "versions cannot be restored. Current content and recovery data "
                                "are preserved."));
        settle();
        // The one request is still the raise to 200; the open question has sent nothing.
        QCOMPARE(peer.requests("history.configure").size(), 1);
        named<QPushButton>(view.alert(), "Cancel")->click();
        settle();
        QCOMPARE(peer.requests("history.configure").size(), 1);
        // Cancelling keeps the 50 in the field, so a second press asks again.
        apply->click();
        QVERIFY(view.alert());
        named<QPushButton>(view.alert(), "Apply limit")->click();
        QVERIFY(peer.waitForRequests("history.configure", 2));
        sent = peer.requests("history.configure").last().params;
        // The user's answer travels with the request as the confirmation.
        QCOMPARE(sent.value("confirmPruning"), QJsonValue(true));
        QCOMPARE(sent.value("limit"), QJsonValue(50));
        // The second request has to be finished before the script changes, or it could be answered
        // with the null meant for the third. Its scripted reply still says 200, which is why this
        // step checks what was sent and not the retention.
        QVERIFY(waitUntil([&] { return !view.history()->busy(); }));

        // Keep all: "limit" is sent as null; a null reply hides the section.
        replies.insert("history.configure", QJsonValue());
        script.insert("replies", replies);
        peer.bundle.writeData("peer.json", Fixture::json(script));
        named<QCheckBox>(&view, "Keep all history")->setChecked(true);
        QVERIFY(!field->isEnabled());
        // Apply is enabled again because keeping all differs from the limit in force, even though
        // the number field is now disabled.
        QVERIFY(apply->isEnabled());
        apply->click();
        QVERIFY(peer.waitForRequests("history.configure", 3));
        sent = peer.requests("history.configure").last().params;
        // The key has to be there with a null value; a request that left it out would not say that
        // the limit is to go.
        QVERIFY(sent.contains("limit") && sent.value("limit").isNull());
        // A null reply is a valid answer, not a failure: the retention becomes unknown, its
        // section goes away and no error is set.
        QVERIFY(waitUntil([&] { return !view.history()->retention() && !view.history()->busy(); }));
        QVERIFY(!named(&view, "Retention status")->isVisibleTo(&view));
        QVERIFY(!view.history()->error());
    }

    // The page is of kind "source" here. Its revisions are listed like those of a page, but they
    // cannot be put into the editor. The empty retention object again reads as keeping all.
    void historyOfASourceHasNoLoadButton()
    {
        HistoryPeer peer(HistoryPeer::history({{"0", revisions(2)}}, QJsonObject{}), "source");
        HistoryView view(peer.model.get());
        QVERIFY(waitUntil([&] { return view.history()->retention().has_value(); }));
        QCOMPARE(view.history()->revisions().size(), 2);
        QVERIFY(
            !named<QPushButton>(&view, "Load this version into the editor")->isVisibleTo(&view));
        QVERIFY(named<QCheckBox>(&view, "Keep all history")->isChecked());
    }

    // The editor is asked to replace its text in both rounds. What differs is whether it says it
    // shows the page, and the outcome hangs on that answer.
    void historyLoadsIntoTheEditorOnlyWhenItShowsThePage()
    {
        for (const bool showing : {false, true}) {
            HistoryPeer peer(HistoryPeer::history({{"0", revisions(2)}}, QJsonObject{}));
            auto *editor = new ReplacingEditor(peer.model.get(), showing);
            peer.model->adoptEditor(editor);
            HistoryView view(peer.model.get());
            // The view must be shown, since the rounds are told apart by whether it closes.
            view.show();
            QVERIFY(waitUntil([&] { return view.history()->retention().has_value(); }));
            auto *load = named<QPushButton>(&view, "Load this version into the editor");
            QVERIFY(load->isVisibleTo(&view) && load->isEnabled());
            awaitTask(view.loadIntoEditor());
            // One attempt is made in either round; a refusal is not tried again.
            QCOMPARE(editor->replacements, 1);
            if (showing) {
                // On success the sheet closes as accepted and the old text becomes a draft of the
                // page, so it is an edit still to be saved.
                QVERIFY(!view.isVisible());
                QCOMPARE(view.result(), int(QDialog::Accepted));
                QVERIFY(peer.model->drafts().contains("p"));
                QCOMPARE(peer.model->drafts().value("p").body, QStringLiteral("Body r0"));
            } else {
                // On a refusal the sheet stays open with the reason, and no draft is left behind
                // that could later overwrite the page.
                QVERIFY(view.isVisible());
                QCOMPARE(view.history()->error(), std::optional<QString>(History::notShowingText));
                QCOMPARE(named<QLabel>(&view, "Error")->text(), History::notShowingText);
                QVERIFY(peer.model->drafts().isEmpty());
            }
        }
    }

    // Recovery ------------------------------------------------------------------------------

    void recoveryEndToEnd()
    {
        StandIn core;
        const auto ids = core.seed({"Plan", "Other"});
        QVERIFY(ids.size() == 2);
        const QString folder = core.bundle.dir.filePath("Notes");
        core.writeFile(folder + "/Plan.md", "Plan as edited on disk");
        // The refresh makes the core look at the folder. Plan.md differs from the page and becomes
        // a disk edit; Other was not touched, so there is one conflict and not two.
        awaitTask(core.model->refresh());
        QCOMPARE(core.model->hollet()->conflicts.size(), 1);

        RecoveryView view(core.model.get());
        view.show();
        auto *picker = named<QComboBox>(&view, "Disk edit");
        QCOMPARE(picker->count(), 1);
        QCOMPARE(picker->currentText(), folder + "/Plan.md");
        // The choice is made by the view itself, but the text has to be read from the core first.
        QVERIFY(waitUntil([&] { return view.text() == "Plan as edited on disk"; }));
        // A refresh rebuilds the list and keeps the choice.
        awaitTask(core.model->refresh());
        // The index alone could point at another entry after a rebuild, so the id is compared as
        // well.
        QCOMPARE(picker->currentIndex(), 0);
        QCOMPARE(view.selected(), core.model->hollet()->conflicts.first().id);

        // A double press recovers once.
        named<QPushButton>(&view, "Recover as a separate page")->click();
        // The first press is still under way when this one comes, since its request needs the
        // event loop to finish. A second request would make a second page from the same disk edit.
        named<QPushButton>(&view, "Recover as a separate page")->click();
        QVERIFY(waitUntil([&] { return !view.isVisible(); }));
        QCOMPARE(view.result(), int(QDialog::Accepted));
        QCOMPARE(core.requests("conflict.keepAsPage").size(), 1);
        // The sheet may close before the model has moved on to the new page, so the selection is
        // waited for separately.
        QVERIFY(waitUntil([&] {
            const auto node = core.model->selected();
            return node && node->title == "Plan (disk copy)";
        }));
        // Being selected does not mean being loaded; the body can be compared only once the
        // document is there.
        QVERIFY(core.loaded(*core.model->selection()));
        QCOMPARE(core.model->document()->body, QStringLiteral("Plan as edited on disk"));
        // Recovering settles the disk edit, so it leaves the list.
        QVERIFY(core.model->hollet()->conflicts.isEmpty());
        settle();
        QVERIFY(core.replies("conflict.keepAsPage").first().error == std::nullopt);
    }

    // Two reads overlap here and the older one answers last. The text must follow the choice, not
    // the order in which the replies arrive.
    void recoveryShowsOnlyTheChosenDiskEdit()
    {
        StandIn core;
        const auto ids = core.seed({"Alpha", "Beta"});
        const QString folder = core.bundle.dir.filePath("Notes");
        core.writeFile(folder + "/Alpha.md", "Alpha on disk");
        core.writeFile(folder + "/Beta.md", "Beta on disk");
        awaitTask(core.model->refresh());
        const QList<ConflictInfo> conflicts = core.model->hollet()->conflicts;
        QCOMPARE(conflicts.size(), 2);
        const ConflictInfo first = conflicts[0];
        const ConflictInfo second = conflicts[1];
        // The order of the conflicts is not fixed by the test, so the expected text is worked out
        // from the path.
        const QString secondText =
            second.path.endsWith("Alpha.md") ? "Alpha on disk" : "Beta on disk";

        // The hold has to be in place before the view exists, because the view reads the first
        // disk edit as soon as it is built.
        core.hold("conflict.read", first.id);
        RecoveryView view(core.model.get());
        QVERIFY(core.waitForRequests("conflict.read", 1));
        // The choice moves on while the first read is still held, so the second read finishes
        // first.
        view.choose(second.id);
        QVERIFY(waitUntil([&] { return view.text() == secondText; }));
        core.release();
        // Both replies must have come in before the check, or the late one might not have had its
        // chance to replace the text.
        QVERIFY(waitUntil([&] { return core.replies("conflict.read").size() == 2; }));
        settle();
        QCOMPARE(view.text(), secondText);
        QCOMPARE(view.selected(), std::optional<QString>(second.id));

        // A failed read leaves the text empty, not the other disk edit's, and reports on the
        // model's error line.
        core.fail("conflict.read", "The disk is gone.");
        view.choose(first.id);
        QVERIFY(waitUntil([&] { return core.model->error() == "The disk is gone."; }));
        QCOMPARE(view.text(), QString());
    }

    // With nothing to choose, the button is disabled. recover() is then called directly, past the
    // button, to show that it refuses without a selection by itself.
    void recoveryWithoutDiskEditsSendsNothing()
    {
        StandIn core;
        core.seed({"Plan"});
        RecoveryView view(core.model.get());
        settle();
        QCOMPARE(named<QComboBox>(&view, "Disk edit")->count(), 0);
        QVERIFY(!named<QPushButton>(&view, "Recover as a separate page")->isEnabled());
        awaitTask(view.recover());
        QVERIFY(core.requests("conflict.read").isEmpty());
        QVERIFY(core.requests("conflict.keepAsPage").isEmpty());
    }

    // Original ------------------------------------------------------------------------------

    void originalPagesWithTheRealHelper()
    {
        StandIn core;
        core.seed({});
        const QString papers = core.bundle.dir.filePath("Papers");
        QDir().mkpath(papers);
        core.writeFile(papers + "/Five.pdf", pdfBytes(5));
        // The folder is attached where it lies; its files become nodes of the workspace once the
        // core has listed them.
        const auto attached =
            core.call<Created>("source.attach", {{"holletId", *core.model->holletID()},
                                                 {"parentId", QJsonValue()},
                                                 {"path", papers},
                                                 {"title", "Papers"}});
        QVERIFY(attached);
        QString pdf;
        QVERIFY(waitUntil([&] {
            // Polled straight from the core; the model refreshes once the PDF is listed.
            const auto snapshot = core.call<Snapshot>("snapshot", {});
            for (const HolletNode &node : snapshot->hollets.first().nodes) {
                // The title can appear before the file has been read. The preview request carries
                // the source revision, so a node without one does not count yet.
                if (node.title == "Five.pdf" && node.source_revision)
                    pdf = node.id;
            }
            return !pdf.isEmpty();
        }));
        awaitTask(core.model->refresh());
        QVERIFY(core.select(pdf));

        OriginalView view(core.model.get());
        view.show();
        // Loading starts within the constructor, so the sheet never shows a finished state before
        // its first request.
        QVERIFY(view.loading());
        // The real helper renders the page, hence the long limit here and in the later waits.
        QVERIFY(waitUntil([&] { return !view.loading(); }, 60000));
        QVERIFY2(view.image() && !view.image()->isNull(), qPrintable(view.message()));
        QCOMPARE(view.page(), 1);

        // Stepping 1 → 4 while pages 2 and 3 wait shows page 4 only.
        QJsonArray hold{QJsonObject{{"method", "source.preview"}, {"param", "page"}, {"value", 2}},
                        QJsonObject{{"method", "source.preview"}, {"param", "page"}, {"value", 3}}};
        core.bundle.writeData("recorder.json", Fixture::json(QJsonObject{{"hold", hold}}));
        // There is no wait between the steps, so the requests for 2, 3 and 4 are all under way
        // together.
        for (int page : {2, 3, 4})
            view.setPage(page);
        // Loading ends with page 4 although 2 and 3 are still held: the state follows the latest
        // request, not the number still open.
        QVERIFY(waitUntil([&] { return !view.loading(); }, 60000));
        QVERIFY(view.image());
        // A copy is kept, because the view's own image could be replaced by a late reply.
        const QImage four = *view.image();
        core.release();
        // Four replies are the first page and the three steps.
        QVERIFY(waitUntil([&] { return core.replies("source.preview").size() == 4; }, 60000));
        settle();
        QVERIFY(!view.loading());
        // Pages 2 and 3 have arrived by now and were dropped, since neither is the page asked for
        // last.
        QVERIFY(view.image() && *view.image() == four);
        // Two null images would compare equal, so this makes sure the check above compared a real
        // page.
        QVERIFY(four != QImage());

        // A refresh with the same key sends nothing.
        awaitTask(core.model->refresh());
        settle();
        // The key is unchanged, so the count stays at the four requests for pages 1 to 4.
        QCOMPARE(core.requests("source.preview").size(), 4);

        // Past the end: the helper's sentence.
        view.setPage(6);
        QVERIFY(waitUntil([&] { return !view.loading(); }, 60000));
        // The image of page 4 must go; left in place it would pass for page 6.
        QVERIFY(!view.image());
        QCOMPARE(view.message(), QStringLiteral("Page not found."));
        QCOMPARE(named<QLabel>(&view, "Original message")->text(),
                 QStringLiteral("Page not found."));
    }

    // One source is followed through two states of its folder. While the folder is active, a reply
    // that yields no image is shown as unavailable; once it is paused, the view reaches the same
    // message without asking the core.
    void originalOddRepliesAndPausedFolders()
    {
        const QJsonArray nodes{Fixture::node("a", 1, "attachment"),
                               Fixture::node("s", 1, "source",
                                             {{"parent_id", "a"},
                                              {"attachment_id", "a"},
                                              {"title", "Scan.pdf"},
                                              {"relative_path", "Scan.pdf"},
                                              {"source_revision", "rev1"}})};
        // Paused is a number, 0 or 1, and it is the one thing that changes between the two states.
        auto hollet = [&](int paused) {
            return Fixture::hollet(
                "w", nodes,
                {{"attachments", QJsonArray{QJsonObject{{"id", "a"}, {"paused", paused}}}}});
        };
        PeerModel peer({hollet(0)},
                       {{"s", QJsonObject{{"id", "s"}, {"body", ""}, {"revision", 1}}}});
        // The script is written whole, so the pages and the replies are repeated each time;
        // leaving them out would remove them from the peer.
        auto serve = [&](int paused) {
            peer.bundle.writeData(
                "peer.json",
                Fixture::json(QJsonObject{
                    {"snapshot", Fixture::snapshot({hollet(paused)})},
                    {"pages",
                     QJsonObject{{"s", QJsonObject{{"id", "s"}, {"body", ""}, {"revision", 1}}}}},
                    {"replies",
                     QJsonObject{{"source.preview", QJsonObject{{"data", "iVBORw0K\nGgo="},
                                                                {"mimeType", "image/png"}}}}}}));
        };
        serve(0);
        QVERIFY(peer.select("s"));
        OriginalView view(peer.model.get());
        QVERIFY(waitUntil([&] { return !view.loading(); }));
        QVERIFY(!view.image());
        // The core did answer, so this counts as unavailable and not as an error.
        QVERIFY(!view.error());
        QCOMPARE(named<QLabel>(&view, "Original message")->text(), OriginalView::unavailableText);
        const auto sent = peer.requests("source.preview");
        QCOMPARE(sent.size(), 1);
        // The request names the page and the source revision, so a changed file or another page
        // makes a new key.
        QCOMPARE(
            sent.first().params,
            (QJsonObject{{"holletId", "w"}, {"id", "s"}, {"sourceRevision", "rev1"}, {"page", 1}}));

        // The same key again: nothing is sent.
        awaitTask(peer.model->refresh());
        settle();
        QCOMPARE(peer.requests("source.preview").size(), 1);

        // The folder paused: no original, no request.
        serve(1);
        // The model learns of the pause through the refresh, and the view follows the model.
        awaitTask(peer.model->refresh());
        settle();
        // The count is still the one request from before the pause.
        QCOMPARE(peer.requests("source.preview").size(), 1);
        QVERIFY(!view.loading());
        QCOMPARE(view.message(), OriginalView::unavailableText);
    }
};

// The sheets are widgets, so this needs the main that sets up a full application.
QTEST_MAIN(TestSheets)
#include "tst_sheets.moc"
