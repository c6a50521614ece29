// The strip of open-page tabs against the stand-in core: which tabs it shows and how, what a
// click, a double click, "Keep Open" and the close button do, and that its widgets live through
// refreshes and clicks.
#include "editor/documenttabbar.h"
#include "modeltestsupport.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

struct StandIn
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;
    std::unique_ptr<DocumentTabBar> bar;
    QString hollet;

    // A model (and its strip) over the data folder; the first call also opens a workspace.
    bool start()
    {
        bar.reset();
        model.reset();
        model = std::make_unique<HolletModel>(
            false, std::nullopt, bundle.client(), false,
            HolletModel::Services{&clock, &badge, bundle.environment()});
        if (hollet.isEmpty()) {
            const QString folder = bundle.dir.filePath("Workspace");
            QDir().mkpath(folder);
            const auto opened =
                callCore<Created>(*model, "hollet.open", QJsonObject{{"path", folder}});
            if (!opened)
                return false;
            hollet = opened->id;
        }
        if (!refresh() || model->holletID() != std::optional<QString>(hollet))
            return false;
        bar = std::make_unique<DocumentTabBar>(model.get());
        bar->resize(900, bar->sizeHint().height());
        bar->show();
        return true;
    }
    bool refresh() { return awaitTask(model->refresh()).ok(); }
    QString create(const QString &title)
    {
        const QJsonObject params{
            {"holletId", hollet}, {"parentId", QJsonValue()}, {"title", title}};
        const auto created = callCore<Created>(*model, "page.create", params);
        return created ? created->id : QString();
    }
    bool open(const QString &id)
    {
        return awaitTask(model->select(id)).ok() && model->selection() == std::optional(id);
    }
    QStringList titles() const
    {
        QStringList out;
        for (DocumentTab *tab : bar->tabs())
            out.append(tab->accessibleName());
        return out;
    }
    DocumentTab *tab(const QString &title) const
    {
        for (DocumentTab *tab : bar->tabs()) {
            if (tab->accessibleName() == title)
                return tab;
        }
        return nullptr;
    }
    bool italic(const QString &title) const { return tab(title)->titleButton()->font().italic(); }
    bool semibold(const QString &title) const
    {
        return tab(title)->titleButton()->font().weight() == QFont::DemiBold;
    }
};

// A double click as a person makes it: a click, then the second press arrives as a double click.
void doubleClick(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton);
    const QPointF at = widget->rect().center();
    QMouseEvent press(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

bool selected(DocumentTab *tab)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(tab);
    return accessible && accessible->state().selected;
}

} // namespace

class TestDocumentTabBar : public QObject
{
    Q_OBJECT
private slots:
    void previewKeepCloseAndTrash();
    void scrollsTheContentNodeIntoView();
    void keepsOneHeight();
};

void TestDocumentTabBar::previewKeepCloseAndTrash()
{
    StandIn s;
    QVERIFY(s.start());
    const QString a = s.create("Alpha"), b = s.create("Beta"), c = s.create("Gamma");
    QVERIFY(s.refresh());
    // No tab yet: nothing at all, divider included.
    QVERIFY(!s.bar->isVisible());

    // A then B: B replaced the preview A.
    QVERIFY(s.open(a));
    QVERIFY(s.bar->isVisible());
    QCOMPARE(s.titles(), QStringList{"Alpha"});
    QVERIFY(s.open(b));
    QCOMPARE(s.titles(), QStringList{"Beta"});
    QVERIFY(s.italic("Beta"));
    QVERIFY(s.semibold("Beta"));
    QVERIFY(selected(s.tab("Beta")));
    QCOMPARE(s.tab("Beta")->toolTip(), QStringLiteral("Beta · Double-click to keep open"));
    QCOMPARE(s.tab("Beta")->closeButton()->accessibleName(), QStringLiteral("Close Beta"));
    QVERIFY(s.tab("Beta")->titleButton()->maximumWidth() <= 170);

    // A double click keeps it.
    const QPointer<DocumentTab> beta = s.tab("Beta");
    doubleClick(beta->titleButton());
    QVERIFY(QTest::qWaitFor([&] { return !s.model->tabs().preview; }));
    QCOMPARE(s.tab("Beta"), beta.data());
    QVERIFY(!s.italic("Beta"));
    QCOMPARE(beta->toolTip(), QStringLiteral("Beta"));

    // Then C opens beside it as the preview, and is current.
    QVERIFY(s.open(c));
    QCOMPARE(s.titles(), (QStringList{"Beta", "Gamma"}));
    QVERIFY(s.italic("Gamma") && !s.italic("Beta"));
    QVERIFY(s.semibold("Gamma") && !s.semibold("Beta"));
    QVERIFY(selected(s.tab("Gamma")) && !selected(s.tab("Beta")));

    // The first click of a double click makes B current; the second reaches the same widget.
    const QPointer<DocumentTab> gamma = s.tab("Gamma");
    QTest::mouseClick(beta->titleButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return s.model->selection() == std::optional(b); }));
    QCOMPARE(s.tab("Beta"), beta.data());
    QCOMPARE(s.tab("Gamma"), gamma.data());
    QVERIFY(s.semibold("Beta") && !s.semibold("Gamma"));
    doubleClick(gamma->titleButton());
    QVERIFY(QTest::qWaitFor([&] { return s.model->selection() == std::optional(c); }));
    QVERIFY(QTest::qWaitFor([&] { return !s.model->tabs().preview; }));
    QCOMPARE(s.tab("Gamma"), gamma.data());
    QVERIFY(!s.italic("Gamma") && s.semibold("Gamma"));

    // Closing C shows B.
    gamma->closeButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return s.model->selection() == std::optional(b); }));
    QCOMPARE(s.titles(), QStringList{"Beta"});
    QVERIFY(s.semibold("Beta"));

    // C again as a preview, kept from its context menu.
    QVERIFY(s.open(c));
    QVERIFY(s.italic("Gamma"));
    QTimer::singleShot(0, [] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().first()->text(), QStringLiteral("Keep Open"));
            menu->actions().first()->trigger();
            menu->close();
        }
    });
    QToolButton *title = s.tab("Gamma")->titleButton();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, title->rect().center(),
                                title->mapToGlobal(title->rect().center()));
    QApplication::sendEvent(title, &menuEvent);
    QVERIFY(!s.model->tabs().preview);
    QVERIFY(!s.italic("Gamma"));

    // A refresh that changes nothing keeps every tab widget.
    QList<QPointer<DocumentTab>> before;
    for (DocumentTab *tab : s.bar->tabs())
        before.append(tab);
    QVERIFY(s.refresh());
    QVERIFY(s.refresh());
    QCOMPARE(s.bar->tabs().size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        QCOMPARE(s.bar->tabs()[i], before[i].data());

    // A second model over the same data folder shows the same tabs.
    QVERIFY(QTest::qWaitFor([&] {
        QFile file(s.model->tabsURL());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(c.toUtf8());
    }));
    QVERIFY(s.start());
    QVERIFY(s.open(b));
    QCOMPARE(s.titles(), (QStringList{"Beta", "Gamma"}));
    QVERIFY(!s.italic("Gamma"));

    // A trashed page's tab goes, and the strip with the last one; the record keeps them.
    const auto trash = [&](const QString &id) {
        return awaitTask(s.model->action("page.trash", nodeOf(*s.model, id))).ok() && s.refresh() &&
               !s.model->error();
    };
    QVERIFY(trash(c));
    QCOMPARE(s.titles(), QStringList{"Beta"});
    QVERIFY(s.bar->isVisible());
    QVERIFY(trash(b));
    QVERIFY(s.bar->tabs().isEmpty());
    QVERIFY(!s.bar->isVisible());
    QCOMPARE(s.model->tabs().ids, (QStringList{b, c}));
}

void TestDocumentTabBar::scrollsTheContentNodeIntoView()
{
    StandIn s;
    QVERIFY(s.start());
    QStringList ids;
    for (int i = 1; i <= 10; ++i)
        ids.append(s.create(QStringLiteral("Page number %1").arg(i)));
    QVERIFY(s.refresh());
    s.bar->resize(320, s.bar->sizeHint().height());
    for (const QString &id : ids)
        QVERIFY(awaitTask(s.model->select(id, std::nullopt, true)).ok());
    QScrollArea *scroll = s.bar->scrollArea();
    // Ten tabs overflow the strip: its scroll bar shows.
    QVERIFY(QTest::qWaitFor([&] { return scroll->horizontalScrollBar()->isVisible(); }));
    QCOMPARE(s.bar->tabs().size(), 10);
    const auto inView = [&](const QString &id) {
        DocumentTab *tab = s.bar->tab(id);
        const QRect at(tab->mapTo(scroll->viewport(), QPoint(0, 0)), tab->size());
        return scroll->viewport()->rect().contains(at);
    };
    // The last opened, then the first again: each scrolled into view.
    QVERIFY(QTest::qWaitFor([&] { return inView(ids.last()); }));
    QVERIFY(scroll->horizontalScrollBar()->value() > 0);
    QVERIFY(awaitTask(s.model->select(ids.first())).ok());
    QVERIFY(QTest::qWaitFor([&] { return inView(ids.first()); }));
    // The row is laid out as asked: tabs 8 apart, inset 10 and 6.
    DocumentTab *first = s.bar->tabs()[0];
    DocumentTab *second = s.bar->tabs()[1];
    QCOMPARE(second->x() - (first->x() + first->width()), 8);
    QCOMPARE(first->x(), 10);
}

// The strip is as tall as its tabs from the first one shown, whatever their style: a tab kept
// on the first key typed must not move the editor above it.
void TestDocumentTabBar::keepsOneHeight()
{
    StandIn s;
    QVERIFY(s.start());
    const QString a = s.create("Alpha"), b = s.create("Beta");
    QVERIFY(s.refresh());
    QScrollArea *scroll = s.bar->scrollArea();
    const auto fitting = [&] {
        int tallest = 0;
        for (DocumentTab *tab : s.bar->tabs())
            tallest = std::max(tallest, tab->sizeHint().height());
        return tallest + 2 * 6 + scroll->horizontalScrollBar()->sizeHint().height();
    };
    std::vector<int> heights;
    // Shown from nothing as a preview, kept, then a second tab beside it.
    QVERIFY(s.open(a));
    heights.push_back(scroll->height());
    QCOMPARE(scroll->height(), fitting());
    // One tab fits: no scroll bar under it, its room kept.
    QTest::qWait(50);
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    s.model->keepTab(a);
    QVERIFY(QTest::qWaitFor([&] { return !s.model->tabs().preview; }));
    heights.push_back(scroll->height());
    QVERIFY(s.open(b));
    heights.push_back(scroll->height());
    // After the posted layouts too.
    QTest::qWait(50);
    heights.push_back(scroll->height());
    QCOMPARE(scroll->height(), fitting());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    // Too narrow for both: the scroll bar shows in the room kept for it.
    s.bar->resize(120, s.bar->height());
    QVERIFY(QTest::qWaitFor([&] { return scroll->horizontalScrollBar()->isVisible(); }));
    heights.push_back(scroll->height());
    for (int height : heights)
        QCOMPARE(height, heights.front());
}

QTEST_MAIN(TestDocumentTabBar)
#include "tst_documenttabbar.moc"
