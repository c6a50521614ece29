// The audit log over the stand-in core behind the recorder, with a manual clock: the pages it
// asks for and when, what a late or failed load leaves, the table's buttons and where they lead,
// the saved version, and the whole way from a save and an agent's calls to the rows.
#include "connections/audit.h"
#include "connections/auditworkspace.h"
#include "core/reviewrecords.h"
#include "holletmodeltestaccess.h"
#include "recordedcore.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

// Finds the first descendant of type W with this accessible name, or null. The root itself is not
// searched. Many callers use the result directly, so a renamed widget shows up as a crash in the
// test rather than a failed check.
template <class W = QWidget> W *named(QWidget *root, const QString &name)
{
    for (W *w : root->findChildren<W *>())
        if (w->accessibleName() == name)
            return w;
    return nullptr;
}

// Visibility is asked relative to the root, so it doesn't depend on the root's own window being
// shown. A name that matches no widget also counts as not shown.
bool shown(QWidget *root, const QString &name)
{
    QWidget *w = named(root, name);
    return w && w->isVisibleTo(root);
}

// The offsets in the order the requests were made. A request without an offset gives -1, which no
// expected list contains.
QList<int> offsets(const QList<LogEntry> &requests)
{
    QList<int> out;
    for (const LogEntry &e : requests)
        out.append(e.params.value("offset").toInt(-1));
    return out;
}

// One core with its model, two seeded pages and helpers to drive the view. Tests create it before
// the view, so the view, which holds a pointer to the model, is destroyed first.
struct Log
{
    Recorded r{Recorded::standIn()};
    QMap<QString, QString> ids;
    QString ws;
    // Raised before each use, so every history.configure call sets a limit that differs from the
    // one before: 1001, 1002 and so on.
    int limit = 1000;

    Log()
    {
        r.start(false);
        ids = r.seed({"Plan", "Other"});
        ws = *r.m().holletID();
    }
    // Adds records until the workspace has count of them (seeding made three).
    void grow(int count)
    {
        // Counts the first page of records only, which is enough for a workspace fresh from
        // seeding.
        const int now =
            int(r.call<QList<ActivityItem>>("activity.list", {{"holletId", ws}, {"offset", 0}})
                    ->size());
        // Each change of the retention limit leaves one record, so grow(100) makes 97 calls on top
        // of the 3 records already there.
        for (int i = now; i < count; ++i)
            r.call<std::optional<HistoryRetention>>(
                "history.configure",
                {{"holletId", ws}, {"limit", ++limit}, {"confirmPruning", true}});
    }
    // The recorder is emptied just before the view is made, so loaded() and the offset checks
    // count only the view's own calls and not those of the setup.
    std::unique_ptr<AuditWorkspace> open(int width = 1100)
    {
        r.clearLog();
        auto view = std::make_unique<AuditWorkspace>(&r.m());
        view->resize(width, 700);
        view->show();
        return view;
    }
    // The clock is manual, so polling happens only when a test moves it on by one interval.
    void tick() { r.clock.advance(AuditLog::pollInterval); }
    // Each load makes one connection.activity call, so the number of replies is the number of
    // loads answered. The view may not have applied the last one yet; settle() waits for that.
    bool loaded(int connectionCalls) const
    {
        return r.replies("connection.activity").size() >= connectionCalls;
    }
    // Waits until the view has applied the load that replied connectionCalls-th.
    void settle() { QVERIFY(::settle(r.m())); }

    // The first row with this action, or -1. Rows are read anew on each call, so it can be polled
    // while a load is running. The index holds only until the rows change, so look it up again
    // after a reload.
    int row(AuditWorkspace &view, const QString &action) const
    {
        const QList<AuditRow> rows = view.rows();
        for (int k = 0; k < rows.size(); ++k)
            if (rows.at(k).action == action)
                return k;
        return -1;
    }
    // Cell and button rectangles are in the coordinates of the table's viewport, so the click goes
    // there and not to the table itself.
    void click(AuditWorkspace &view, const QPoint &at) const
    {
        QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, at);
    }
    // The centre of a cell. The default column is one where a click only selects the row, without
    // hitting a button.
    QPoint rowPoint(AuditWorkspace &view, int k, int column = 1) const
    {
        return view.table()->visualRect(view.table()->model()->index(k, column)).center();
    }
};

// One tool call of an agent through the core's socket: the text of its reply.
QString agentCall(const QString &socket, const QString &token, const QString &tool,
                  const QJsonObject &args)
{
    QLocalSocket s;
    s.connectToServer(socket);
    // A failed connection gives an empty text, the same as a reply without content.
    if (!s.waitForConnected(5000))
        return {};
    const QByteArray body =
        QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", tool}, {"arguments", args}}}})
            .toJson(QJsonDocument::Compact);
    // "Connection: close" makes the core end the connection after its reply, which is what stops
    // the loop below. The length is that of the encoded bytes, not of the characters.
    s.write("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token.toUtf8() +
            "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    // Reads until the core closes the connection or stays silent for five seconds.
    while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(5000))
        reply += s.readAll();
    // Bytes that came in together with the close are still in the buffer when the loop ends.
    reply += s.readAll();
    // The JSON starts four bytes after the beginning of the blank line that ends the headers.
    const QJsonObject message =
        QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4)).object();
    // Missing members and an empty array turn into empty values on the way, so an error reply
    // gives an empty text instead of a crash.
    return message.value("result")
        .toObject()
        .value("content")
        .toArray()
        .at(0)
        .toObject()
        .value("text")
        .toString();
}

} // namespace

// Each test has its own core and view. Work in the view is asynchronous, so tests wait in two
// steps: first for the replies to be recorded, then, where they check that something did not
// change, for the model to settle.
class TestAuditWorkspace : public QObject
{
    Q_OBJECT
private slots:
    // Exactly 100 records fill the first page, so the view can't know yet that there are no more
    // and keeps the button. The second page comes back empty: the rows stay at 100, the page count
    // becomes 2 and the button goes.
    void olderActivityAddsAPage()
    {
        Log f;
        f.grow(100);
        auto view = f.open();
        QTRY_COMPARE(view->log()->events().size(), 100);
        QCOMPARE(offsets(f.r.requests("activity.list")), QList<int>({0}));
        QVERIFY(shown(view.get(), "Load older activity"));
        named<QPushButton>(view.get(), "Load older activity")->click();
        QTRY_VERIFY(f.loaded(2));
        // The first 0 is the opening load. The second load starts again from the first page, then
        // asks for offset 100.
        QCOMPARE(offsets(f.r.requests("activity.list")), QList<int>({0, 0, 100}));
        QCOMPARE(view->log()->events().size(), 100);
        QCOMPARE(view->log()->pages(), 2);
        QVERIFY(!shown(view.get(), "Load older activity"));
    }

    void pollingAsksForEveryPageAndStopsAtAShortOne()
    {
        Log f;
        f.grow(230);
        auto view = f.open();
        QTRY_VERIFY(f.loaded(1));
        // Called twice without waiting, so that the loads for two and three pages are under way
        // together.
        view->log()->loadOlder();
        view->log()->loadOlder();
        QTRY_VERIFY(f.loaded(3));
        // Three loads overlap (one page, two, three): each asks for its own pages.
        QList<int> asked = offsets(f.r.requests("activity.list"));
        // Requests of overlapping loads may interleave in any order, so only the set of offsets is
        // compared: 0, then 0 and 100, then 0, 100 and 200.
        std::sort(asked.begin(), asked.end());
        QCOMPARE(asked, QList<int>({0, 0, 0, 100, 100, 200}));
        // All loads have to be finished before the recorder is emptied, or a late reply would
        // count towards the polls below.
        f.settle();
        f.r.clearLog();
        for (int tick = 1; tick <= 2; ++tick) {
            f.tick();
            QTRY_VERIFY(f.loaded(tick));
            f.settle();
            // After the first tick the expected list is cut to three offsets, after the second it
            // is all six: every poll reads all three pages once.
            QCOMPARE(offsets(f.r.requests("activity.list")),
                     QList<int>({0, 100, 200, 0, 100, 200}).mid(0, 3 * tick));
        }
        // 230 records are two full pages and one of 30, and that short page hides the button.
        QCOMPARE(view->log()->events().size(), 230);
        QVERIFY(!shown(view.get(), "Load older activity"));

        // Few records: a short first page ends the paging, whatever the page count.
        Log few;
        auto small = few.open();
        QTRY_VERIFY(few.loaded(1));
        small->log()->loadOlder();
        small->log()->loadOlder();
        QTRY_VERIFY(few.loaded(3));
        // The page count still rises with every request for older activity, but the three records
        // never fill the first page, so each of the three loads asks for offset 0 alone.
        QCOMPARE(small->log()->pages(), 3);
        QCOMPARE(offsets(few.r.requests("activity.list")), QList<int>({0, 0, 0}));
    }

    // A load that started for one workspace and ends after the model has moved to another must
    // leave no rows and no error.
    void aLoadForAnotherWorkspaceAppliesNothing()
    {
        Log f;
        // Held before the view opens, so that its first request is already caught.
        f.r.hold("activity.list");
        auto view = f.open();
        // The request has to be out, with the first workspace's id, before the model is switched.
        QVERIFY(f.r.waitForRequests("activity.list", 1));
        const QString other = QDir(f.r.bundle.dir.path()).filePath("Elsewhere");
        QDir().mkpath(other);
        const auto opened = f.r.call<Created>("hollet.open", {{"path", other}});
        QVERIFY(opened);
        HolletModelTestAccess::setHolletID(f.r.m(), opened->id);
        f.r.release();
        // The load must run to its end first. Otherwise the empty lists below would only show that
        // nothing had arrived yet.
        QTRY_VERIFY(f.loaded(1));
        f.settle();
        QVERIFY(view->log()->events().isEmpty());
        QVERIFY(view->log()->connections().isEmpty());
        QVERIFY(!view->log()->error());
    }

    // A later successful load fills the rows but doesn't take the error line away.
    void theErrorLineOutlivesLaterLoads()
    {
        Log f;
        f.r.fail("connection.activity", "The audit log is unreachable.");
        auto view = f.open();
        QTRY_COMPARE(view->log()->error(), std::optional<QString>("The audit log is unreachable."));
        // Only the connection call fails, yet the events aren't shown either: a load applies both
        // lists or neither.
        QVERIFY(view->log()->events().isEmpty());
        auto *line = named<QLabel>(view.get(), "Audit log error");
        QVERIFY(line->isVisibleTo(view.get()));
        f.r.stopFailing();
        f.tick();
        // These are the three records left by seeding, so the polled load was applied in full.
        QTRY_COMPARE(view->log()->events().size(), 3);
        QCOMPARE(line->text(), QStringLiteral("The audit log is unreachable."));
        QVERIFY(line->isVisibleTo(view.get()));
    }

    // Checks the column widths at a normal and at a very small size, and that a poll which brings
    // nothing new leaves the table alone.
    void narrowTableAndUnchangedReloads()
    {
        Log f;
        // Enough rows for the table to scroll, so that position 5 exists.
        f.grow(60);
        auto view = f.open(1000);
        QTRY_COMPARE(view->log()->events().size(), 60);
        // The first column gets 22 percent of the width that is left after 100 pixels, rounded
        // down: a table 940 wide gives 840 * 0.22 = 184.8, so 184.
        QCOMPARE(view->cellWidths().first(), int((view->table()->width() - 100) * 0.22));
        view->table()->verticalScrollBar()->setValue(5);
        // The spies are attached after the first load, so they see only what the poll does.
        QSignalSpy resets(view->table()->model(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(view->table()->model(), &QAbstractItemModel::dataChanged);
        f.tick();
        QTRY_VERIFY(f.loaded(2));
        f.settle();
        // A model reset or a change signal for equal rows would make the table redraw and could
        // lose the scroll position.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(view->table()->verticalScrollBar()->value(), 5);

        // The layout's minimum size would keep the window from getting as small as the test needs.
        view->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        view->setMinimumSize(0, 0);
        view->resize(120, 700); // the table gets at most 80 of it
        QTRY_VERIFY2(view->table()->width() <= 100,
                     qPrintable(QString::number(view->table()->width())));
        // At a width of 100 or less nothing remains to share out, and the six widths stop at zero
        // instead of going negative.
        QCOMPARE(view->cellWidths(), QList<int>({0, 0, 0, 0, 0, 0}));
    }

    // Follows each button of a row to the place it leads to, and checks which rows lack which
    // buttons.
    void buttonsLeadToPagesInboxAndDetails()
    {
        Log f;
        // A proposal, a rename with a detail, and a connection record.
        const auto grant = f.r.call<GrantCreated>("grant.create", {{"name", "Helper"},
                                                                   {"holletIds", QJsonArray{f.ws}},
                                                                   {"write", true},
                                                                   {"original", false},
                                                                   {"rights", QJsonArray()},
                                                                   {"reviewContent", true},
                                                                   {"reviewSources", true},
                                                                   {"process", false},
                                                                   {"reviewProcessing", true},
                                                                   {"branchRoots", QJsonObject()}});
        QVERIFY(grant);
        const QString socket = f.r.bundle.dataFile("core/agent.sock");
        // The core creates its agent socket some time after starting, so the file is awaited
        // before connecting.
        QTRY_VERIFY(QFile::exists(socket));
        // The grant may write, but its content is under review, so the edit becomes a proposal and
        // the log says "Proposed edit". Revision 1 is that of the freshly seeded page.
        agentCall(socket, grant->token, "edit_page",
                  {{"workspace_id", f.ws},
                   {"page_id", f.ids["Plan"]},
                   {"revision", 1},
                   {"body", "changed"}});
        // The owner's change of title is recorded directly, and the new title becomes the detail
        // of the row.
        f.r.call<Document>("page.update", {{"holletId", f.ws},
                                           {"id", f.ids["Other"]},
                                           {"expectedRevision", 1},
                                           {"title", "Renamed"}});
        awaitTask(f.r.m().refresh());
        auto view = f.open();
        QTRY_VERIFY(f.row(*view, "Renamed page") >= 0 && f.row(*view, "Proposed edit") >= 0);

        // A connection record has no page, detail, proposal or saved version, so all four button
        // rectangles must be empty.
        const int connection = f.row(*view, "Created connection");
        for (auto kind : {AuditWorkspace::Button::document, AuditWorkspace::Button::details,
                          AuditWorkspace::Button::change, AuditWorkspace::Button::savedVersion})
            QVERIFY(view->buttonRect(connection, kind).isEmpty());
        // "Opened workspace" concerns no page: no Document button.
        QVERIFY(view->buttonRect(f.row(*view, "Opened workspace"), AuditWorkspace::Button::document)
                    .isEmpty());

        // A row click selects; again keeps it; the info button deselects.
        const int renamed = f.row(*view, "Renamed page");
        // The selection is kept by row id, not by index, so it can survive a reload that moves the
        // rows.
        const QString id = view->rows().at(renamed).id;
        f.click(*view, f.rowPoint(*view, renamed));
        QCOMPARE(view->selection(), std::optional<QString>(id));
        QVERIFY(shown(view.get(), "Activity details"));
        QCOMPARE(named<QLabel>(view.get(), "Activity details")->text(), QStringLiteral("Renamed"));
        f.click(*view, f.rowPoint(*view, renamed));
        QCOMPARE(view->selection(), std::optional<QString>(id));
        // The details button works as a toggle, unlike a click on the row: on the selected row it
        // clears the selection and hides the details.
        f.click(*view, view->buttonRect(renamed, AuditWorkspace::Button::details).center());
        QVERIFY(!view->selection());
        QVERIFY(!shown(view.get(), "Activity details"));
        // Return on the current row is "Show details".
        view->table()->setCurrentIndex(view->table()->model()->index(renamed, 0));
        QTest::keyClick(view->table(), Qt::Key_Return);
        QCOMPARE(view->selection(), std::optional<QString>(id));

        // "View change" opens the proposal in the inbox.
        const int proposed = f.row(*view, "Proposed edit");
        QVERIFY(view->changeShowsText(proposed));
        const QString proposal = *view->rows().at(proposed).proposalID;
        QPointer<AuditWorkspace> alive = view.get();
        f.click(*view, view->buttonRect(proposed, AuditWorkspace::Button::change).center());
        // The proposal is set during the click itself, while the change of destination may come
        // later and is waited for.
        QCOMPARE(f.r.m().inboxProposalID(), std::optional<QString>(proposal));
        QTRY_COMPARE(f.r.m().destination(), QStringLiteral("inbox"));

        // The Document button opens the page.
        HolletModelTestAccess::setDestination(f.r.m(), "audit");
        // The click on "View change" took the model to the inbox, so the destination is put back
        // to the audit log before this button is tried.
        const QRect document = view->buttonRect(renamed, AuditWorkspace::Button::document);
        QVERIFY(!document.isEmpty());
        f.click(*view, document.center());
        QTRY_COMPARE(f.r.m().selection(), std::optional<QString>(f.ids["Other"]));

        // Narrow: "View change" turns into its icon.
        view->resize(560, 700);
        // The text is dropped once the resize has been laid out; the button itself must stay, with
        // a rectangle that can be clicked.
        QTRY_VERIFY(!view->changeShowsText(proposed));
        QVERIFY(!view->buttonRect(proposed, AuditWorkspace::Button::change).isEmpty());
    }

    // Opens a saved version from its row, goes back, and checks that the filter, the selection and
    // the page count are as they were. Then it covers a version that is gone and one that fails to
    // load.
    void savedVersionShowsTheBodyAsText()
    {
        Log f;
        // Markup in the body shows whether the text is displayed literally or rendered.
        f.r.call<Document>("page.update", {{"holletId", f.ws},
                                           {"id", f.ids["Plan"]},
                                           {"expectedRevision", 1},
                                           {"body", "<b>x</b>"}});
        auto view = f.open();
        QTRY_VERIFY(f.row(*view, "Saved page") >= 0);
        // Matches "Saved page" because the filter ignores case, so the row stays while the filter
        // has a value worth keeping.
        named<QLineEdit>(view.get(), "Filter loaded activity")->setText("Page");
        f.click(*view, f.rowPoint(*view, f.row(*view, "Saved page")));
        const std::optional<QString> selected = view->selection();
        // Raises the page count to 2, which must also survive the visit to the saved version.
        view->log()->loadOlder();
        const QRect button =
            view->buttonRect(f.row(*view, "Saved page"), AuditWorkspace::Button::savedVersion);
        QVERIFY(!button.isEmpty());
        f.click(*view, button.center());
        QVERIFY(view->revisionID());
        SavedRevisionContent *saved = view->savedVersion();
        QVERIFY(saved);
        QVERIFY(shown(view.get(), "Back to activity"));
        QVERIFY(!shown(view.get(), "Filter loaded activity"));
        // The content widget exists at once, but its revision arrives with the reply.
        QTRY_VERIFY(saved->revision());
        QCOMPARE(named<QPlainTextEdit>(view.get(), "Saved content")->toPlainText(),
                 QStringLiteral("<b>x</b>"));
        // Seeding made revision 1 and the update above made revision 2.
        QVERIFY(named<QLabel>(view.get(), "Saved version details")
                    ->text()
                    .startsWith(QStringLiteral("Revision 2 · Saved · ")));
        // The entry is asked for by workspace and revision id alone, with no other parameters.
        QCOMPARE(f.r.requests("activity.revision").last().params,
                 (QJsonObject{{"holletId", f.ws}, {"id", *view->revisionID()}}));

        named<QPushButton>(view.get(), "Back to activity")->click();
        QVERIFY(!view->revisionID());
        QCOMPARE(view->filter(), QStringLiteral("Page"));
        QCOMPARE(named<QLineEdit>(view.get(), "Filter loaded activity")->text(),
                 QStringLiteral("Page"));
        QCOMPARE(view->selection(), selected);
        QCOMPARE(view->log()->pages(), 2);

        // A null reply and a failed one.
        view->setRevisionID(QStringLiteral("no-such-entry"));
        // An unknown id is answered with null, which is not an error: the view shows its own text
        // for a version that is gone. A failed call shows the message of the failure instead.
        QTRY_COMPARE(view->savedVersion()->message(), SavedRevisionContent::goneText);
        QVERIFY(!view->savedVersion()->revision());
        f.r.fail("activity.revision", "The saved version couldn’t be read.");
        view->setRevisionID(QStringLiteral("another"));
        QTRY_COMPARE(view->savedVersion()->message(),
                     QStringLiteral("The saved version couldn’t be read."));
    }

    // Goes from a save in the editor and calls of an agent through the socket to the rows, then
    // from the rows to the saved version and the inbox.
    void endToEnd()
    {
        Log f;
        // The owner saves the page in the application.
        const QString plan = f.ids["Plan"];
        awaitTask(f.r.m().select(plan));
        // The editor body is set against the revision of the loaded document, so the selected page
        // has to be loaded first.
        QTRY_VERIFY(f.r.m().document() && f.r.m().document()->id == plan);
        f.r.m().setEditorBody("Saved words", f.ws, plan, f.r.m().document()->revision);
        // A task that ends without a value counts as a failed save.
        QVERIFY(awaitTask(f.r.m().saveDocument(f.ws, plan, true)).value.value_or(false));
        const auto grant = f.r.call<GrantCreated>("grant.create", {{"name", "Helper"},
                                                                   {"holletIds", QJsonArray{f.ws}},
                                                                   {"write", true},
                                                                   {"original", false},
                                                                   {"rights", QJsonArray()},
                                                                   {"reviewContent", true},
                                                                   {"reviewSources", true},
                                                                   {"process", false},
                                                                   {"reviewProcessing", true},
                                                                   {"branchRoots", QJsonObject()}});
        const QString socket = f.r.bundle.dataFile("core/agent.sock");
        QTRY_VERIFY(QFile::exists(socket));
        // The agent reads what the owner has just saved, which shows that the save reached the
        // core and not only the model.
        QVERIFY(agentCall(socket, grant->token, "read_page",
                          {{"workspace_id", f.ws}, {"page_id", f.ids["Plan"]}})
                    .contains("Saved words"));
        // The owner's save took the page from revision 1 to 2, so the edit names 2.
        agentCall(socket, grant->token, "edit_page",
                  {{"workspace_id", f.ws},
                   {"page_id", f.ids["Plan"]},
                   {"revision", 2},
                   {"body", "Agent words"}});
        // Paused after the agent's calls, since those need a working connection. The pause adds
        // the connection record expected below.
        f.r.call<ResultOK>("grant.pause", {{"id", grant->id}, {"paused", true}});
        awaitTask(f.r.m().refresh());

        auto view = f.open();
        QTRY_VERIFY(f.row(*view, "Paused connection") >= 0);
        QStringList seen;
        for (const AuditRow &r : view->rows())
            seen.append(r.action + " / " + r.actor + " / " + r.document);
        // Only presence is checked, since records made within a short time may share a timestamp.
        // A failure prints all the rows that were seen.
        for (const char *expected :
             {"Saved page / You / Plan", "Read page / Helper / Plan",
              "Proposed edit / Helper / Plan", "Paused connection / Helper / Connection settings"})
            QVERIFY2(seen.contains(expected), qPrintable(seen.join("\n")));

        const int saved = f.row(*view, "Saved page");
        f.click(*view, view->buttonRect(saved, AuditWorkspace::Button::savedVersion).center());
        QTRY_VERIFY(view->savedVersion() && view->savedVersion()->revision());
        // The agent's edit is only a proposal, so the saved version still has the owner's words.
        QCOMPARE(view->savedVersion()->revision()->body, QStringLiteral("Saved words"));
        named<QPushButton>(view.get(), "Back to activity")->click();

        const int proposed = f.row(*view, "Proposed edit");
        const QString proposal = *view->rows().at(proposed).proposalID;
        f.click(*view, view->buttonRect(proposed, AuditWorkspace::Button::change).center());
        QTRY_COMPARE(f.r.m().destination(), QStringLiteral("inbox"));
        QCOMPARE(f.r.m().inboxProposalID(), std::optional<QString>(proposal));
        // The proposal named by the row must also be readable in the core under the same id.
        QVERIFY(f.r.call<ReviewItem>("review.read", {{"holletId", f.ws}, {"id", proposal}}));
    }
};

// The view is made of widgets, so this test needs a full application, unlike the one for the rows.
QTEST_MAIN(TestAuditWorkspace)
#include "tst_auditworkspace.moc"
