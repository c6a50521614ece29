// The connections sheet and the access editor over the stand-in core behind the recorder: the
// exact requests they send, the rows they show, the one-time token, replies that come after the
// sheet closed; and the whole way from the sheet to an agent, with curl over HTTP and with the
// launcher of the copied configuration.
#include "connections/connectionaccesspicker.h"
#include "connections/connectionsview.h"
#include "connections/editconnectionaccess.h"
#include "recordedcore.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

namespace {

// Finds a control by the name a screen reader would use, which ties the tests to accessible names
// and not to the layout. Returns the first match, or null if there is none; W narrows the search
// to one kind of widget.
template <class W = QWidget> W *named(QWidget *root, const QString &name)
{
    for (W *w : root->findChildren<W *>())
        if (w->accessibleName() == name)
            return w;
    return nullptr;
}

// isVisibleTo asks whether a label would show if root did. Labels hidden inside the sheet are left
// out, yet the list also works for a sheet that was never shown.
QStringList labels(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisibleTo(root))
            out.append(l->text());
    return out;
}

// Keys come out sorted, so a request can be compared as one exact string and an extra or missing
// key fails the test.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A member deep in a reply: object keys, or array indexes written as numbers.
QJsonValue dig(QJsonValue v, const QStringList &keys)
{
    // A key that reads as a number picks from an array, so {"result", "content", "0", "text"}
    // takes the first element of content. A step that finds nothing gives an undefined value, and
    // the steps after it stay undefined instead of failing.
    for (const QString &key : keys) {
        bool index = false;
        const int i = key.toInt(&index);
        v = index ? v.toArray().at(i) : v.toObject().value(key);
    }
    return v;
}

// Listening on port 0 makes the system choose a free port. The listener closes on return, which
// leaves the number for the core to bind.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct Sheet
{
    Recorded r{Recorded::standIn()};
    QMap<QString, QString> ids;
    QString ws;

    Sheet()
    {
        r.start(false);
        ids = r.seed({"Branch", "Other"});
        ws = *r.m().holletID();
        // The child makes inherited access testable: only Branch is ever ticked, and its body is
        // the text an agent should be able to read.
        const auto child = r.call<Created>("page.create", {{"holletId", ws},
                                                           {"parentId", ids["Branch"]},
                                                           {"title", "Child"},
                                                           {"body", "inside"}});
        ids.insert("Child", child->id);
        // The page was created by a direct call to the core, so the model needs a refresh before
        // its snapshot can contain it.
        refresh();
    }
    void refresh() { awaitTask(r.m().refresh()); }
    // Each call makes a new view over the same model, which is how the tests close and reopen the
    // sheet. The caller owns the view.
    std::unique_ptr<ConnectionsView> open()
    {
        auto view = std::make_unique<ConnectionsView>(&r.m(), AppBundle(r.bundle.root()));
        view->show();
        return view;
    }
    // Gives the parameters of the latest request of that method, or an empty object if none was
    // sent.
    QJsonObject lastParams(const QString &method) const
    {
        const QList<LogEntry> sent = r.requests(method);
        return sent.isEmpty() ? QJsonObject() : sent.last().params;
    }
    // The result points into the model's current snapshot or is null, so tests look it up again
    // after a change instead of keeping it.
    const GrantInfo *grant(const QString &name)
    {
        for (const GrantInfo &g : r.m().snapshot()->grants)
            if (g.name == name)
                return &g;
        return nullptr;
    }
};

// Ticks a row of the picker by its title.
void tick(ConnectionAccessPicker *picker, const QString &title)
{
    // The row must exist, since first needs a list that isn't empty. Running the events afterwards
    // lets the sheet react before the test goes on.
    picker->rowModel()->findItems(title).first()->setCheckState(Qt::Checked);
    QCoreApplication::processEvents();
}

} // namespace

class TestConnectionsStandIn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void createShowsTheTokenOnce();
    void rowsPauseAndRevoke();
    void rowsTable();
    void portField();
    void accessEditorSaves();
    void repliesAfterTheSheetClosed();
    void agentsReachTheBranchOnly();
};

// Follows one token through its life: shown after creation, copied twice, gone with the sheet,
// gone after a switch of workspace, and absent from the parameters of other logged traffic.
void TestConnectionsStandIn::createShowsTheTokenOnce()
{
    Sheet s;
    auto view = s.open();
    QPushButton *create = named<QPushButton>(view.get(), "Create connection");
    named<QToolButton>(view.get(), "Selected branches")->click();
    QVERIFY(!create->isEnabled()); // limited with nothing selected
    tick(view->findChild<ConnectionAccessPicker *>(), "Branch");
    QVERIFY(create->isEnabled());
    // The field starts with a default name, so it is emptied before typing; otherwise the typed
    // text would be added to it.
    named<QLineEdit>(view.get(), "Connection name")->clear();
    QTest::keyClicks(named<QLineEdit>(view.get(), "Connection name"), "Branch agent");
    create->click();
    QTRY_VERIFY(view->connections()->created().has_value());
    // The token can be there before the work that follows the creation has ended. Waiting for both
    // keeps later clicks from meeting a busy sheet.
    QTRY_VERIFY(!view->connections()->busy());
    // %1 appears twice, once as the key of branchRoots and once in holletIds, and both take the
    // workspace id. The review flags are true because nobody touched them, although write is off.
    QCOMPARE(
        compact(s.lastParams("grant.create")),
        QStringLiteral(R"({"branchRoots":{"%1":["%2"]},"holletIds":["%1"],"name":"Branch agent",)"
                       R"("original":false,"process":false,"reviewContent":true,)"
                       R"("reviewProcessing":true,"reviewSources":true,"rights":[],"write":false})")
            .arg(s.ws, s.ids["Branch"]));
    const QString token = view->connections()->created()->token;
    QVERIFY(labels(view.get()).contains(token));
    QVERIFY(labels(view.get()).contains("Copy this token now. Corvel stores only its hash."));
    // The form stays as it was.
    QCOMPARE(view->access().selectedRoots, QSet<QString>{s.ids["Branch"]});

    named<QPushButton>(view.get(), "Copy token")->click();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(copied->text(), token);
    // Clipboard managers that know this KDE hint keep the text out of their history. It travels
    // beside the plain text and doesn't change what is pasted.
    QCOMPARE(copied->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    named<QPushButton>(view.get(), "Copy stdio configuration")->click();
    const QString configuration = QGuiApplication::clipboard()->text();
    // Qt's JSON text in this configuration has its slashes escaped, so the expected path is
    // escaped in the same way before the search.
    QVERIFY(configuration.contains(R"("HOLLET_DATA_DIR": ")" +
                                   QString(s.r.bundle.dataDir()).replace("/", "\\/")));
    QVERIFY(configuration.contains(
        R"("command": ")" +
        QString(s.r.bundle.root() + "/Contents/Resources/hollet-mcp").replace("/", "\\/")));

    // Gone after reopening, and after a switch of workspace.
    view.reset();
    // The old view is already destroyed here, so this one shares only the model with it. A token
    // that still showed would have to be kept outside the sheet.
    view = s.open();
    QVERIFY(!view->connections()->created());
    QVERIFY(!labels(view.get()).contains(token));
    // The earlier button was deleted with its view, so the pointer has to be fetched again.
    create = named<QPushButton>(view.get(), "Create connection");
    create->click();
    QTRY_VERIFY(view->connections()->created().has_value());
    const QString folder = s.r.bundle.dir.filePath("Second");
    QDir().mkpath(folder);
    const auto second = s.r.call<Created>("hollet.open", {{"path", folder}});
    // The second workspace was opened directly in the core; the model has to learn of it before it
    // can switch to it.
    s.refresh();
    awaitTask(s.r.m().switchHollet(second->id));
    QTRY_VERIFY(!view->connections()->created());
    // The selection holds page ids of the first workspace, which mean nothing in the second, so it
    // is emptied along with the token.
    QVERIFY(view->access().selectedRoots.isEmpty());
    // With an empty log the loop below would pass without checking anything.
    QVERIFY(!s.r.log().isEmpty());
    // The reply that creates the grant must carry the token once. Any other entry with the token
    // in its parameters fails the test.
    for (const LogEntry &e : s.r.log())
        QVERIFY(!QJsonDocument(e.params).toJson().contains(token.toUtf8()) ||
                e.reply == "grant.create");
}

void TestConnectionsStandIn::rowsPauseAndRevoke()
{
    Sheet s;
    // Creates a grant through the core and returns its id. The extra fields replace the defaults,
    // so each call states only what sets its row apart.
    const auto make = [&](const QJsonObject &extra) {
        QJsonObject p{{"name", "G"},
                      {"holletIds", QJsonArray{s.ws}},
                      {"write", false},
                      {"original", false},
                      {"rights", QJsonArray{}},
                      {"reviewContent", true},
                      {"reviewSources", false},
                      {"process", false},
                      {"reviewProcessing", true},
                      {"branchRoots", QJsonObject{}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            p.insert(it.key(), it.value());
        return s.r.call<GrantCreated>("grant.create", p)->id;
    };
    const QString writer = make({{"name", "Writer"}, {"write", true}, {"original", true}});
    // The empty list under the workspace id limits the connection to no branches. Its row
    // therefore ends in "Selected branches: " with no names after it.
    const QString reader = make({{"name", "Reader"},
                                 {"original", true},
                                 {"branchRoots", QJsonObject{{s.ws, QJsonArray{}}}}});
    const QString gone = make({{"name", "Gone"}});
    // Revoked before the refresh, so the sheet's first snapshot already has it in that state and
    // no row may show.
    s.r.call<ResultOK>("grant.revoke", {{"id", gone}});
    s.refresh();
    auto view = s.open();
    QStringList shown = labels(view.get());
    for (const QString &line : {"Writer", "Content: review · Source checks: direct",
                                "Read · Write · Originals", "Reader", "Read · Originals"})
        QVERIFY2(shown.contains(line), qPrintable(line));
    QVERIFY(!shown.contains("Gone"));
    const QString name = s.r.m().hollet()->name;
    QVERIFY(shown.contains(name + " · Entire workspace"));
    QVERIFY(shown.contains(name + " · Selected branches: "));

    QCheckBox *active = named<QCheckBox>(view.get(), "Connection active: Reader");
    QVERIFY(active->isChecked());
    // The box says active while the request says paused, so the value is turned round: unticking
    // sends true, and ticking again sends false.
    active->click();
    QTRY_COMPARE(s.r.requests("grant.pause").size(), 1);
    QCOMPARE(compact(s.lastParams("grant.pause")),
             QStringLiteral(R"({"id":"%1","paused":true})").arg(reader));
    QTRY_VERIFY(labels(view.get()).contains("Reader · Paused"));
    // The row may have been made anew after the reply, so the box is looked up again instead of
    // using the earlier pointer.
    active = named<QCheckBox>(view.get(), "Connection active: Reader");
    QVERIFY(!active->isChecked());
    active->click();
    QTRY_COMPARE(s.r.requests("grant.pause").size(), 2);
    QCOMPARE(s.lastParams("grant.pause").value("paused").toBool(), false);

    named<QPushButton>(view.get(), "Revoke: Writer")->click();
    // The request first: a row being made again shows its labels only a moment later.
    QTRY_COMPARE(s.r.requests("grant.revoke").size(), 2);
    QCOMPARE(compact(s.lastParams("grant.revoke")), QStringLiteral(R"({"id":"%1"})").arg(writer));
    // Accepts either form of a revoked connection: left out of the snapshot, or still in it with
    // revoked set to 1.
    QTRY_VERIFY(!s.grant("Writer") || s.grant("Writer")->revoked == 1);
    QTRY_VERIFY(!labels(view.get()).contains("Writer"));

    // A failure goes to the model's error line.
    s.r.fail("grant.revoke", "Nope.");
    named<QPushButton>(view.get(), "Revoke: Reader")->click();
    QTRY_COMPARE(s.r.m().error().value_or(QString()), QStringLiteral("Nope."));
}

// Rows as a snapshot may carry them (values the stand-in never sends included), from the scripted
// peer.
void TestConnectionsStandIn::rowsTable()
{
    Recorded r(Recorded::peer());
    // Uses the name as the id too, and leaves the review flags absent unless a row sets them.
    const auto grant = [](const QString &name, int revoked, const QJsonObject &extra) {
        QJsonObject g{{"id", name},    {"name", name},       {"can_write", 0},
                      {"original", 0}, {"revoked", revoked}, {"scopes", QJsonArray{}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            g.insert(it.key(), it.value());
        return g;
    };
    // There is no root_ids here, only a root name. The row must still read "Entire workspace", so
    // the names alone don't make a connection limited.
    const QJsonObject here{
        {"hollet_id", "W1"}, {"hollet_name", "Home"}, {"root_names", QJsonArray{"X"}}};
    // Here root_ids is present but empty, which makes the connection limited with nothing to list.
    // It also belongs to a workspace other than the current one.
    const QJsonObject there{{"hollet_id", "W9"},
                            {"hollet_name", "Away"},
                            {"root_ids", QJsonArray{}},
                            {"root_names", QJsonArray{}}};
    // Covers the values 0, 1, 2 and 5 of revoked: 0 is active, 1 is not listed, 2 gets the Paused
    // suffix, and 5 is listed as inactive without a suffix.
    const QJsonArray grants{
        grant("Active", 0, {{"scopes", QJsonArray{here}}}),
        grant("Revoked", 1, {}),
        grant("Paused", 2, {{"can_write", 1}, {"review_content", 1}}),
        grant("Five", 5, {{"original", 1}, {"scopes", QJsonArray{there}}}),
        grant("Writer", 0, {{"can_write", 1}, {"original", 1}, {"review_sources", 1}}),
    };
    QJsonObject snapshot = Fixture::snapshot({Fixture::hollet("W1")});
    snapshot.insert("grants", grants);
    snapshot.insert("port", 4321);
    snapshot.insert("httpError", "Port 4321 is in use by another program. Choose another port.");
    // Written before the start below, so the snapshot is in place when the peer is first asked for
    // it.
    r.bundle.writeData("peer.json", Fixture::json(QJsonObject{{"snapshot", snapshot}}));
    r.start(false);
    awaitTask(r.m().refresh());
    // Makes W1 the current workspace, the one the scope of Active refers to.
    awaitTask(r.m().switchHollet(QStringLiteral("W1")));
    ConnectionsView view(&r.m(), AppBundle(r.bundle.root()));
    // This view is never shown; labels still works, since it asks for visibility relative to the
    // view.
    const QStringList shown = labels(&view);

    struct Row
    {
        const char *name;
        const char *title; // nullptr: not listed
        bool active;
        bool editable;
        QStringList lines;
    };
    // Writer is active but has no scope, so it has no edit button, while Active has a scope in W1
    // and gets one. In the review lines an absent flag reads as direct: Paused sets only content
    // review and Writer only source review.
    const Row rows[] = {
        {"Active", "Active", true, true, {"Read", "Home · Entire workspace"}},
        {"Revoked", nullptr, false, false, {}},
        {"Paused",
         "Paused · Paused",
         false,
         false,
         {"Content: review · Source checks: direct", "Read · Write"}},
        {"Five", "Five", false, false, {"Read · Originals", "Away · Selected branches: "}},
        {"Writer",
         "Writer",
         true,
         false,
         {"Content: direct · Source checks: review", "Read · Write · Originals"}},
    };
    for (const Row &row : rows) {
        QCheckBox *active =
            named<QCheckBox>(&view, QStringLiteral("Connection active: ") + row.name);
        // The box stands for the whole row, so a connection that isn't listed must not have one.
        // The remaining checks would then have nothing to look at and are skipped.
        QCOMPARE(active != nullptr, row.title != nullptr);
        if (!row.title)
            continue;
        QVERIFY2(shown.contains(row.title), row.name);
        QCOMPARE(active->isChecked(), row.active);
        QCOMPARE(named<QPushButton>(&view, QStringLiteral("Edit access: ") + row.name) != nullptr,
                 row.editable);
        for (const QString &line : row.lines)
            QVERIFY2(shown.contains(line), qPrintable(line));
    }
    // The address is shown from the port of the snapshot even while the error says the port is
    // taken, and both lines appear together.
    QVERIFY(shown.contains("http://127.0.0.1:4321/mcp"));
    QVERIFY(shown.contains("Port 4321 is in use by another program. Choose another port."));
}

void TestConnectionsStandIn::portField()
{
    Sheet s;
    auto view = s.open();
    QLineEdit *port = named<QLineEdit>(view.get(), "Port");
    QPushButton *apply = named<QPushButton>(view.get(), "Apply port");
    // 0 stands for no configured port. It is outside the allowed range, so it can't be applied as
    // it is.
    QCOMPARE(port->text(), QStringLiteral("0"));
    QVERIFY(!apply->isEnabled());
    QVERIFY(labels(view.get()).contains("HTTP unavailable"));
    named<QPushButton>(view.get(), "Retry")->click(); // no configured port: nothing
    // Waits for the model to come to rest first. Without that, the check for no request could pass
    // simply because it ran too early.
    QVERIFY(settle(s.r.m()));
    QVERIFY(s.r.requests("mcp.configure").isEmpty());
    const quint16 free = freePort();
    // The plus is accepted when the text is read, and the request below carries a plain number,
    // not the text.
    port->setText("+" + QString::number(free));
    QVERIFY(apply->isEnabled());
    apply->click();
    QTRY_COMPARE(s.r.requests("mcp.configure").size(), 1);
    QCOMPARE(compact(s.lastParams("mcp.configure")), QStringLiteral(R"({"port":%1})").arg(free));
    QTRY_VERIFY(labels(view.get()).contains(QStringLiteral("http://127.0.0.1:%1/mcp").arg(free)));
    // Retry is clicked only once the sheet is free again, so that the click leads to a second
    // request.
    QTRY_VERIFY(!view->connections()->busy());
    // Now that a port is configured, the same button that did nothing above sends mcp.configure
    // again.
    named<QPushButton>(view.get(), "Retry")->click();
    QTRY_COMPARE(s.r.requests("mcp.configure").size(), 2);
    // A reopened sheet starts from the configured port.
    view = s.open();
    QCOMPARE(named<QLineEdit>(view.get(), "Port")->text(), QString::number(free));
}

void TestConnectionsStandIn::accessEditorSaves()
{
    Sheet s;
    // Written through the core because the create form could not produce zz.unknown. The editor
    // has to carry that right through a save without offering a box for it.
    const QJsonObject p{{"name", "Editor"},
                        {"holletIds", QJsonArray{s.ws}},
                        {"write", true},
                        {"original", false},
                        {"rights", QJsonArray{"zz.unknown", "inbox.read"}},
                        {"reviewContent", true},
                        {"reviewSources", true},
                        {"process", false},
                        {"reviewProcessing", true},
                        {"branchRoots", QJsonObject{}}};
    const QString id = s.r.call<GrantCreated>("grant.create", p)->id;
    s.refresh();
    auto view = s.open();
    named<QPushButton>(view.get(), "Edit access: Editor")->click();
    // The editor doesn't have to exist right after the click, so its pointer is taken only when
    // the wait has ended.
    QTRY_VERIFY(view->accessEditor());
    EditConnectionAccess *editor = view->accessEditor();
    named<QToolButton>(editor, "Selected branches")->click();
    QPushButton *save = named<QPushButton>(editor, "Save access");
    // Changing from the entire workspace to selected branches starts with no selection, and saving
    // that would leave the connection without access, so the button is off.
    QVERIFY(!save->isEnabled());
    tick(editor->findChild<ConnectionAccessPicker *>(), "Other");
    tick(editor->findChild<ConnectionAccessPicker *>(), "Branch");
    // The box is disabled without originals and would ignore a click. Enabling it by force gets
    // process ticked, which shows that the request still sends false.
    named<QCheckBox>(editor, "Allow document processing")->setEnabled(true);
    named<QCheckBox>(editor, "Allow document processing")->click(); // without originals
    s.r.fail("grant.update", "The core said no.");
    save->click();
    // The failure appears inside the editor, which stays open with the save button usable, so the
    // user can try again without repeating the edits.
    QTRY_VERIFY(labels(editor).contains("The core said no."));
    QVERIFY(save->isEnabled());
    QCOMPARE(editor->access().selectedRoots.size(), 2); // edits kept
    s.r.stopFailing();
    // Turns null when the editor is deleted, which is the sign of a successful save. It is set
    // before the click, and editor must not be used after it.
    QPointer<EditConnectionAccess> guard(editor);
    save->click();
    QTRY_VERIFY(!guard);
    QStringList roots{s.ids["Branch"], s.ids["Other"]};
    // Page ids are made by the core, so their order isn't known beforehand, and the request lists
    // them sorted.
    roots.sort();
    QCOMPARE(compact(s.lastParams("grant.update")),
             QStringLiteral(
                 R"({"holletId":"%1","id":"%2","original":false,"process":false,)"
                 R"("reviewContent":true,"reviewProcessing":true,"reviewSources":true,)"
                 R"("rights":["inbox.read","zz.unknown"],"rootIds":["%3","%4"],"write":true})")
                 .arg(s.ws, id, roots[0], roots[1]));
    // Nothing is refreshed here, so the save itself must have brought the new scopes into the
    // snapshot before the editor went away.
    QCOMPARE(s.grant("Editor")->scopes.first().root_ids->size(), 2);
}

// Closes the sheet while a reply is held back, once for a success and once for a failure. The late
// reply must not touch the deleted view, and its result must still reach the model.
void TestConnectionsStandIn::repliesAfterTheSheetClosed()
{
    Sheet s;
    auto view = s.open();
    s.r.hold("grant.create");
    named<QPushButton>(view.get(), "Create connection")->click();
    // The request has to be on its way before the view goes. Otherwise the test would only show
    // that closing stops a request from being sent.
    QVERIFY(s.r.waitForRequests("grant.create", 1));
    view.reset();
    s.r.release();
    // My agent is the default name in the form. The grant shows up in the snapshot although the
    // sheet that asked for it no longer exists.
    QTRY_VERIFY(s.grant("My agent"));

    view = s.open();
    // The failure is set up first and the reply held afterwards, so the error arrives only after
    // the sheet is gone.
    s.r.fail("mcp.configure", "Port trouble.");
    named<QLineEdit>(view.get(), "Port")->setText("4567");
    s.r.hold("mcp.configure");
    named<QPushButton>(view.get(), "Apply port")->click();
    QVERIFY(s.r.waitForRequests("mcp.configure", 1));
    view.reset();
    s.r.release();
    // With no sheet left to show it, the message ends in the model's error.
    QTRY_COMPARE(s.r.m().error().value_or(QString()), QStringLiteral("Port trouble."));
}

// Goes from the controls of the sheet to real clients: reading inside and outside the branch, an
// edit that becomes a proposal, the stdio launcher, revocation, and a stopped core. Each part
// relies on the connection made in the first.
void TestConnectionsStandIn::agentsReachTheBranchOnly()
{
    if (QStandardPaths::findExecutable("curl").isEmpty())
        QSKIP("curl isn’t installed");
    Sheet s;
    auto view = s.open();
    const quint16 port = freePort();
    named<QLineEdit>(view.get(), "Port")->setText(QString::number(port));
    named<QPushButton>(view.get(), "Apply port")->click();
    QTRY_VERIFY(labels(view.get()).contains(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)));
    named<QToolButton>(view.get(), "Selected branches")->click();
    tick(view->findChild<ConnectionAccessPicker *>(), "Branch");
    // Gives write access and leaves content review at its default of on, so an edit later on has
    // to end as a proposal.
    named<QCheckBox>(view.get(), "Allow edits to authored pages")->click();
    // The port shows from the first snapshot after it; the sheet takes requests again once the
    // refresh the port asked for has ended.
    QPushButton *create = named<QPushButton>(view.get(), "Create connection");
    QTRY_VERIFY(create->isEnabled());
    create->click();
    // The stand-in core makes the grant; on a machine busy with the rest of the suite that
    // took longer than QTRY's five seconds once.
    QTRY_VERIFY_WITH_TIMEOUT(view->connections()->created().has_value(), 30000);
    named<QPushButton>(view.get(), "Copy token")->click();
    const QString token = QGuiApplication::clipboard()->text();

    // Sends the message through standard input and returns the HTTP status with the decoded reply.
    // The -w option adds a line break and the status after the body, so the last line is the
    // status and the first is the JSON, which must fit on one line.
    const auto curl = [&](const QJsonObject &message) {
        QProcess p;
        p.start("curl",
                {"-s", "-w", "\n%{http_code}", "-X", "POST", "-H", "Authorization: Bearer " + token,
                 "-H", "Content-Type: application/json", "--data-binary", "@-",
                 QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)});
        p.write(QJsonDocument(message).toJson(QJsonDocument::Compact));
        // curl reads its input to the end before it sends, so the channel has to be closed or the
        // request would never go out.
        p.closeWriteChannel();
        p.waitForFinished(10000);
        const QList<QByteArray> parts = p.readAllStandardOutput().split('\n');
        return std::pair{parts.last().toInt(), QJsonDocument::fromJson(parts.first()).object()};
    };
    const auto call = [&](const QString &tool, const QJsonObject &args) {
        return curl({{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params", QJsonObject{{"name", tool}, {"arguments", args}}}});
    };
    auto [status, reply] = call("read_page", {{"workspace_id", s.ws}, {"page_id", s.ids["Child"]}});
    QCOMPARE(status, 200);
    // The tool's answer is JSON inside a text field of the JSON reply, so it is parsed a second
    // time.
    const QJsonObject read =
        QJsonDocument::fromJson(dig(reply, {"result", "content", "0", "text"}).toString().toUtf8())
            .object();
    QCOMPARE(read.value("body").toString(), QStringLiteral("inside"));
    // Other lies beside Branch and was not ticked. The refusal comes as a tool result marked
    // isError with a readable text, not as a failed call.
    std::tie(status, reply) =
        call("read_page", {{"workspace_id", s.ws}, {"page_id", s.ids["Other"]}});
    QCOMPARE(dig(reply, {"result", "isError"}).toBool(), true);
    QCOMPARE(dig(reply, {"result", "content", "0", "text"}).toString(),
             QStringLiteral("This connection has no access to that page."));
    // Passes on the revision from the earlier read, so the edit refers to the state of the page
    // that the agent saw.
    std::tie(status, reply) = call("edit_page", {{"workspace_id", s.ws},
                                                 {"page_id", s.ids["Child"]},
                                                 {"revision", read.value("revision")},
                                                 {"body", "agent text"}});
    QVERIFY2(!dig(reply, {"result", "isError"}).toBool(),
             qPrintable(dig(reply, {"result", "content", "0", "text"}).toString()));
    // A pending proposal by the connection in the inbox list; the page as it was.
    const QJsonObject listing{
        {"holletId", s.ws}, {"state", "pending"}, {"kind", "all"}, {"offset", 0}};
    // Asks the core directly and not through a view. Exactly one entry means that the two reads
    // left nothing in the inbox.
    const auto inbox = awaitTask(s.r.m().core()->request("review.list", listing)).value;
    QVERIFY(inbox);
    QCOMPARE(inbox->toArray().size(), 1);
    QCOMPARE(dig(*inbox, {"0", "actor_name"}).toString(), QStringLiteral("My agent"));
    QCOMPARE(dig(*inbox, {"0", "target_id"}).toString(), s.ids["Child"]);
    s.refresh();
    // Read from the core after the edit was accepted: the proposal waits, and the page keeps its
    // old text.
    QCOMPARE(s.r.call<Document>("page.read", {{"holletId", s.ws}, {"id", s.ids["Child"]}})->body,
             QStringLiteral("inside"));

    // The launcher of the copied configuration, fed JSON-RPC lines.
    named<QPushButton>(view.get(), "Copy stdio configuration")->click();
    // Takes command and environment from the copied text itself, so the test runs what a user
    // would paste into an agent's settings.
    const QJsonObject server =
        dig(QJsonDocument::fromJson(QGuiApplication::clipboard()->text().toUtf8()).object(),
            {"mcpServers", "corvel"})
            .toObject();
    // Starts a new launcher for each message and returns its one reply. Closing the input tells it
    // that no more lines will come, so it can end.
    const auto launch = [&](const QByteArray &input) {
        QProcess p;
        // Starts empty, so the launcher gets only the copied variables and a plain PATH. Anything
        // it needed from the test's own environment would be missing and make the calls fail.
        QProcessEnvironment env;
        const QJsonObject vars = server["env"].toObject();
        for (auto it = vars.begin(); it != vars.end(); ++it)
            env.insert(it.key(), it.value().toString());
        env.insert("PATH", "/usr/bin:/bin");
        p.setProcessEnvironment(env);
        p.start(server["command"].toString(), {});
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(10000);
        return QJsonDocument::fromJson(p.readAllStandardOutput().trimmed()).object();
    };
    // The line break at the end completes the message, since over stdio each JSON-RPC message is
    // one line.
    const QByteArray readLine =
        QJsonDocument(
            QJsonObject{
                {"jsonrpc", "2.0"},
                {"id", 9},
                {"method", "tools/call"},
                {"params", QJsonObject{{"name", "read_page"},
                                       {"arguments", QJsonObject{{"workspace_id", s.ws},
                                                                 {"page_id", s.ids["Child"]}}}}}})
            .toJson(QJsonDocument::Compact) +
        "\n";
    // The reply repeats the id of the request. HTTP calls used 1, so 9 also shows that this answer
    // belongs to the launcher's message.
    QCOMPARE(dig(launch(readLine), {"id"}).toInt(), 9);
    QVERIFY(
        dig(launch(readLine), {"result", "content", "0", "text"}).toString().contains("inside"));

    named<QPushButton>(view.get(), "Revoke: My agent")->click();
    // Waits for the revocation to appear in the snapshot before the next call, so the token is
    // known to be withdrawn by then.
    QTRY_COMPARE(s.grant("My agent")->revoked, 1);
    // Even a ping, which touches no page, is refused: the token fails before the method matters.
    QCOMPARE(curl({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}}).first, 401);

    // With the core stopped, the launcher says so.
    view.reset();
    // The view goes first because it points to the model, and destroying the model is what stops
    // the core.
    s.r.model.reset();
    // The launcher reaches the core through this socket. Waiting until the file is gone keeps the
    // last call from meeting a core that is still shutting down.
    QTRY_VERIFY(!QFile::exists(s.r.bundle.dataFile("core/agent.sock")));
    // The launcher still answers in JSON-RPC, with an error object and not with silence, so an
    // agent can pass the advice on to its user.
    QCOMPARE(dig(launch(readLine), {"error", "message"}).toString(),
             QStringLiteral("Corvel isn’t running. Open Corvel, then try again."));
}

// Supplies the application object that widgets and clipboard need. The generated code included
// below gives the slots of the class above to the test runner.
QTEST_MAIN(TestConnectionsStandIn)
#include "tst_connectionsstandin.moc"
