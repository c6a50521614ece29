// The review header, the kind badge and the comparison view, offscreen. With
// HOLLET_TEST_PICTURES=<folder> each view's picture is saved there for looking at.

#include "core/reviewdate.h"
#include "platform/textstyle.h"
#include "review/changebadge.h"
#include "review/comparisonview.h"
#include "review/diffline.h"
#include "review/reviewheader.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <optional>

namespace {

using Text = std::optional<QString>;

const QString minus = QString(QChar(0x2212)) + QLatin1Char(' ');

// The widget is rendered with grab(), so a picture can be made on the offscreen platform too. The
// results of mkpath and save are not looked at: with the variable unset or the folder unwritable
// the tests pass or fail just the same.
void picture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// numbered("before ", 3) gives "before 0", "before 1" and "before 2" joined by newlines. No
// newline follows the last line, so the text has exactly count lines; the row and block counts
// further down rest on that.
QString numbered(const QString &prefix, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(prefix + QString::number(i));
    return lines.join(QLatin1Char('\n'));
}

// The rows of a header in order: label → value.
QList<QPair<QString, QString>> rowsOf(ReviewHeader &header)
{
    // The header's layout must be a grid with a QLabel in columns 0 and 1 of each row. The
    // pointers are used unchecked, so a change of that layout has to be followed here and in
    // headerLook().
    auto *grid = qobject_cast<QGridLayout *>(header.layout());
    QList<QPair<QString, QString>> rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
        auto *value = qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget());
        rows.append({label->text(), value->text()});
    }
    return rows;
}

QColor over(const QColor &background, const QColor &fill)
{
    const qreal a = fill.alphaF();
    return QColor::fromRgbF(background.redF() * (1 - a) + fill.redF() * a,
                            background.greenF() * (1 - a) + fill.greenF() * a,
                            background.blueF() * (1 - a) + fill.blueF() * a);
}

// Painted pixels are rounded to whole steps, while over() computes in floating point, so up to 3
// steps of 255 are allowed in each channel: 235 and 238 are near, 235 and 239 are not. Alpha is
// not compared.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

// The picker is found by its accessible name "Show", so renaming it for screen readers breaks this
// lookup. When no child has that name the list is empty, which the caller catches by checking for
// three buttons before it indexes them.
QList<QToolButton *> pickerButtons(ComparisonView &view)
{
    for (QWidget *child : view.findChildren<QWidget *>())
        if (child->accessibleName() == QLatin1String("Show"))
            return child->findChildren<QToolButton *>();
    return {};
}

} // namespace

using Rows = QList<QPair<QString, QString>>;

// Qt Test runs the private slots in the order of their declaration, and a slot with a partner
// ending in _data once for each row of that table. The slots share no members: each builds its own
// widgets, so they can also be run one by one.
class TestReviewViews : public QObject
{
    Q_OBJECT

private slots:
    void headerRows_data();
    void headerRows();
    void headerLook();
    void badges_data();
    void badges();
    void pickerLabels_data();
    void pickerLabels();
    void diffRows();
    void wholeTextsAboveTheLimit();
    void largeComparisonHasNoWidgetPerRow();
    void copySelectedRows();
};

// The two optional columns tell absent from empty: an unset value means that the header has no
// such row, an empty string means a row with an empty value. The expected rows are listed in
// display order.
void TestReviewViews::headerRows_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<Text>("filePath");
    QTest::addColumn<Text>("destination");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<Rows>("rows");

    // What the detail passes for each kind of proposal. A valid time stamp's text is whatever the
    // date formatter gives for the present locale and zone.
    const QString stamp = QStringLiteral("2025-03-04T05:06:07.890Z");
    // The expected text comes from the formatter itself, so the rows hold in any locale and zone.
    // They show that the header passes a time stamp through that formatter, not what the formatted
    // text looks like.
    const QString date = ReviewDate::text(stamp, QLocale::system(), QTimeZone::systemTimeZone());
    QTest::newRow("edit with path and destination")
        << "Plan" << Text("Notes/Plan.md") << Text("Notes") << stamp << "Pending"
        << "Tidy the list"
        << Rows{{"Document", "Plan"},
                {"Hollet path", "Notes/Plan.md"},
                {"Destination", "Notes"},
                {"By", "Agent A"},
                {"Date", date},
                {"Status", "Pending"},
                {"Reason", "Tidy the list"}};
    // The unset path leaves out its row, the destination "." turns into "Workspace root", and an
    // empty reason is replaced by a sentence.
    QTest::newRow("create at the root")
        << "New page" << Text() << Text(".") << stamp << "Accepted by you"
        << "" << Rows{{"Document", "New page"},
                      {"Destination", "Workspace root"},
                      {"By", "Agent A"},
                      {"Date", date},
                      {"Status", "Accepted by you"},
                      {"Reason", "No reason provided"}};
    // Both replacements need an exact match: "./x" begins with a dot but is shown as given, and a
    // reason of three spaces is not empty, so the spaces stay.
    QTest::newRow("move to a dotted folder")
        << "Plan" << Text() << Text("./x") << stamp << "Rejected"
        << "   " << Rows{{"Document", "Plan"}, {"Destination", "./x"}, {"By", "Agent A"},
                         {"Date", date},       {"Status", "Rejected"}, {"Reason", "   "}};
    // A date that is no time stamp is shown unchanged instead of being dropped or replaced.
    QTest::newRow("document text, no path or destination")
        << "Scan.pdf" << Text() << Text() << "yesterday"
        << "Applied by you"
        << "OCR"
        << Rows{{"Document", "Scan.pdf"},
                {"By", "Agent A"},
                {"Date", "yesterday"},
                {"Status", "Applied by you"},
                {"Reason", "OCR"}};
    // The tags must come out letter for letter. The date has no time of day and stays as it was
    // passed.
    QTest::newRow("source check, tags in the title")
        << "<b>x</b>" << Text("<i>p</i>") << Text() << "2025-03-04"
        << "Needs Review"
        << "Source <u>changed</u>"
        << Rows{{"Document", "<b>x</b>"},   {"Hollet path", "<i>p</i>"},
                {"By", "Agent A"},          {"Date", "2025-03-04"},
                {"Status", "Needs Review"}, {"Reason", "Source <u>changed</u>"}};
    // Set but empty strings keep their rows, unlike the unset ones above. Of the empty values only
    // the reason gets a substitute text.
    QTest::newRow("unknown kind, empty strings kept") << "" << Text("") << Text("") << ""
                                                      << "Pending"
                                                      << ""
                                                      << Rows{{"Document", ""},
                                                              {"Hollet path", ""},
                                                              {"Destination", ""},
                                                              {"By", "Agent A"},
                                                              {"Date", ""},
                                                              {"Status", "Pending"},
                                                              {"Reason", "No reason provided"}};
}

void TestReviewViews::headerRows()
{
    QFETCH(QString, document);
    QFETCH(Text, filePath);
    QFETCH(Text, destination);
    QFETCH(QString, date);
    QFETCH(QString, status);
    QFETCH(QString, reason);
    QFETCH(Rows, rows);

    ReviewHeader header(document, filePath, destination, "Agent A", date, status, reason);
    // Comparing the whole list checks the number of rows, their order and their texts in one go,
    // so a blank row in place of a left-out one fails here.
    QCOMPARE(rowsOf(header), rows);
    for (QLabel *label : header.findChildren<QLabel *>()) {
        // Outside text is never read as markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    // Each value must carry its row's label as its accessible name, since a screen reader does not
    // see that the two stand side by side. If several labels had the name, the last one found
    // would be compared.
    for (const auto &[name, value] : rows) {
        QLabel *shown = nullptr;
        for (QLabel *label : header.findChildren<QLabel *>())
            if (label->accessibleName() == name)
                shown = label;
        QVERIFY2(shown, qPrintable(name));
        QCOMPARE(shown->text(), value);
        // Long values have to wrap, and can be selected with either mouse or keyboard so that they
        // can be copied.
        QVERIFY(shown->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        QVERIFY(shown->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        QVERIFY(shown->wordWrap());
    }
}

// Pins the header's measurements at a width of 560, with all optional rows present and a reason
// long enough to wrap.
void TestReviewViews::headerLook()
{
    ReviewHeader header("Quarterly plan", Text("Plans/Quarterly plan.md"), Text("Plans"),
                        "Research agent", "2025-03-04T05:06:07.890Z", "Pending",
                        "The figures of the second quarter were out of date, so this proposal "
                        "replaces them with the ones from the latest report.");
    header.resize(560, header.sizeHint().height());
    header.show();
    QVERIFY(QTest::qWaitForWindowExposed(&header));
    // Wrapped text makes the height depend on the width, so the height is asked for again at 560.
    // heightForWidth() returns -1 when there is no such dependence; the size hint then serves.
    header.resize(560, header.heightForWidth(560) > 0 ? header.heightForWidth(560)
                                                      : header.sizeHint().height());

    auto *grid = qobject_cast<QGridLayout *>(header.layout());
    QCOMPARE(grid->horizontalSpacing(), 16);
    QCOMPARE(grid->verticalSpacing(), 10);
    // Document, path, destination, by, date, status and reason: both optional rows are there
    // because both values are set.
    QCOMPARE(grid->rowCount(), 7);
    for (int row = 0; row < grid->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
        auto *value = qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget());
        QCOMPARE(label->width(), 86);
        QCOMPARE(label->contentsMargins().top(), row == 0 ? 3 : 1);
        QCOMPARE(label->font(), TextStyle::font(TextStyle::Font::caption, QFont::Medium));
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 TextStyle::colour(TextStyle::Colour::secondary));
        QCOMPARE(value->font(),
                 TextStyle::font(row == 0 ? TextStyle::Font::headline : TextStyle::Font::callout));
        // Values fill the rest of the width.
        QCOMPARE(value->geometry().left(), 86 + 16);
        // QRect::right() is the last pixel inside, hence the - 1. At a width of 560 the values run
        // from 86 + 16 = 102 to 559, so the grid can have no outer margins at the left or right.
        QCOMPARE(value->geometry().right(), header.width() - 1);
    }
    picture(&header, "header");
}

// All four combinations of the two flags. The words follow documentText first and source second,
// while the colours follow source alone.
void TestReviewViews::badges_data()
{
    QTest::addColumn<bool>("source");
    QTest::addColumn<bool>("documentText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<qreal>("opacity");

    const QColor blue = TextStyle::colour(TextStyle::Colour::blue);
    const QColor secondary = TextStyle::colour(TextStyle::Colour::secondary);
    QTest::newRow("document text") << false << true << "Document text" << blue << 0.08;
    // With both flags set the two rules part: the words are those of a document text, the colours
    // those of a source.
    QTest::newRow("document text and source")
        << true << true << "Document text" << secondary << 0.09;
    QTest::newRow("source check") << true << false << "Source check" << secondary << 0.09;
    QTest::newRow("content change") << false << false << "Content change" << blue << 0.08;
}

void TestReviewViews::badges()
{
    QFETCH(bool, source);
    QFETCH(bool, documentText);
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    QFETCH(qreal, opacity);

    QCOMPARE(ChangeBadge::text(source, documentText), text);
    QCOMPARE(ChangeBadge::textColour(source), colour);
    QCOMPARE(ChangeBadge::fill(source), TextStyle::withOpacity(colour, opacity));

    // The capsule as painted: the fill above the text, the text's colour inside it.
    ChangeBadge badge(source, documentText);
    QCOMPARE(badge.accessibleName(), text);
    const QSize size = badge.sizeHint();
    const QFontMetrics metrics(TextStyle::font(TextStyle::Font::caption, QFont::Medium));
    // The capsule adds 7 pixels at the left and right of the text and 3 above and below: 14 and 6
    // in all. The pixel loop below uses the same insets, so they must change together.
    QCOMPARE(size, QSize(metrics.horizontalAdvance(text) + 14, metrics.height() + 6));
    QImage image(size, QImage::Format_ARGB32);
    // An opaque white ground makes the blended colour predictable with over(); the image's memory
    // is not initialised by its constructor.
    image.fill(Qt::white);
    {
        // The inner block destroys the painter, which ends painting before the pixels are read.
        QPainter painter(&image);
        ChangeBadge::paint(&painter, QRect(QPoint(), size), source, documentText);
    }
    // One pixel below the top edge and halfway across, the point is inside the capsule, clear of
    // its round ends and above the text, so it shows the bare fill.
    QVERIFY(near(image.pixelColor(size.width() / 2, 1),
                 over(Qt::white, TextStyle::withOpacity(colour, opacity))));
    // Text is antialiased: some pixel inside the insets comes much nearer the ink than the fill.
    const QColor back = over(Qt::white, TextStyle::withOpacity(colour, opacity));
    // The text is painted on top of the fill, so a text colour with some transparency is blended
    // with the fill and not with white.
    const QColor ink = over(back, colour);
    auto distance = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
    };
    // Starting at the full distance from fill to ink means that a badge without text leaves the
    // value as it is and fails the check after the loop.
    int nearest = distance(back, ink);
    for (int y = 3; y < size.height() - 3; ++y)
        for (int x = 7; x < size.width() - 7; ++x)
            nearest = std::min(nearest, distance(image.pixelColor(x, y), ink));
    // Some pixel must come within a third of the way to the ink: with a distance of 300 between
    // fill and ink, one closer than 100 is needed. An exact match would be too strict for thin
    // antialiased strokes.
    QVERIFY2(nearest * 3 < distance(back, ink), qPrintable(QString::number(nearest)));

    badge.show();
    QVERIFY(QTest::qWaitForWindowExposed(&badge));
    // The row's name becomes part of the file name with dashes for spaces, such as
    // badge-source-check, so the four pictures do not overwrite each other.
    picture(&badge, QStringLiteral("badge-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
}

// The picker's width is fixed for each wording, 230 or 345 pixels, and does not follow the width
// of the view, which is 600 in both rows.
void TestReviewViews::pickerLabels_data()
{
    QTest::addColumn<bool>("currentAndSubmitted");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<int>("width");
    QTest::newRow("before and after") << false << QStringList{"Changes", "Before", "After"} << 230;
    QTest::newRow("current and submitted")
        << true << QStringList{"Changes", "Current page", "Submitted version"} << 345;
}

void TestReviewViews::pickerLabels()
{
    QFETCH(bool, currentAndSubmitted);
    QFETCH(QStringList, labels);
    QFETCH(int, width);

    ComparisonView view("a", "b", currentAndSubmitted);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QList<QToolButton *> buttons = pickerButtons(view);
    QCOMPARE(buttons.size(), 3);
    QStringList shown;
    for (QToolButton *button : buttons)
        shown.append(button->text());
    QCOMPARE(shown, labels);
    // The width is measured on the widget that directly holds the buttons, so another container
    // put between picker and buttons would change what is checked.
    QCOMPARE(buttons.first()->parentWidget()->width(), width);
    QCOMPARE(view.mode(), QStringLiteral("diff"));
    QVERIFY(buttons[0]->isChecked());

    // Choosing an entry shows that pane alone; only one entry is ever checked.
    const QStringList modes{"diff", "before", "after"};
    // Going backwards makes each click change the mode: the view starts on entry 0, so clicking
    // that first would prove nothing. The names in modes have the same order as the buttons.
    for (int i : {2, 1, 0}) {
        QTest::mouseClick(buttons[i], Qt::LeftButton);
        QCOMPARE(view.mode(), modes[i]);
        for (int j = 0; j < 3; ++j)
            QCOMPARE(buttons[j]->isChecked(), i == j);
    }
}

// The expected rows come from DiffLine::lines, so this covers how the view shows a diff and not
// how the diff is found. The texts hold one replaced line, one added at the end and unchanged ones
// between.
void TestReviewViews::diffRows()
{
    const QString before = "# Plan\nFirst step\nSecond step\nThird step\nNotes";
    const QString after = "# Plan\nFirst step\nSecond step, revised\nThird step\nNotes\nAppendix";
    const QList<DiffLine> expected = DiffLine::lines(before, after);

    // The view is put in a scroll area, as it does no scrolling of its own over the rows. The area
    // owns the widget it is given, which is why the view is made with new and not deleted here.
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *view = new ComparisonView(before, after, false);
    area.setWidget(view);
    area.resize(560, 360);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));

    auto *list = view->findChild<QListView *>();
    QVERIFY(list && list->isVisible());
    QCOMPARE(list->model()->rowCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(list->model()->index(i, 0).data().toString(), expected[i].text);
    // The list is as tall as its rows: nothing to scroll inside it.
    QCOMPARE(list->verticalScrollBar()->maximum(), 0);
    QVERIFY(list->height() >= expected.size() * QFontMetrics(list->font()).height());

    // Row backgrounds follow the change: red for removed, green for added, none for unchanged.
    const QImage image = list->viewport()->grab().toImage();
    // Row 0 is the same in both texts, so its pixel gives the plain background for any palette. It
    // is taken close to the right edge, away from the short line's letters.
    const QColor base =
        image.pixelColor(list->visualRect(list->model()->index(0, 0)).topRight() + QPoint(-2, 1));
    for (int i = 0; i < expected.size(); ++i) {
        const QRect rect = list->visualRect(list->model()->index(i, 0));
        const QColor pixel = image.pixelColor(rect.right() - 2, rect.top() + 1);
        // The sign of change picks the tint: below zero is removed, above zero added, zero
        // unchanged. Red has an opacity of 0.07 and green 0.08.
        const QColor wanted =
            expected[i].change < 0
                ? over(base,
                       TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::red), 0.07))
            : expected[i].change > 0
                ? over(base,
                       TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::green), 0.08))
                : base;
        QVERIFY2(near(pixel, wanted), qPrintable(QString::number(i)));
    }
    picture(view, "comparison-changes");

    // Setting the mode from code must swap the panes just as a click on the picker does.
    view->setMode("before");
    QVERIFY(!list->isVisible());
    auto *text = view->findChild<QPlainTextEdit *>();
    QVERIFY(text && text->isVisible());
    QCOMPARE(text->toPlainText(), before);
    QVERIFY(text->isReadOnly());
    picture(view, "comparison-before");

    // setWidget() deletes the widget it replaces, so view, list and text must not be used from
    // here on.
    auto *current = new ComparisonView(before, after, true);
    area.setWidget(current);
    QTRY_VERIFY(current->isVisible());
    picture(current, "comparison-current-and-submitted");
}

// The 7000 and 6000 lines have none in common. For such a pair the view skips the row-by-row diff
// and shows a single notice, yet both texts stay readable in full; the 6000 and 5999 lines of the
// next test still get a diff.
void TestReviewViews::wholeTextsAboveTheLimit()
{
    const QString before = numbered("before ", 7000);
    const QString after = numbered("after ", 6000);
    ComparisonView view(before, after, false);
    view.resize(500, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    auto *list = view.findChild<QListView *>();
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(list->model()->index(0, 0).data().toString(),
             QStringLiteral("Select the two versions above to compare this large document."));

    for (const auto &[mode, text] : {std::pair{QString("before"), before}, {"after", after}}) {
        view.setMode(mode);
        // Hidden editors may exist beside the one on show, so the visible one is picked. A mode
        // that showed no editor leaves the pointer null.
        QPlainTextEdit *shown = nullptr;
        for (QPlainTextEdit *edit : view.findChildren<QPlainTextEdit *>())
            if (edit->isVisible())
                shown = edit;
        QVERIFY(shown);
        QCOMPARE(shown->toPlainText(), text);
        // A block is one line of the document: 6999 newlines make 7000 blocks. A maximum block
        // count of 0 means no limit; any other value would make the editor drop lines from the
        // start.
        QCOMPARE(shown->document()->blockCount(), text.count('\n') + 1);
        QCOMPARE(shown->maximumBlockCount(), 0);
        // Whole, without scrolling inside: as tall as all of its lines.
        QVERIFY(shown->height() >=
                shown->document()->blockCount() * QFontMetrics(shown->font()).lineSpacing());
    }
}

void TestReviewViews::largeComparisonHasNoWidgetPerRow()
{
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *view =
        new ComparisonView(numbered("line ", 6000), numbered("line ", 5998) + "\nlast", false);
    area.setWidget(view);
    area.resize(600, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    auto *list = view->findChild<QListView *>();
    QCOMPARE(list->model()->rowCount(), 6001);
    // The widgets of the whole view are counted. Fewer than 30 for 6001 rows means that the rows
    // are painted by the list and not built as widgets, which would cost far too much time and
    // memory.
    QVERIFY(view->findChildren<QWidget *>().size() < 30);
    QVERIFY(list->height() >= 6001 * QFontMetrics(list->font()).height());

    // The wheel over the rows scrolls the embedder, since the list has nothing to scroll.
    QCOMPARE(area.verticalScrollBar()->value(), 0);
    const QPoint at = list->viewport()->rect().topLeft() + QPoint(20, 20);
    // An angle delta of -120 is one notch of a common wheel, turned towards the user, which
    // scrolls down.
    QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system: only spontaneous wheel events travel up to the parents.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // notify() is called directly because sendEvent() would clear the spontaneous flag set just
    // before.
    qApp->notify(list->viewport(), &wheel);
    QVERIFY(area.verticalScrollBar()->value() > 0);

    // Moving through the rows by keyboard brings the current row into the embedder's sight.
    list->setFocus();
    // Row 3000 lies about halfway down, far outside the 400 pixels on show, so the area has to
    // scroll to reach it.
    list->setCurrentIndex(list->model()->index(3000, 0));
    // visualRect() is relative to the list's own viewport. The shift turns it into the area's
    // coordinates, which already include how far the area has scrolled.
    const QRect row = list->visualRect(list->currentIndex())
                          .translated(list->viewport()->mapTo(area.viewport(), QPoint()));
    QVERIFY(area.viewport()->rect().contains(row));
}

// The rows are the unchanged a, the removed b and the added c. Row 2 is selected before row 0, yet
// the copy has them from top to bottom, each with its two-character mark, and without the
// unselected row between them or a newline at the end.
void TestReviewViews::copySelectedRows()
{
    ComparisonView view("a\nb", "a\nc", false);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *list = view.findChild<QListView *>();
    list->setFocus();
    list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select);
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), "  a\n" + QStringLiteral("+ c"));
}

// The macro makes the application object and runs the class. The .moc file has to be included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestReviewViews)
#include "tst_reviewviews.moc"
