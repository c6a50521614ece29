// Pictures of the audit log over the stand-in core, for looking at by eye:
//   auditshots <folder>   (run on a real display, for example under Xvfb)
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "connections/audit.h"
#include "connections/auditworkspace.h"
#include "recordedcore.h"
#include "screenpicture.h"

#include <QApplication>
#include <QLocalSocket>
#include <QScreen>
#include <QTableView>
#include <QTest>

namespace {

// Puts the view at the screen's top left, in front and active, before the picture is taken, so
// that other windows are less likely to cover it.
void grab(QWidget &view, const QString &file)
{
    view.move(0, 0);
    view.show();
    view.raise();
    view.activateWindow();
    takePicture(file, &view);
}

// Makes one tool call as an agent would: a JSON-RPC request in a hand-written HTTP POST over the
// local socket. The reply is read but dropped, and a failed connection returns silently, so a call
// that went wrong shows up only in the pictures.
void agentCall(const QString &socket, const QString &token, const QString &tool,
               const QJsonObject &args)
{
    QLocalSocket s;
    s.connectToServer(socket);
    if (!s.waitForConnected(5000))
        return;
    const QByteArray body =
        QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", tool}, {"arguments", args}}}})
            .toJson(QJsonDocument::Compact);
    // Content-Length must count bytes, not characters; body is already UTF-8 here, so its size is
    // the right number.
    s.write("POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token.toUtf8() +
            "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // "Connection: close" asks the server to hang up after replying, which ends this loop. The 5
    // seconds limit each silent wait, not the whole reply.
    while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(5000))
        s.readAll();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    Recorded r(Recorded::standIn());
    r.start(false);
    const QStringList titles{"Field notes", "Garden plan", "Reading list", "Herons at dawn"};
    auto ids = r.seed(titles);
    const QString ws = *r.m().holletID();
    const auto grant = r.call<GrantCreated>("grant.create", {{"name", "Research agent"},
                                                             {"holletIds", QJsonArray{ws}},
                                                             {"write", true},
                                                             {"original", false},
                                                             {"rights", QJsonArray()},
                                                             {"reviewContent", true},
                                                             {"reviewSources", true},
                                                             {"process", false},
                                                             {"reviewProcessing", true},
                                                             {"branchRoots", QJsonObject()}});
    const QString socket = r.bundle.dataFile("core/agent.sock");
    // The first agentCall needs the socket file to exist. A timeout is not reported.
    QTest::qWaitFor([&] { return QFile::exists(socket); }, 5000);
    int n = 0;
    // n runs 0, 2, ... 106, which makes 54 rounds of one update by the user and one read by the
    // agent, 108 actions in all. With four titles, n % 4 alternates between 0 and 2, so the rounds
    // switch between "Field notes" and "Reading list".
    while (n < 108) {
        const QString page = ids[titles.at(n % titles.size())];
        const qint64 revision =
            r.call<Document>("page.read", {{"holletId", ws}, {"id", page}})->revision;
        r.call<Document>("page.update",
                         {{"holletId", ws},
                          {"id", page},
                          {"expectedRevision", revision},
                          {"body", QStringLiteral("Draft %1 of the page.\n").arg(n)}});
        agentCall(socket, grant->token, "read_page", {{"workspace_id", ws}, {"page_id", page}});
        n += 2;
    }
    // The loop leaves "Garden plan" alone, so 99 is far from its revision; this stale edit
    // supplies the refused row selected below.
    agentCall(socket, grant->token, "edit_page",
              {{"workspace_id", ws},
               {"page_id", ids["Garden plan"]},
               {"revision", 99},
               {"body", "stale"}});
    // Read afresh because the loop has updated this page many times; this edit, unlike the one
    // above, names the current revision.
    const qint64 revision =
        r.call<Document>("page.read", {{"holletId", ws}, {"id", ids["Reading list"]}})->revision;
    agentCall(socket, grant->token, "edit_page",
              {{"workspace_id", ws},
               {"page_id", ids["Reading list"]},
               {"revision", revision},
               {"body", "A shorter reading list.\n"}});
    r.call<Document>("page.update", {{"holletId", ws},
                                     {"id", ids["Herons at dawn"]},
                                     {"expectedRevision", r.revision(ids["Herons at dawn"])},
                                     {"title", "Herons at first light"}});
    // Pause only after the last agentCall, since those calls use this grant's token.
    r.call<ResultOK>("grant.pause", {{"id", grant->id}, {"paused", true}});
    awaitTask(r.m().refresh());

    AuditWorkspace view(&r.m());
    view.resize(1300, 800);
    view.show();
    // The threshold sits below the 108 actions of the loop. After 10 seconds the run goes on with
    // whatever has loaded.
    QTest::qWaitFor([&] { return view.log()->events().size() >= 100; }, 10000);
    // There is no break, so with several refused rows the last one stays selected.
    for (const AuditRow &row : view.rows())
        if (row.outcome == QLatin1String("refused"))
            view.setSelection(row.id);
    grab(view, folder + "/audit-log.png");

    view.resize(620, 800);
    grab(view, folder + "/audit-narrow.png");

    view.resize(1300, 800);
    // Opens the first row that carries a revision; rows without one are passed over.
    for (const AuditRow &row : view.rows()) {
        if (row.revisionID) {
            view.setRevisionID(row.revisionID);
            break;
        }
    }
    // savedVersion() can be null, and its revision can still be unset, so both are checked before
    // the grab.
    QTest::qWaitFor([&] { return view.savedVersion() && view.savedVersion()->revision(); }, 5000);
    grab(view, folder + "/audit-saved.png");
    return 0;
}
