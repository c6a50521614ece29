// The three-way review through the whole inbox pane over the stand-in core: an agent's edit made
// on an older revision of a page is decided range by range, one range placed with the sheet, and
// the page ends as the reviewer chose; an agent's edit of the page as it was, after the owner
// changed it, opens three ways too. With HOLLET_TEST_PICTURES=<folder> the pane on the
// conflicting range and the sheet are saved there.

#include "holletmodeltestaccess.h"
#include "recordedcore.h"
#include "review/inbox.h"
#include "review/inboxworkspace.h"
#include "review/placementpicker.h"
#include "review/threewayreviewview.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTest>
#include <QToolButton>

namespace {

// Page bodies are compared as one string, so a line's position in the list is its line number on
// the page, counted from 1.
QString lines(const QStringList &list)
{
    return list.join('\n');
}

const QString firstSave =
    lines({"Goals", "Ship the beta", "Scope", "Budget: 10", "Risks", "Old plan", "Timeline: May"});
const QString secondSave =
    lines({"Goals", "Ship the beta", "Scope", "Budget: 12", "Risks", "Timeline: May"});
const QString submitted = lines({"Goals", "Ship the beta in June", "Scope", "Budget: 15", "Risks",
                                 "New plan", "Timeline: May"});
// secondSave with the first and third edits taken and the second refused: June comes in, "Budget:
// 12" stays, and "New plan" lands between "Risks" and "Timeline: May".
const QString reviewed = lines({"Goals", "Ship the beta in June", "Scope", "Budget: 12", "Risks",
                                "New plan", "Timeline: May"});

// One core, folder, page and pane for one test. Members are destroyed in reverse order, so the
// pane goes before the recorded core whose model it points to.
struct Road
{
    Recorded r{Recorded::standIn()};
    QString ws;
    QString page;
    std::unique_ptr<InboxWorkspace> pane;

    Road()
    {
        // QSaveFile does not create missing folders, so the folder comes first. The settings only
        // appear under their real name at commit(), which has to happen before the core is
        // started.
        QDir().mkpath(r.bundle.dataFile("core"));
        QSaveFile settings(r.bundle.dataFile("core/standin-test.json"));
        if (!settings.open(QIODevice::WriteOnly))
            qFatal("cannot write the test settings");
        settings.write(QJsonDocument(QJsonObject{{"testMethods", true}}).toJson());
        settings.commit();
        r.start(false);
        const QString folder = r.bundle.dir.filePath("Notes");
        QDir().mkpath(folder);
        ws = r.call<Created>("hollet.open", {{"path", folder}})->id;
        page = r.call<Created>(
                    "page.create",
                    {{"holletId", ws}, {"parentId", QJsonValue()}, {"title", "Plan"}, {"body", ""}})
                   ->id;
    }

    // Saves the page's text and answers the revision it was saved as.
    qint64 save(const QString &body)
    {
        // Asks for the current revision just before the update, so that expectedRevision matches
        // and callers can save repeatedly without tracking revisions.
        const qint64 revision =
            read("page.read", {{"holletId", ws}, {"id", page}}).value("revision").toInteger();
        return r
            .call<QJsonValue>(
                "page.update",
                {{"holletId", ws}, {"id", page}, {"body", body}, {"expectedRevision", revision}})
            ->toObject()
            .value("revision")
            .toInteger();
    }

    QJsonObject read(const QString &method, const QJsonObject &params)
    {
        return r.call<QJsonValue>(method, params)->toObject();
    }

    // Keeps the event loop turning while it polls, since the pane's work goes on in this thread.
    // The condition runs many times and once more after the loop, so it must have no side effects;
    // one that comes true in the last pass still counts.
    template <class F> bool until(F done, int ms = 15000) const
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Takes the first visible match and skips hidden widgets, so the pane has to be shown before
    // anything can be found. Answers null when nothing matches.
    template <class T> T *find(const std::function<bool(T *)> &match) const
    {
        for (T *w : pane->findChildren<T *>())
            if (w->isVisible() && match(w))
                return w;
        return nullptr;
    }
    QPushButton *button(const QString &text) const
    {
        return find<QPushButton>([&](QPushButton *b) { return b->text() == text; });
    }
    // Only labels are searched, so the "Change location…" button is not mistaken for the position.
    // Without such a label the text is empty, and a wait on it simply goes on.
    QString position() const
    {
        auto *label = find<QLabel>([](QLabel *l) { return l->text().startsWith("Change "); });
        return label ? label->text() : QString();
    }
    bool notice(const QString &text) const
    {
        return find<QLabel>([&](QLabel *l) { return l->text() == text; }) != nullptr;
    }
    int marks() const { return int(r.requests("review.markEdit").size()); }
    // Needs at least one recorded mark, which is why the tests wait on marks() before reading it.
    QJsonObject lastMark() const { return r.requests("review.markEdit").last().params; }

    void picture(QWidget *widget, const QString &name) const
    {
        const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        drainEvents(); // laid out as on screen
        widget->grab().save(QDir(folder).filePath(name + ".png"));
    }
};

} // namespace

// Each slot builds its own Road, so marks, revisions and page history start afresh and the order
// of the tests does not matter.
class TestThreeWayRoad : public QObject
{
    Q_OBJECT

private slots:
    void reviewRangeByRange()
    {
        Road f;
        // The first save's revision is kept as the base. The second save moves the page past it,
        // so the proposal below starts from a text the page no longer has.
        const qint64 base = f.save(firstSave);
        f.save(secondSave);
        const QString id = f.r.call<Created>("standin.proposeEdit", {{"holletId", f.ws},
                                                                     {"pageId", f.page},
                                                                     {"baseRevision", base},
                                                                     {"body", submitted},
                                                                     {"actorName", "Agent Ada"}})
                               ->id;
        awaitTask(f.r.m().refresh());
        f.pane = std::make_unique<InboxWorkspace>(&f.r.m());
        f.pane->resize(1200, 900);
        f.pane->show();
        // The inbox has to finish loading its list before the proposal is selected.
        QVERIFY(f.until([&] { return f.pane->inbox()->loadedFilter().has_value(); }));
        f.r.m().setInboxProposalID(id);
        QVERIFY(f.until([&] { return f.position() == u"Change 1 of 3"; }));
        auto *view = f.find<ThreeWayReviewView>([](auto *) { return true; });
        QVERIFY(view);

        // A clean range.
        f.button("Accept edit")->click();
        // A recorded request does not yet mean the inbox is done with it, so the wait also covers
        // deciding() before the next step.
        QVERIFY(f.until([&] { return f.marks() == 1 && !f.pane->inbox()->deciding(); }));
        // The index counts from 0 while the label counts from 1: "Change 1 of 3" is index 0. No
        // placement goes with it, as nobody had to choose one.
        QCOMPARE(f.lastMark().value("index"), 0);
        QCOMPARE(f.lastMark().value("choice"), true);
        QVERIFY(!f.lastMark().contains("placement"));
        QVERIFY(f.lastMark().contains("stateKey"));

        // The conflict over "Budget: 12".
        QVERIFY(f.until([&] { return f.position() == u"Change 2 of 3"; }));
        QVERIFY(f.notice("This passage changed after the agent submitted its proposal."));
        f.picture(f.pane.get(), "three-way-conflict");
        // Refusing a range is sent as a mark as well, with choice false, so the count rises to 2.
        f.button("Keep current")->click();
        QVERIFY(f.until([&] { return f.marks() == 2 && !f.pane->inbox()->deciding(); }));
        QCOMPARE(f.lastMark().value("choice"), false);
        QVERIFY(!f.lastMark().contains("placement"));

        // The range the core could not place: chosen in the sheet, before line 6.
        QVERIFY(f.until([&] { return f.position() == u"Change 3 of 3"; }));
        QVERIFY(f.notice("Choose where this edit belongs on the current page."));
        // This edit replaces "Old plan", which the current page lacks. Accepting stays disabled
        // until a location is chosen.
        QVERIFY(!f.button("Accept edit")->isEnabled());
        f.button("Choose location…")->click();
        PlacementPicker *picker = view->picker();
        QVERIFY(picker && picker->isVisible());
        picker->setInsertMode(true);
        QLineEdit *first = nullptr;
        for (auto *edit : picker->findChildren<QLineEdit *>())
            if (edit->placeholderText() == u"Line number")
                first = edit;
        // Selecting first makes the typed 6 replace whatever number the field holds instead of
        // joining it.
        first->selectAll();
        QTest::keyClicks(first, "6");
        f.picture(picker, "three-way-picker");
        for (auto *b : picker->findChildren<QPushButton *>())
            if (b->text() == u"Accept at this location")
                b->click();
        QVERIFY(f.until([&] { return f.marks() == 3 && !f.pane->inbox()->deciding(); }));
        QCOMPARE(f.lastMark().value("index"), 2);
        QCOMPARE(f.lastMark().value("choice"), true);
        QCOMPARE(f.lastMark().value("placement").toObject(),
                 (QJsonObject{{"start", 5}, {"end", 5}}));
        QVERIFY(f.until([&] { return !view->picking(); }));
        // With a location set, the button that read "Choose location…" now offers to change it.
        QVERIFY(f.until([&] { return f.button("Change location…") != nullptr; }));

        QPushButton *finish = f.button("Finish review");
        QVERIFY(finish && finish->isEnabled());
        finish->click();
        // The detail goes away once the review is finished. That alone does not prove success, so
        // the error is checked separately afterwards.
        QVERIFY(f.until([&] { return !f.pane->inbox()->detail() && !f.pane->inbox()->deciding(); }));
        QVERIFY(!f.pane->inbox()->error());

        // Read back from the core, not from the pane, to check what was really stored.
        const QJsonObject page = f.read("page.read", {{"holletId", f.ws}, {"id", f.page}});
        QCOMPARE(page.value("body").toString(), reviewed);
        const QJsonArray history =
            f.r.call<QJsonValue>("page.history",
                                 {{"holletId", f.ws}, {"id", f.page}, {"offset", 0}})
                ->toArray();
        // The newest history entry comes first. Two of three: ranges 1 and 3 were accepted, range
        // 2 was kept as it was.
        QCOMPARE(history.first().toObject().value("reason").toString(),
                 QStringLiteral("Accepted 2 of 3 edits from Agent Ada"));
        const QJsonObject decided =
            f.read("review.read", {{"holletId", f.ws}, {"id", id}, {"threeWay", true}});
        QCOMPARE(decided.value("state").toString(), QStringLiteral("applied"));
        // One refused range is enough to make the decision partial, though the proposal's state is
        // still applied.
        QCOMPARE(decided.value("decision_kind").toString(), QStringLiteral("partial"));
    }

    // An agent proposes on the page as it is; the owner then adds a sentence elsewhere. The inbox
    // opens the proposal three ways with the agent's one edit, and finishing the review keeps the
    // owner's sentence.
    void ownerEditAfterProposal()
    {
        Road f;
        const QString read = lines({"Goals", "Ship the beta", "Scope", "Budget: 10", "Risks",
                                    "Hiring is slow", "Timeline: May"});
        const QString proposed = lines({"Goals", "Ship the beta in June", "Scope", "Budget: 10",
                                        "Risks", "Hiring is slow", "Timeline: May"});
        const QString owners = lines({"Goals", "Ship the beta", "Scope", "Budget: 10", "Risks",
                                      "Hiring is slow. We add a contractor.", "Timeline: May"});
        f.save(read);
        // No baseRevision is given here. The proposal is made between the two saves, so it is
        // written against the first text, and the owner's save then makes it older than the page.
        const QString id = f.r.call<Created>("standin.proposeEdit", {{"holletId", f.ws},
                                                                     {"pageId", f.page},
                                                                     {"body", proposed},
                                                                     {"actorName", "Agent One"}})
                               ->id;
        f.save(owners);
        awaitTask(f.r.m().refresh());
        f.pane = std::make_unique<InboxWorkspace>(&f.r.m());
        f.pane->resize(1200, 900);
        f.pane->show();
        QVERIFY(f.until([&] { return f.pane->inbox()->loadedFilter().has_value(); }));
        f.r.m().setInboxProposalID(id);
        QVERIFY(f.until([&] { return f.position() == u"Change 1 of 1"; }));
        QVERIFY(f.find<ThreeWayReviewView>([](auto *) { return true; }));
        QVERIFY(!f.notice("This passage changed after the agent submitted its proposal."));
        f.picture(f.pane.get(), "three-way-after-owner-edit");

        f.button("Accept edit")->click();
        QVERIFY(f.until([&] { return f.marks() == 1 && !f.pane->inbox()->deciding(); }));
        QPushButton *finish = f.button("Finish review");
        QVERIFY(finish);
        QVERIFY(f.until([&] { return finish->isEnabled(); }));
        finish->click();
        QVERIFY(f.until([&] { return !f.pane->inbox()->detail() && !f.pane->inbox()->deciding(); }));
        QVERIFY(!f.pane->inbox()->error());

        QCOMPARE(f.read("page.read", {{"holletId", f.ws}, {"id", f.page}}).value("body").toString(),
                 lines({"Goals", "Ship the beta in June", "Scope", "Budget: 10", "Risks",
                        "Hiring is slow. We add a contractor.", "Timeline: May"}));
        const QJsonArray history =
            f.r.call<QJsonValue>("page.history",
                                 {{"holletId", f.ws}, {"id", f.page}, {"offset", 0}})
                ->toArray();
        QCOMPARE(history.first().toObject().value("reason").toString(),
                 QStringLiteral("Accepted 1 of 1 edits from Agent One"));
    }
};

QTEST_MAIN(TestThreeWayRoad)
#include "tst_threewayroad.moc"
