// The processors' information button: its accessible name and tooltip, and the popup it toggles.

#include "processing/processingcatalogue.h"
#include "processing/processorhelp.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QtTest>

#include <optional>

// Drives a ProcessorHelp button through its public interface, once with a chosen processor and
// once with none. help_data takes the expected descriptions from ProcessingCatalogue itself, so
// rewording one there breaks no row, while names and joining punctuation are written out. help
// takes each row from closed to open and back by clicks, and dismissingClosesThePopup closes the
// popup from its own side and counts the button's signals. Registering the metatype lets an
// optional processor id travel through the data table.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestProcessorHelp : public QObject
{
    Q_OBJECT
private slots:
    void help_data();
    void help();
    void dismissingClosesThePopup();
};

void TestProcessorHelp::help_data()
{
    QTest::addColumn<std::optional<QString>>("processor");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("toolTip");

    const QString basic = ProcessingCatalogue::description("apple-basic");
    const QString layout = ProcessingCatalogue::description("apple-documents");
    const QString agent = ProcessingCatalogue::description("agent");
    // An empty optional asks for the processors together. The order of names is also the order in
    // which help() expects the labels, and a blank line parts the tooltip's entries.
    QTest::newRow("all") << std::optional<QString>() << "About document processors"
                         << QStringList{"Local Text", "Local Document Layout", "Agent"}
                         << "Local Text: " + basic + "\n\nLocal Document Layout: " + layout +
                                "\n\nAgent: " + agent;
    QTest::newRow("one") << std::optional<QString>("apple-basic") << "About Local Text"
                         << QStringList{"Local Text"} << "Local Text: " + basic;
    // An id without a catalogue entry serves as its own name, and the tooltip keeps the colon and
    // space even with nothing after them.
    QTest::newRow("outside the catalogue")
        << std::optional<QString>("xyz") << "About xyz" << QStringList{"xyz"} << "xyz: ";
}

void TestProcessorHelp::help()
{
    QFETCH(std::optional<QString>, processor);
    QFETCH(QString, accessibleName);
    QFETCH(QStringList, names);
    QFETCH(QString, toolTip);

    QWidget window;
    // The window owns the button and deletes it when the test returns.
    auto *help = new ProcessorHelp(processor, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(help->accessibleName(), accessibleName);
    QCOMPARE(help->toolTip(), toolTip);
    QVERIFY(help->autoRaise());
    QVERIFY(!help->icon().isNull());
    QVERIFY(!help->showing());
    QVERIFY(!help->popup());

    help->click();
    QVERIFY(help->showing());
    QFrame *popup = help->popup();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    QVERIFY(popup->windowFlags().testFlag(Qt::Popup));
    QCOMPARE(popup->width(), 360);
    QCOMPARE(popup->layout()->spacing(), 14);
    QCOMPARE(popup->layout()->contentsMargins(), QMargins(18, 18, 18, 18));

    QStringList shownNames, descriptions;
    // The comparisons below depend on findChildren returning the labels in the order of the names.
    for (QLabel *label : popup->findChildren<QLabel *>("processorName"))
        shownNames.append(label->text());
    for (QLabel *label : popup->findChildren<QLabel *>("processorDescription")) {
        descriptions.append(label->text());
        QVERIFY(label->wordWrap());
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Wrapped over as many lines as it needs, never cut short.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }
    QCOMPARE(shownNames, names);
    QStringList expected;
    for (const QString &name : names) {
        // Maps the shown name back to its id; a name outside the three, such as "xyz", is its own
        // id.
        const QString id = name == "Local Text"              ? "apple-basic"
                           : name == "Local Document Layout" ? "apple-documents"
                           : name == "Agent"                 ? "agent"
                                                             : name;
        expected.append(ProcessingCatalogue::description(id));
    }
    QCOMPARE(descriptions, expected);
    // The headline sits above its description, and the caption comes last.
    const QList<QLabel *> all = popup->findChildren<QLabel *>();
    QCOMPARE(all.last()->objectName(), "processorCaption");
    QCOMPARE(all.last()->text(), ProcessingCatalogue::helpCaption());
    // A medium weight (500) passes too: bold() needs more than Medium, the second test only more
    // than Normal (400).
    QVERIFY(popup->findChild<QLabel *>("processorName")->font().bold() ||
            popup->findChild<QLabel *>("processorName")->font().weight() > QFont::Normal);

    // A second click closes it again.
    help->click();
    QVERIFY(!help->showing());
    // Polled, because the frame may outlive showing() until the event loop has run.
    QTRY_VERIFY(!help->popup());
}

void TestProcessorHelp::dismissingClosesThePopup()
{
    QWidget window;
    auto *help = new ProcessorHelp(std::nullopt, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Attached before the first click, so that opening is counted as well.
    QSignalSpy changes(help, &ProcessorHelp::showingChanged);
    help->click();
    QVERIFY(help->showing());
    QFrame *popup = help->popup();
    QVERIFY(popup);
    // Escape (or a click outside) dismisses the popup; the button learns of it.
    QTest::keyClick(popup, Qt::Key_Escape);
    QTRY_VERIFY(!help->showing());
    // One signal for opening and one for closing; a closing reported twice would make 3.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toBool(), false);
    // And opens again on the next click.
    help->click();
    QVERIFY(help->showing());
    // popup() is asked again because the earlier pointer belongs to the dismissed popup.
    QVERIFY(help->popup()->isVisible());
}

QTEST_MAIN(TestProcessorHelp)
#include "tst_processorhelp.moc"
