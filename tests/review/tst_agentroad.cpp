// A connected agent's proposals in the real inbox: the agent calls its tools over the core's agent
// socket, as the launcher does, and makes a new page ("create") and a scanned document's text
// ("document_text"); both open in the inbox pane, and accepting them makes the page and
// finishes the document's processing row. With HOLLET_TEST_PICTURES=<folder> the pane's pictures
// are saved there.

#include "processing/processingcomparison.h"
#include "processing/processingreview.h"
#include "processingstandin.h"
#include "review/decisionbar.h"
#include "review/inbox.h"
#include "review/inboxlist.h"
#include "review/inboxworkspace.h"
#include "review/proposaldetail.h"
#include "testpdf.h"

#include <QLabel>
#include <QLocalSocket>
#include <QPushButton>
#include <QTest>

namespace {

// Grabs the widget into a PNG named after the step, creating the folder when needed. Without the
// environment variable it returns at once, so ordinary runs write nothing.
void picture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// One tool call over the agent socket, answered as the tool's JSON text (empty when the call
// failed or was refused).
QJsonDocument agentCall(const QString &socketPath, const QString &token, const QString &tool,
                      const QJsonObject &arguments)
{
    // Each call has its own socket: the request asks for "Connection: close", so the server's
    // disconnecting marks the end of the reply.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return QJsonDocument();
    // Serialised before the headers are written, because Content-Length needs the body's size in
    // bytes.
    const QByteArray body =
        QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}})
            .toJson(QJsonDocument::Compact);
    socket.write("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                 "Connection: close\r\nAuthorization: Bearer " +
                 token.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    QByteArray reply;
    // Ends when the server disconnects or when nothing arrives for 15 seconds.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(15000))
        reply += socket.readAll();
    // Picks up bytes that came in together with the disconnection, which the loop leaves unread.
    reply += socket.readAll();
    // The body starts four bytes after the header end is found. It is parsed as it stands, so the
    // reply must not be chunked. An empty reply gives an empty object here, and so an empty
    // document to the caller.
    const QJsonObject result = QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4))
                                   .object()
                                   .value("result")
                                   .toObject();
    if (result.value("isError").toBool())
        qWarning("%s refused: %s", qPrintable(tool),
                 qPrintable(result["content"][0]["text"].toString()));
    // The tool's answer is JSON carried as a string inside the reply's JSON, hence the second
    // parse.
    return result.value("isError").toBool()
               ? QJsonDocument()
               : QJsonDocument::fromJson(result["content"][0]["text"].toString().toUtf8());
}

struct AgentRoad : ProcessingStandIn
{
    QString token;
    QString socketPath;
    std::unique_ptr<InboxWorkspace> pane;

    // The factory is set on the ProposalDetail class and not on one pane, so it has to be in place
    // before the inbox makes its first detail.
    AgentRoad() : ProcessingStandIn(false)
    {
        // The inbox shows "document_text" proposals through the processing panel, as the window
        // installs it.
        ProposalDetail::setDocumentTextFactory(
            [](HolletModel *model, const ReviewItem &item, ProposalDetail::AcceptableReport report) {
                auto *panel = new ProcessingReview(model, item);
                // Connected first and reported once by hand afterwards: a result already shown
                // when the constructor returns has no later signal to announce it. With the panel
                // as context, the connection ends with the panel.
                QObject::connect(panel, &ProcessingReview::resultShownChanged, panel, report);
                report(panel->resultShown());
                return panel;
            });
        // Only the path is worked out here; the test waits for the file to appear before calling a
        // tool.
        socketPath = bundle.dataFile("core") + QStringLiteral("/agent.sock");
    }

    // Runs the event loop in slices of up to 10 ms until done() holds or the time is up. done() is
    // asked once more at the end, so a condition met in the last slice still counts. The predicate
    // runs many times and must bear repetition.
    template <class F> bool until(F done, int ms = 20000) const
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // The arguments are a copy, so adding the workspace id leaves the caller's object alone; an id
    // already in it would be replaced.
    QJsonDocument tool(const QString &name, QJsonObject arguments) const
    {
        arguments.insert("workspace_id", ws);
        return agentCall(socketPath, token, name, arguments);
    }
    // Finds a widget by type and accessible name, passing over those hidden within the pane, so a
    // leftover hidden button of the same name is not clicked. Gives null when none matches, which
    // lets until() wait for one to appear.
    template <class T> T *find(const QString &name) const
    {
        for (T *w : pane->findChildren<T *>()) {
            if (w->accessibleName() == name && w->isVisibleTo(pane.get()))
                return w;
        }
        return nullptr;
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
    QStringList rows() const
    {
        QStringList out;
        for (const InboxRow &row : pane->listModel()->rows())
            out.append(row.text());
        return out;
    }
    // Asks for rows in state "all", so that a finished row is still found after accepting. A
    // failed call is treated as an empty list and ends in nullopt.
    std::optional<QJsonObject> processingRow(const QString &id)
    {
        const auto list = call<QJsonValue>("processing.list", {{"holletId", ws}, {"state", "all"}});
        for (const QJsonValue &row : list ? list->toObject().value("items").toArray() : QJsonArray()) {
            if (row["id"].toString() == id)
                return row.toObject();
        }
        return std::nullopt;
    }
};

} // namespace

// One walk in a fixed order, since each stage uses ids from the one before: the scan's node id
// leads to the agent's job, the job to a proposal, and the proposal ids select the inbox rows.
// Results are read back through the core's calls as well as from the pane.
class TestAgentRoad : public QObject
{
    Q_OBJECT

private slots:
    void agentProposalsOpenAndApplyInTheInbox();
};

void TestAgentRoad::agentProposalsOpenAndApplyInTheInbox()
{
    AgentRoad f;
    QVERIFY(f.openWith([](const QString &folder) {
        QFile pdf(folder + QStringLiteral("/scan.pdf"));
        return pdf.open(QIODevice::WriteOnly) && pdf.write(TestPdf::pages({"Scanned"})) > 0;
    }));
    const auto projects = f.call<Created>(
        "page.create", {{"holletId", f.ws}, {"parentId", QJsonValue()}, {"title", "Projects"}});
    QVERIFY(projects);
    // The page and the scan were added outside the model, so it has to reload before its nodes are
    // searched.
    awaitTask(f.m().refresh());
    if (f.m().holletID() != f.ws)
        awaitTask(f.m().switchHollet(f.ws));
    QString scan;
    const auto hollet = f.m().hollet();
    // The imported document's id is not known beforehand; its title is the file name written
    // above.
    for (const HolletNode &node : hollet->nodes) {
        if (node.title == u"scan.pdf")
            scan = node.id;
    }
    QVERIFY(!scan.isEmpty());
    // Starting with the processor "agent" leaves a job for the agent to collect, which
    // list_processing_jobs returns below.
    QVERIFY(f.call<QJsonValue>("processing.start", {{"holletId", f.ws},
                                                   {"ids", QJsonArray{scan}},
                                                   {"processor", "agent"},
                                                   {"review", false}}));
    // The grant limits the agent to this workspace. Its name comes back later as the inbox rows'
    // author and as the processing row's actor.
    const auto grant = f.call<QJsonValue>(
        "grant.create", {{"name", "Road agent"},
                         {"holletIds", QJsonArray{f.ws}},
                         {"write", true},
                         {"original", true},
                         {"rights", QJsonArray{}},
                         {"reviewContent", true},
                         {"reviewSources", true},
                         {"process", true},
                         {"reviewProcessing", true},
                         {"branchRoots", QJsonObject{}}});
    QVERIFY(grant);
    f.token = grant->toObject().value("token").toString();
    // The core makes the socket in its own time, and a call made too early would fail to connect.
    QVERIFY(f.until([&] { return QFileInfo::exists(f.socketPath); }));

    // The agent's two proposals, made through its tools.
    const QJsonObject created = f.tool("create_page", {{"title", "Meeting notes"},
                                                       {"body", "Agenda\n- Budget"},
                                                       {"parent_id", projects->id},
                                                       {"reason", "For Monday"}})
                                    .object();
    // "pending" means the page is only proposed; the check under Projects comes after Accept.
    QCOMPARE(created.value("status").toString(), QStringLiteral("pending"));
    const QJsonArray jobs = f.tool("list_processing_jobs", {}).array();
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs[0]["document_id"].toString(), scan);
    const QJsonObject submitted =
        f.tool("submit_document_text",
               {{"job_id", jobs[0]["job_id"].toString()}, {"pages", QJsonArray{"Scanned text"}}})
            .object();
    QCOMPARE(submitted.value("status").toString(), QStringLiteral("pending"));
    // Although processing was started with "review" false, the agent's text waits for a decision.
    QCOMPARE(f.processingRow(scan)->value("state").toString(), QStringLiteral("review"));

    awaitTask(f.m().refresh());
    f.pane = std::make_unique<InboxWorkspace>(&f.m());
    f.pane->resize(1300, 900);
    f.pane->show();
    InboxWorkspace &pane = *f.pane;
    // A loaded filter alone is not enough: the rows are read next, so both proposals must have
    // arrived.
    QVERIFY(f.until([&] { return pane.inbox()->loadedFilter().has_value() && pane.inbox()->items().size() == 2; }));
    const QStringList rows = f.rows();
    QVERIFY2(rows.size() == 2 && rows.join('\n').count(QStringLiteral("Road agent")) == 2,
             qPrintable(rows.join(" | ")));

    // The new page: its place and text shown, accepted, made under Projects.
    awaitTask(pane.inbox()->select(created.value("proposal_id").toString()));
    // The detail is made once the proposal's record has been read.
    ProposalDetail *detail = nullptr;
    // The predicate stores what it finds, so detail is set once the wait succeeds.
    QVERIFY(f.until([&] { return (detail = f.find<ProposalDetail>("Proposal")) != nullptr; }));
    QVERIFY2(f.until([&] { return f.texts(detail).contains("For Monday"); }),
             qPrintable(f.texts(detail).join(" | ")));
    picture(&pane, "agent-create");
    // The button is looked up anew on each pass and has to be enabled as well, because clicking a
    // disabled button does nothing.
    QVERIFY(f.until([&] { return f.find<QPushButton>("Accept") && f.find<QPushButton>("Accept")->isEnabled(); }));
    f.find<QPushButton>("Accept")->click();
    // The click only starts the decision; it is over when the detail has gone and no decision is
    // running.
    QVERIFY(f.until([&] { return !pane.inbox()->detail() && !pane.inbox()->deciding(); }));
    QString made;
    // Reloads the model on each pass until the page turns up. Title and parent must both match, so
    // a page of that name elsewhere would not count.
    QVERIFY(f.until([&] {
        awaitTask(f.m().refresh());
        const auto now = f.m().hollet();
        for (const HolletNode &node : now->nodes) {
            if (node.title == u"Meeting notes" && node.parent_id == projects->id)
                made = node.id;
        }
        return !made.isEmpty();
    }));
    const auto page = f.call<QJsonValue>("page.read", {{"holletId", f.ws}, {"id", made}});
    QCOMPARE(page->toObject().value("body").toString(), QStringLiteral("Agenda\n- Budget"));

    // The document's text: the processing panel shows the agent's result; accepting applies it
    // and the document's row is done.
    awaitTask(pane.inbox()->select(submitted.value("proposal_id").toString()));
    QVERIFY(f.until([&] { return pane.findChild<ProcessingReview *>() != nullptr; }));
    auto *panel = pane.findChild<ProcessingReview *>();
    // The panel can exist before its result has loaded, and result() is dereferenced next.
    QVERIFY(f.until([&] { return panel->resultShown(); }));
    QCOMPARE(panel->result()->actor_name, QStringLiteral("Road agent"));
    QVERIFY(f.until([&] { return f.find<QPushButton>("Accept") && f.find<QPushButton>("Accept")->isEnabled(); }));
    picture(&pane, "agent-document-text");
    f.find<QPushButton>("Accept")->click();
    QVERIFY(f.until([&] { return !pane.inbox()->detail() && !pane.inbox()->deciding(); }));
    const auto done = f.processingRow(scan);
    QCOMPARE(done->value("state").toString(), QStringLiteral("applied"));
    QCOMPARE(done->value("processor").toString(), QStringLiteral("agent"));
    QCOMPARE(done->value("actor").toString(), QStringLiteral("Road agent"));
    const auto text = f.call<QJsonValue>("page.read", {{"holletId", f.ws}, {"id", scan}});
    QCOMPARE(text->toObject().value("body").toString(), QStringLiteral("Scanned text"));
}

QTEST_MAIN(TestAgentRoad)
#include "tst_agentroad.moc"
