// The placement sheet offscreen: the fields as the reviewer types them, the rows and preview they
// give, and what accepting or cancelling hands back. With HOLLET_TEST_PICTURES=<folder> a sheet in
// replace mode is saved there for looking at.

#include "review/placementpicker.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using Location = std::optional<ReviewPlacement>;
Q_DECLARE_METATYPE(Location)
Q_DECLARE_METATYPE(ReviewPlacement)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

QStringList page(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines;
}

const QStringList proposal{QStringLiteral("new a"), QStringLiteral("new b")};

// A shown sheet and what it handed back.
struct Sheet
{
    // The list is shared with the callback, which holds its own reference, so it stays alive as
    // long as either the sheet or the callback does. It is declared before the picker and
    // therefore exists when the constructor body copies it.
    std::shared_ptr<QList<ReviewPlacement>> selected = std::make_shared<QList<ReviewPlacement>>();
    std::unique_ptr<PlacementPicker> picker;

    Sheet(ReviewPlacement initial, QStringList proposed = proposal, QStringList lines = page(10))
    {
        auto out = selected;
        picker = std::make_unique<PlacementPicker>(lines, initial, proposed,
                                                   [out](ReviewPlacement p) { out->append(p); });
        // Visibility checks depend on this: a child widget reports isVisible() as false while its
        // window is hidden.
        picker->show();
    }

    // The placeholder is what tells the two line edits apart, so the strings here must match those
    // of the picker exactly. With no match the result is null, and the tests use it unchecked.
    QLineEdit *field(const QString &placeholder) const
    {
        for (auto *edit : picker->findChildren<QLineEdit *>())
            if (edit->placeholderText() == placeholder)
                return edit;
        return nullptr;
    }
    QLineEdit *start() const { return field(QStringLiteral("Line number")); }
    QLineEdit *end() const { return field(QStringLiteral("Last line")); }
    QPushButton *button(const QString &text) const
    {
        for (auto *b : picker->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QPushButton *accept() const { return button(QStringLiteral("Accept at this location")); }
    // The mode switches are tool buttons, a different class from push buttons, so button() would
    // not find them.
    QToolButton *mode(const QString &text) const
    {
        for (auto *b : picker->findChildren<QToolButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QListView *list() const { return picker->findChild<QListView *>(); }
    QString preview() const { return picker->findChild<QPlainTextEdit *>()->toPlainText(); }
    // A row counts as marked when its model gives any valid background. Rows are returned counted
    // from 1, like the typed numbers: placement {2, 5} gives 3, 4, 5.
    QList<int> markedRows() const
    {
        QList<int> rows;
        auto *model = list()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->index(i, 0).data(Qt::BackgroundRole).isValid())
                rows.append(i + 1);
        return rows;
    }
    void type(QLineEdit *edit, const QString &text) const
    {
        // Clearing and then typing key by key takes the picker through intermediate states: "300"
        // passes through an empty field, "3" and "30". An empty text sends no keys and just leaves
        // the field cleared.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

} // namespace

class TestPlacementPicker : public QObject
{
    Q_OBJECT

private slots:
    // Accepted is an optional sign followed by ASCII digits, within the range of qint64. Anything
    // else must give no value, not a clamped or partly read one.
    void lineNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("number");
        QTest::newRow("plain") << "42" << std::optional<qint64>(42);
        QTest::newRow("plus") << "+4" << std::optional<qint64>(4);
        QTest::newRow("minus") << "-3" << std::optional<qint64>(-3);
        QTest::newRow("leading zeros") << "007" << std::optional<qint64>(7);
        QTest::newRow("largest") << "9223372036854775807"
                                 << std::optional<qint64>(std::numeric_limits<qint64>::max());
        // The digits without the sign are one more than the largest qint64, so reading them first
        // and negating afterwards would overflow.
        QTest::newRow("smallest") << "-9223372036854775808"
                                  << std::optional<qint64>(std::numeric_limits<qint64>::min());
        QTest::newRow("one too large") << "9223372036854775808" << std::optional<qint64>();
        QTest::newRow("far too large") << "99999999999999999999" << std::optional<qint64>();
        QTest::newRow("sign only") << "+" << std::optional<qint64>();
        QTest::newRow("two signs") << "+-4" << std::optional<qint64>();
        QTest::newRow("empty") << "" << std::optional<qint64>();
        QTest::newRow("leading space") << " 4" << std::optional<qint64>();
        QTest::newRow("trailing space") << "4 " << std::optional<qint64>();
        QTest::newRow("decimal") << "4.0" << std::optional<qint64>();
        QTest::newRow("other digits") << QStringLiteral("\u0664") << std::optional<qint64>();
        QTest::newRow("full-width digit") << QStringLiteral("\uff14") << std::optional<qint64>();
    }

    void lineNumber()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, number);
        QCOMPARE(PlacementPicker::lineNumber(text), number);
    }

    // A page of 10 lines with a non-empty proposal.
    void location_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<Location>("location");
        QTest::addColumn<QList<int>>("rows");
        auto at = [](qint64 s, qint64 e) { return Location(ReviewPlacement{s, e}); };
        // With 10 lines there are 11 insertion points: 11 means after the last line and becomes
        // {10, 10}. Replacing needs existing lines, so the same 11 is refused further down.
        QTest::newRow("insert after the last line") << true << "11"
                                                    << "" << at(10, 10) << QList<int>{};
        QTest::newRow("insert 12") << true << "12"
                                   << "" << Location() << QList<int>{};
        QTest::newRow("insert 0") << true << "0"
                                  << "" << Location() << QList<int>{};
        QTest::newRow("insert -3") << true << "-3"
                                   << "" << Location() << QList<int>{};
        QTest::newRow("insert +4") << true << "+4"
                                   << "" << at(3, 3) << QList<int>{};
        QTest::newRow("insert leading space") << true << " 4"
                                              << "" << Location() << QList<int>{};
        QTest::newRow("insert trailing space") << true << "4 "
                                               << "" << Location() << QList<int>{};
        QTest::newRow("insert 4.0") << true << "4.0"
                                    << "" << Location() << QList<int>{};
        QTest::newRow("insert empty") << true << ""
                                      << "" << Location() << QList<int>{};
        // A last line of 2 would make the range run backwards from 4, but insertion looks at the
        // first field only and still gives {3, 3}.
        QTest::newRow("insert ignores the last line") << true << "4"
                                                      << "2" << at(3, 3) << QList<int>{};
        QTest::newRow("replace 3 to 5") << false << "3"
                                        << "5" << at(2, 5) << QList<int>{3, 4, 5};
        QTest::newRow("replace 3 to 2") << false << "3"
                                        << "2" << Location() << QList<int>{};
        QTest::newRow("replace 3 to 11") << false << "3"
                                         << "11" << Location() << QList<int>{};
        QTest::newRow("replace from 11") << false << "11"
                                         << "11" << Location() << QList<int>{};
        QTest::newRow("replace 10 to 10") << false << "10"
                                          << "10" << at(9, 10) << QList<int>{10};
    }

    void location()
    {
        QFETCH(bool, insert);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(Location, location);
        QFETCH(QList<int>, rows);
        Sheet sheet(ReviewPlacement{0, 0});
        sheet.mode(insert ? QStringLiteral("Insert before line") : QStringLiteral("Replace lines"))
            ->click();
        QCOMPARE(sheet.picker->insertMode(), insert);
        // The last line is typed in insert mode too, although its field is hidden there, so that
        // the row which must ignore it has something to ignore.
        sheet.type(sheet.end(), last);
        sheet.type(sheet.start(), first);
        QCOMPARE(sheet.picker->location(), location);
        QCOMPARE(sheet.markedRows(), rows);
        // This equivalence holds because the sheet has a non-empty proposal; modes() shows a valid
        // location with the button disabled.
        QCOMPARE(sheet.accept()->isEnabled(), location.has_value());
        if (!location)
            QCOMPARE(sheet.preview(), QStringLiteral("Enter a valid line number or range."));
        const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
        // Only two rows get this far, and they are saved as picker-3-5.png and picker-10-10.png.
        if (!folder.isEmpty() && !insert && location) {
            QDir().mkpath(folder);
            sheet.picker->grab().save(
                QDir(folder).filePath(QStringLiteral("picker-%1-%2.png").arg(first, last)));
        }
    }

    void initialFill_data()
    {
        QTest::addColumn<ReviewPlacement>("initial");
        QTest::addColumn<bool>("proposed");
        QTest::addColumn<bool>("insert");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // An empty range opens in insert mode. The first field is start + 1, here 5, and the last
        // field also gets 5 so that switching to replace covers that one line.
        QTest::newRow("insertion point") << ReviewPlacement{4, 4} << true << true << "5"
                                         << "5";
        QTest::newRow("range") << ReviewPlacement{2, 6} << true << false << "3"
                               << "6";
        QTest::newRow("past the page") << ReviewPlacement{12, 12} << true << true << "11"
                                       << "10";
        QTest::newRow("empty proposal") << ReviewPlacement{4, 4} << false << false << "5"
                                        << "5";
        // Adding 1 to the largest qint64 would overflow, so the limit to the page has to come
        // before the addition.
        QTest::newRow("huge") << ReviewPlacement{std::numeric_limits<qint64>::max(),
                                                 std::numeric_limits<qint64>::max()}
                              << true << true << "11"
                              << "10";
        // There is no lower limit on the first field, so -5 shows as -4, but the last field is
        // raised to 1. The range is not empty, hence replace mode.
        QTest::newRow("negative") << ReviewPlacement{-5, -2} << true << false << "-4"
                                  << "1";
    }

    void initialFill()
    {
        QFETCH(ReviewPlacement, initial);
        QFETCH(bool, proposed);
        QFETCH(bool, insert);
        QFETCH(QString, first);
        QFETCH(QString, last);
        Sheet sheet(initial, proposed ? proposal : QStringList());
        QCOMPARE(sheet.picker->insertMode(), insert);
        QCOMPARE(sheet.start()->text(), first);
        QCOMPARE(sheet.end()->text(), last);
        QCOMPARE(sheet.end()->isVisible(), !insert);
    }

    // Switching modes keeps both texts; an empty proposal cannot be inserted.
    void modes()
    {
        Sheet sheet(ReviewPlacement{2, 6});
        QVERIFY(sheet.end()->isVisible());
        sheet.mode(QStringLiteral("Insert before line"))->click();
        QVERIFY(!sheet.end()->isVisible());
        QCOMPARE(sheet.start()->text(), QStringLiteral("3"));
        QCOMPARE(sheet.end()->text(), QStringLiteral("6"));
        QCOMPARE(sheet.picker->location(), Location(ReviewPlacement{2, 2}));
        QCOMPARE(sheet.markedRows(), QList<int>{});
        sheet.mode(QStringLiteral("Replace lines"))->click();
        QCOMPARE(sheet.picker->location(), Location(ReviewPlacement{2, 6}));
        QCOMPARE(sheet.markedRows(), (QList<int>{3, 4, 5, 6}));

        Sheet empty(ReviewPlacement{4, 4}, {});
        QVERIFY(empty.accept()->isEnabled());
        empty.mode(QStringLiteral("Insert before line"))->click();
        QVERIFY(empty.picker->location());
        QVERIFY(!empty.accept()->isEnabled());
        // Return is a second way to accept and must respect the same condition as the disabled
        // button.
        QTest::keyClick(empty.start(), Qt::Key_Return);
        QVERIFY(empty.selected->isEmpty());
    }

    void preview_data()
    {
        QTest::addColumn<ReviewPlacement>("initial");
        QTest::addColumn<QString>("preview");
        QTest::newRow("before line 1") << ReviewPlacement{0, 0} << "new a\nnew b\nline 1\nline 2";
        QTest::newRow("replace 9 to 10")
            << ReviewPlacement{8, 10} << "line 7\nline 8\nnew a\nnew b";
        QTest::newRow("replace 4 to 5")
            << ReviewPlacement{3, 5} << "line 2\nline 3\nnew a\nnew b\nline 6\nline 7";
    }

    void preview()
    {
        QFETCH(ReviewPlacement, initial);
        QFETCH(QString, preview);
        Sheet sheet(initial);
        QCOMPARE(sheet.preview(), preview);
    }

    void emptyLineIsASpace()
    {
        Sheet sheet(ReviewPlacement{0, 0}, proposal,
                    {QStringLiteral("a"), QString(), QStringLiteral("c")});
        const auto *model = sheet.list()->model();
        QCOMPARE(model->index(1, 0).data(Qt::DisplayRole).toString(), QStringLiteral(" "));
        // The user role holds the line number counted from 1, so model row 1 gives 2.
        QCOMPARE(model->index(1, 0).data(Qt::UserRole).toInt(), 2);
    }

    // Opening centres the initial start row, and so does each change of the first field.
    void centresTheStartRow()
    {
        Sheet sheet(ReviewPlacement{150, 152}, proposal, page(400));
        QListView *list = sheet.list();
        auto centredOn = [list](int row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            // The row's middle may miss the middle of the viewport by up to one row height.
            return rect.isValid() &&
                   qAbs(rect.center().y() - list->viewport()->height() / 2) <= rect.height();
        };
        QVERIFY(centredOn(150));
        // The last line goes first: with the old 152 still in place, a start of 300 would be no
        // valid range and the list would not move.
        sheet.type(sheet.end(), QStringLiteral("400"));
        sheet.type(sheet.start(), QStringLiteral("300"));
        QVERIFY(centredOn(299));
        // No location: the list stays where it is.
        const int before = list->verticalScrollBar()->value();
        sheet.type(sheet.start(), QStringLiteral("x"));
        QCOMPARE(list->verticalScrollBar()->value(), before);
        // Past the last line in insert mode: the last row, as far down as the list goes.
        sheet.mode(QStringLiteral("Insert before line"))->click();
        // 401 gives placement {400, 400}, but the last model row is 399, so there is no row of
        // that number to scroll to.
        sheet.type(sheet.start(), QStringLiteral("401"));
        QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
        QVERIFY(list->viewport()->rect().contains(list->visualRect(list->model()->index(399, 0))));
    }

    void returnAccepts()
    {
        Sheet sheet(ReviewPlacement{2, 6});
        sheet.type(sheet.end(), QStringLiteral("4"));
        QTest::keyClick(sheet.end(), Qt::Key_Return);
        // Comparing the whole list also proves that the callback ran exactly once.
        QCOMPARE(*sheet.selected, (QList<ReviewPlacement>{{2, 4}}));
        QVERIFY(!sheet.picker->isVisible());
        QCOMPARE(sheet.picker->result(), int(QDialog::Accepted));
    }

    void cancelOnlyCloses()
    {
        Sheet sheet(ReviewPlacement{2, 6});
        sheet.button(QStringLiteral("Cancel"))->click();
        QVERIFY(sheet.selected->isEmpty());
        QVERIFY(!sheet.picker->isVisible());

        // The first sheet is already closed, so Escape gets a new one. The key goes to the line
        // edit, which leaves it to the dialog to close.
        Sheet escaped(ReviewPlacement{2, 6});
        QTest::keyClick(escaped.start(), Qt::Key_Escape);
        QVERIFY(escaped.selected->isEmpty());
        QVERIFY(!escaped.picker->isVisible());
    }
};

QTEST_MAIN(TestPlacementPicker)
#include "tst_placementpicker.moc"
