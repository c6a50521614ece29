// The licences window: the index decoder, the joined text of a notice, the window's list, filter
// and text, and the notices that ship with the application.

#include "platform/textstyle.h"
#include "window/licensetextview.h"
#include "window/opensourcelicensesview.h"
#include "window/opensourcenotice.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A Licenses folder of its own: an index and the files it names.
struct Folder
{
    // The temporary folder and everything in it goes when the Folder is destroyed, so each test
    // declares its Folder before the view that reads from it.
    QTemporaryDir dir;

    // Replaces a file that is already there, which lets a test change a notice between two
    // openings of the window. A failure ends the whole program: a fixture only half written would
    // otherwise look like the unreadable files that some tests set up on purpose.
    void write(const QString &rel, const QByteArray &bytes)
    {
        const QString path = dir.filePath(rel);
        // Makes the parent folders first, as open() does not: "x/one.txt" needs "x". For
        // "index.json" the parent is the temporary folder itself, and mkpath() also succeeds on a
        // folder that exists.
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write the fixture");
    }
    // Can only produce a well-formed JSON array; tests of a broken index pass their raw bytes to
    // write() instead.
    void index(const QJsonArray &notices) { write("index.json", QJsonDocument(notices).toJson()); }
    QString path() const { return dir.path(); }
};

QJsonObject file(const QString &name, const QString &path)
{
    return {{"name", name}, {"path", path}};
}

// Builds an entry with just the keys that decodeIndex() insists on. Nothing here keeps ids apart,
// so a test can repeat one deliberately.
QJsonObject notice(const QString &id, const QString &title, const QJsonArray &files)
{
    return {{"id", id}, {"title", title}, {"files", files}};
}

// The filter hides rows instead of removing them, so count() stays the same while a search is on
// and the hidden flag of each row has to be asked.
QStringList visibleTitles(OpenSourceLicensesView &view)
{
    QStringList out;
    for (int row = 0; row < view.list()->count(); ++row) {
        if (!view.list()->item(row)->isHidden())
            out.append(view.list()->item(row)->text());
    }
    return out;
}

// Reads from the built bundle, not from the source tree. A file that can't be opened gives an
// empty string, which a caller can't tell from an empty file.
QString readBuilt(const QString &rel)
{
    // The path is joined from adjacent string literals at compile time, so HOLLET_BUNDLE_DIR has
    // to be defined as a quoted literal.
    QFile in(QStringLiteral(HOLLET_BUNDLE_DIR "/Contents/Resources/Licenses/") + rel);
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
}

// An unreadable file gives no lines instead of an error, so callers check for an entry they know
// must be there. Text that ends in a newline gives one last empty line.
QStringList lines(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(in.readAll()).split(u'\n');
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests build their own Folder, but the window that present() opens is
// shared by the whole program, so a test that uses it must also close it.
class TestLicenses : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void joinsFilesWithTheSeparator();
    void unreadableFiles_data();
    void unreadableFiles();
    void emptyIndexKeepsThePrompt();
    void brokenIndexShowsOnlyTheSentence_data();
    void brokenIndexShowsOnlyTheSentence();
    void unreadableFirstNoticeKeepsTheList();
    void filterFoldsCaseAndKeepsOrder();
    void selectionRulesAndRepeatedIds();
    void equalTextKeepsTheScroll();
    void nothingScrollsSideways();
    void oneWindowReadAfreshPerOpening();
    void closeKeys_data();
    void closeKeys();
    void shippedNoticesDecodeAndRead();
    void shippedNoticesCoverEveryPackage();
};

// One faulty entry, or one faulty file inside an entry, fails the whole index; there is no partial
// list.
void TestLicenses::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("ids"); // "<none>" when decoding fails
    const QStringList none{"<none>"};
    QTest::newRow("notices, other keys ignored")
        << QByteArray(R"([{"id":"a","title":"A","files":[{"name":"n","path":"p","x":1}],
                          "packages":["z"]},{"id":"b","title":"B","files":[]}])")
        << QStringList{"a", "b"};
    QTest::newRow("empty array") << QByteArray("[]") << QStringList{};
    QTest::newRow("repeated id kept") << QByteArray(R"([{"id":"a","title":"A","files":[]},
                                                       {"id":"a","title":"A2","files":[]}])")
                                      << QStringList{"a", "a"};
    QTest::newRow("no files") << QByteArray(R"([{"id":"a","title":"A"}])") << none;
    QTest::newRow("no title") << QByteArray(R"([{"id":"a","files":[]}])") << none;
    QTest::newRow("number id") << QByteArray(R"([{"id":1,"title":"A","files":[]}])") << none;
    QTest::newRow("file without path")
        << QByteArray(R"([{"id":"a","title":"A","files":[{"name":"n"}]}])") << none;
    QTest::newRow("file path null")
        << QByteArray(R"([{"id":"a","title":"A","files":[{"name":"n","path":null}]}])") << none;
    QTest::newRow("object, not array") << QByteArray(R"({"id":"a"})") << none;
    QTest::newRow("not JSON") << QByteArray("[{") << none;
    // No bytes at all is not a JSON document, so unlike "[]" this fails.
    QTest::newRow("empty file") << QByteArray() << none;
}

void TestLicenses::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, ids);
    const auto notices = OpenSourceNotice::decodeIndex(json);
    // Starts as the failure marker and is cleared only once decoding succeeds, so an empty list
    // and no list compare differently.
    QStringList got{"<none>"};
    if (notices) {
        got.clear();
        for (const OpenSourceNotice &n : *notices)
            got.append(n.id);
    }
    QCOMPARE(got, ids);
}

void TestLicenses::joinsFilesWithTheSeparator()
{
    Folder f;
    f.write("x/one.txt", "First text\n");
    // A hex escape takes in every hex digit that follows it. The text after \xBF can start with
    // "S", but a word starting with a letter from A to F would be swallowed by the escape.
    f.write("two", "\xEF\xBB\xBFSecond \xE2\x80\x94 text");
    const OpenSourceNotice notice{"x", "X", {{"One", "x/one.txt"}, {"Two", "two"}}};
    const QByteArray separator = OpenSourceNotice::separator().toUtf8();
    // Counted in UTF-8 bytes, not characters: two newlines, 32 rule characters of three bytes
    // each, and two newlines make 2 + 96 + 2 = 100.
    QCOMPARE(separator.size(), 100);
    QCOMPARE(separator, QByteArray("\n\n") + QString(32, QChar(0x2500)).toUtf8() + "\n\n");
    // Exactly: each name, a blank line, the content unchanged (its byte order mark too).
    QCOMPARE(notice.text(f.path())->toUtf8(), QByteArray("One\n\nFirst text\n") + separator +
                                                  "Two\n\n\xEF\xBB\xBFSecond \xE2\x80\x94 text");
    // A notice without files has an empty text, which is a value; nullopt is kept for files that
    // can't be read.
    QCOMPARE(OpenSourceNotice({"e", "E", {}}).text(f.path()), std::optional<QString>(QString()));
}

void TestLicenses::unreadableFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << "nothing-here";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("not UTF-8") << "latin1";
}

// The good file comes first, so its text is already at hand when the bad one fails. The result
// must still be nothing at all, never the part that could be read.
void TestLicenses::unreadableFiles()
{
    QFETCH(QString, path);
    Folder f;
    f.write("good", "fine");
    // The byte E9 opens a three-byte sequence in UTF-8, and here the file ends right after it, so
    // the content is not valid UTF-8.
    f.write("latin1", "caf\xE9");
    // The path exists but is a directory, so a check for existence alone would not catch it.
    QDir(f.path()).mkdir("folder");
    const OpenSourceNotice notice{"x", "X", {{"Good", "good"}, {"Bad", path}}};
    QCOMPARE(notice.text(f.path()), std::nullopt);
}

// An index with no entries is valid, so the window shows no error; it simply has nothing to select
// and the right side keeps its prompt.
void TestLicenses::emptyIndexKeepsThePrompt()
{
    Folder f;
    f.index({});
    OpenSourceLicensesView view(f.path());
    view.show();
    QCOMPARE(view.error(), std::nullopt);
    QCOMPARE(view.list()->count(), 0);
    QCOMPARE(view.selectedID(), std::nullopt);
    QCOMPARE(view.textView()->toPlainText(), OpenSourceLicensesView::placeholderText);
}

void TestLicenses::brokenIndexShowsOnlyTheSentence_data()
{
    QTest::addColumn<QByteArray>("index"); // "<missing>": no index file
    QTest::addColumn<bool>("noFolder");
    QTest::newRow("entry without files")
        << QByteArray(R"([{"id":"a","title":"A","files":[]},{"id":"b","title":"B"}])") << false;
    QTest::newRow("invalid JSON") << QByteArray("[") << false;
    QTest::newRow("no index") << QByteArray("<missing>") << false;
    // This index would load without trouble, so the error can only come from the folder being
    // absent.
    QTest::newRow("no resource folder") << QByteArray("[]") << true;
}

void TestLicenses::brokenIndexShowsOnlyTheSentence()
{
    QFETCH(QByteArray, index);
    QFETCH(bool, noFolder);
    Folder f;
    // Skipping the write leaves a folder that exists but has no index.json.
    if (index != "<missing>")
        f.write("index.json", index);
    OpenSourceLicensesView view(noFolder ? std::nullopt : std::optional<QString>(f.path()));
    view.show();
    QCOMPARE(view.error(), OpenSourceLicensesView::unavailableText);
    QVERIFY(!view.list()->isVisible());
    QVERIFY(!view.textView()->isVisible());
    // isVisible() is also false for a child of a hidden parent. isHidden() asks for the widget's
    // own flag, which shows that the splitter itself was hidden and took the list and the text
    // with it.
    QVERIFY(view.findChild<QSplitter *>()->isHidden());
}

// Opening the window selects the first notice, whose file "gone.txt" was never written. The
// failure belongs to that notice alone: its sentence stands in the text pane while the list stays
// usable, unlike a broken index, which hides both.
void TestLicenses::unreadableFirstNoticeKeepsTheList()
{
    Folder f;
    f.write("b.txt", "B licence");
    f.index(
        {notice("a", "Alpha", {file("A", "gone.txt")}), notice("b", "Beta", {file("B", "b.txt")})});
    OpenSourceLicensesView view(f.path());
    view.show();
    QCOMPARE(view.selectedID(), std::optional<QString>("a"));
    QCOMPARE(view.textView()->toPlainText(), OpenSourceLicensesView::unreadableText);
    QVERIFY(view.list()->isVisible());
    QCOMPARE(view.list()->count(), 2);
    // Another notice tries again.
    view.list()->item(1)->setSelected(true);
    QCOMPARE(view.selectedID(), std::optional<QString>("b"));
    QCOMPARE(view.textView()->toPlainText(), "B\n\nB licence");
}

void TestLicenses::filterFoldsCaseAndKeepsOrder()
{
    Folder f;
    f.index({notice("1", "OpenSSL", {}), notice("2", "Qt WebEngine", {}),
             notice("3", "libjpeg-turbo", {}), notice("4", "SSLeay Extras", {}),
             notice("5", "ICU", {})});
    OpenSourceLicensesView view(f.path());
    view.show();
    const QStringList all{"OpenSSL", "Qt WebEngine", "libjpeg-turbo", "SSLeay Extras", "ICU"};
    QCOMPARE(visibleTitles(view), all);
    struct Case
    {
        QString search;
        QStringList titles;
    };
    // The cases run one after another on the same view, so each filter starts from the rows the
    // previous one left. The last case has to bring back every row after "zzz" has hidden them
    // all.
    const QList<Case> cases{
        {"ssl", {"OpenSSL", "SSLeay Extras"}}, // lower case finds upper, also inside a word
        {"ENGINE", {"Qt WebEngine"}},
        {"jpeg-T", {"libjpeg-turbo"}},
        {" icu", {}}, // untrimmed
        {"zzz", {}},
        {"", all},
    };
    for (const Case &c : cases) {
        // Goes through the line edit as typing would, so the check on search() also covers the
        // connection from the field to the view.
        view.findChild<QLineEdit *>()->setText(c.search);
        QCOMPARE(view.search(), c.search);
        QCOMPARE(visibleTitles(view), c.titles);
        // filtered() and the hidden flags of the rows are two views of one filter, and they have
        // to agree in content and order.
        QStringList filtered;
        for (const OpenSourceNotice &n : view.filtered())
            filtered.append(n.title);
        QCOMPARE(filtered, c.titles);
    }
}

void TestLicenses::selectionRulesAndRepeatedIds()
{
    Folder f;
    f.write("a", "first a");
    f.write("a2", "second a");
    f.write("b", "b text");
    f.index({notice("a", "Alpha", {file("A", "a")}), notice("b", "Beta", {file("B", "b")}),
             notice("a", "Alpha again", {file("A2", "a2")})});
    OpenSourceLicensesView view(f.path());
    view.show();
    QCOMPARE(view.textView()->toPlainText(), "A\n\nfirst a");
    // The filter hides the selected notice: the first notice it shows takes its place, and
    // with none shown the prompt stands on the right; never the text of a hidden notice.
    view.setSearch("Beta");
    QCOMPARE(view.selectedID(), std::optional<QString>("b"));
    QCOMPARE(view.textView()->toPlainText(), "B\n\nb text");
    // The highlighted row has to move along with the selected id; otherwise the list and the text
    // would point to different notices.
    QCOMPARE(view.list()->selectedItems().size(), 1);
    QCOMPARE(view.list()->selectedItems().first()->text(), "Beta");
    view.setSearch("zzz");
    QCOMPARE(view.selectedID(), std::nullopt);
    QVERIFY(view.list()->selectedItems().isEmpty());
    QCOMPARE(view.textView()->toPlainText(), OpenSourceLicensesView::placeholderText);
    // With nothing selected, widening the filter selects the first notice shown, which is Alpha
    // again and not the Beta that was selected before "zzz".
    view.setSearch("");
    QCOMPARE(view.selectedID(), std::optional<QString>("a"));
    QCOMPARE(view.textView()->toPlainText(), "A\n\nfirst a");
    // A filter that still shows the selected notice keeps it.
    view.list()->item(1)->setSelected(true);
    view.setSearch("ta");
    QCOMPARE(view.selectedID(), std::optional<QString>("b"));
    view.setSearch("");
    view.list()->item(1)->setSelected(true);
    QCOMPARE(view.textView()->toPlainText(), "B\n\nb text");
    // Clearing the selection keeps the text.
    view.list()->clearSelection();
    // The id is gone but the text stays, in contrast to a filter that shows no notice, where the
    // prompt replaces the text.
    QCOMPARE(view.selectedID(), std::nullopt);
    QCOMPARE(view.textView()->toPlainText(), "B\n\nb text");
    // A repeated id shows the first notice with it.
    view.list()->item(2)->setSelected(true);
    // Selection is kept as an id, not a row. Row 2 carries the id "a", and looking that up finds
    // row 0, so the text is "first a" and not "second a".
    QCOMPARE(view.selectedID(), std::optional<QString>("a"));
    QCOMPARE(view.textView()->toPlainText(), "A\n\nfirst a");
}

void TestLicenses::equalTextKeepsTheScroll()
{
    LicenseTextView text;
    // Low enough that 300 lines overflow it; the scroll checks below mean nothing unless the bar
    // has a range.
    text.resize(400, 200);
    text.show();
    QCOMPARE(text.accessibleName(), "License text");
    QVERIFY(text.isReadOnly());
    QVERIFY(text.textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(text.font().pointSizeF(),
             TextStyle::monospaced(TextStyle::Font::callout).pointSizeF());
    QCOMPARE(text.document()->documentMargin(), 12.0);
    QStringList long1, long2;
    for (int i = 0; i < 300; ++i) {
        long1.append(QStringLiteral("line %1").arg(i));
        long2.append(QStringLiteral("other %1").arg(i));
    }
    text.setText(long1.join(u'\n'));
    QScrollBar *bar = text.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    // The second join makes a new string with the same characters, so the view must compare
    // content to see that nothing changed and leave the scroll position alone.
    text.setText(long1.join(u'\n'));
    QCOMPARE(bar->value(), middle);
    text.setText(long2.join(u'\n'));
    // A different text starts from its top, even though the bar stood halfway down the old one.
    QCOMPARE(bar->value(), 0);
    QCOMPARE(text.toPlainText(), long2.join(u'\n'));
}

void TestLicenses::nothingScrollsSideways()
{
    // At the window's smallest size, a title longer than the list is cut short and a notice's
    // run without a break (a rule of "=", a long path) wraps inside the pane.
    Folder f;
    // 160 characters with no place to break, so wrapping at word boundaries alone could not fit
    // the line into the pane.
    const QByteArray rule(160, '=');
    f.write("a", "/*" + rule + "*\n * Copyright\n" + QByteArray(140, 'x') + ".txt\n");
    f.index({notice("a", QStringLiteral("A title far longer than the list of components is wide, "
                                        "with more words after it"),
                    {file("A", "a")})});
    OpenSourceLicensesView view(f.path());
    view.resize(view.minimumSize());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.selectedID(), std::optional<QString>("a"));
    // Makes sure that the long run is really in the pane, since an empty text would pass the
    // scroll bar checks as well.
    QVERIFY(view.textView()->toPlainText().contains(QString::fromLatin1(rule)));
    QTRY_VERIFY(view.textView()->viewport()->width() > 0);
    QCOMPARE(view.textView()->horizontalScrollBar()->maximum(), 0);
    QVERIFY(!view.textView()->horizontalScrollBar()->isVisible());
    QVERIFY(!view.list()->horizontalScrollBar()->isVisible());
}

void TestLicenses::oneWindowReadAfreshPerOpening()
{
    Folder f;
    f.write("a", "old");
    f.index({notice("a", "Alpha", {file("A", "a")}), notice("b", "Beta", {})});
    OpenSourceLicensesView *first = OpenSourceLicensesView::present(f.path());
    QCOMPARE(first->windowTitle(), "Open Source Licenses");
    // The default size where the screen has room for it, and never an edge off the screen's
    // free area (the test screen is narrower than the default).
    const QRect free = first->screen()->availableGeometry();
    // The window frame takes part of the free area, so its extra width and height are subtracted
    // to get the largest content size that fits.
    const QSize room = free.size() - (first->frameGeometry().size() - first->size());
    // The smaller value counts separately for width and height: a room of 800 by 700 would give
    // 800 by 600.
    QCOMPARE(first->size(), QSize(880, 600).boundedTo(room));
    QVERIFY2(free.contains(first->frameGeometry()),
             qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5x%6")
                            .arg(first->frameGeometry().x())
                            .arg(first->frameGeometry().y())
                            .arg(first->frameGeometry().width())
                            .arg(first->frameGeometry().height())
                            .arg(free.width())
                            .arg(free.height())));
    QCOMPARE(OpenSourceLicensesView::present(f.path()), first); // one at a time
    QCOMPARE(OpenSourceLicensesView::current(), first);
    first->list()->item(1)->setSelected(true);
    QCOMPARE(first->selectedID(), std::optional<QString>("b"));

    // Closing ends it; the next opening makes its content afresh and reads the files again,
    // with the first notice selected.
    QPointer<OpenSourceLicensesView> closed(first);
    first->close();
    // Closing only schedules the deletion. The posted event is delivered here by hand, because the
    // test has no event loop running that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!closed);
    f.write("a", "new");
    f.index({notice("c", "Gamma", {}), notice("a", "Alpha", {file("A", "a")})});
    OpenSourceLicensesView *second = OpenSourceLicensesView::present(f.path());
    QCOMPARE(second->list()->count(), 2);
    // The notice selected before closing was "b", which the new index no longer has; the new
    // window starts from its own first entry.
    QCOMPARE(second->selectedID(), std::optional<QString>("c"));
    second->list()->item(1)->setSelected(true);
    QCOMPARE(second->textView()->toPlainText(), "A\n\nnew");
    // Leaves no window open for closeKeys(), which opens its own through the same present().
    second->close();
}

void TestLicenses::closeKeys_data()
{
    // Key and modifiers travel as plain int and are cast back to their Qt types when the key is
    // sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("inSearchField");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
    QTest::newRow("Escape in the search field") << int(Qt::Key_Escape) << int(Qt::NoModifier)
                                                << true;
    QTest::newRow("Ctrl+W") << int(Qt::Key_W) << int(Qt::ControlModifier) << false;
    QTest::newRow("Ctrl+W in the search field") << int(Qt::Key_W) << int(Qt::ControlModifier)
                                                << true;
}

void TestLicenses::closeKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, inSearchField);
    Folder f;
    f.index({notice("a", "Alpha", {})});
    QPointer<OpenSourceLicensesView> window = OpenSourceLicensesView::present(f.path());
    // Key shortcuts and focus depend on the window being active, so the test activates it and
    // waits before it sends a key.
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QWidget *target = window;
    if (inSearchField) {
        target = window->findChild<QLineEdit *>();
        target->setFocus();
        // Leaves text in the field that still matches "Alpha". Escape must close the window even
        // then, not merely clear the search.
        QTest::keyClicks(target, "alp");
    } else {
        window->list()->setFocus();
    }
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The pointer becomes null only when the object is destroyed, so this proves that the key both
    // closed the window and led to its deletion.
    QVERIFY(!window);
}

void TestLicenses::shippedNoticesDecodeAndRead()
{
    const QString folder = QStringLiteral(HOLLET_BUNDLE_DIR "/Contents/Resources/Licenses");
    QFile index(folder + "/index.json");
    QVERIFY2(index.open(QIODevice::ReadOnly), "the build copies resources/licenses");
    const auto notices = OpenSourceNotice::decodeIndex(index.readAll());
    QVERIFY(notices);
    QVERIFY(!notices->isEmpty());
    QSet<QString> ids;
    for (const OpenSourceNotice &notice : *notices) {
        // The decoder accepts repeated ids, but the shipped index must not have them: the window
        // finds a notice by id, so a second one with the same id could never show its text.
        QVERIFY2(!ids.contains(notice.id), qPrintable(notice.id));
        ids.insert(notice.id);
        QVERIFY2(!notice.files.isEmpty(), qPrintable(notice.id));
        for (const OpenSourceNotice::File &file : notice.files) {
            QFile in(folder + u'/' + file.path);
            QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(file.path));
            const QByteArray bytes = in.readAll();
            // Trimming first makes a file of nothing but spaces and newlines count as empty.
            QVERIFY2(!bytes.trimmed().isEmpty(), qPrintable(file.path));
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            (void)utf8.decode(bytes);
            QVERIFY2(!utf8.hasError(), qPrintable(file.path));
        }
        // A single file that can't be read would leave the notice without any text, so this asks
        // for the joined text just as the window does.
        QVERIFY(notice.text(folder).has_value());
    }
    // And the window shows them.
    OpenSourceLicensesView view(folder);
    view.show();
    QCOMPARE(view.error(), std::nullopt);
    QCOMPARE(view.list()->count(), notices->size());
    // The first notice is selected on opening, and a notice's text begins with the name of its
    // first file.
    QVERIFY(view.textView()->toPlainText().startsWith(notices->first().files.first().name));
}

// Compares two sets: the packages the shipped notices claim to cover, and those the project uses
// according to its apt list and npm lock files, minus the exempt tools. Claims beyond what is
// needed are not reported.
void TestLicenses::shippedNoticesCoverEveryPackage()
{
    const QString source = QStringLiteral(HOLLET_SOURCE_DIR);
    // What the notices say they cover.
    const QJsonArray index = QJsonDocument::fromJson(readBuilt("index.json").toUtf8()).array();
    QSet<QString> covered;
    for (const QJsonValue &notice : index) {
        // A notice without a "packages" key gives an empty array here and adds nothing.
        for (const QJsonValue &package : notice.toObject().value("packages").toArray())
            covered.insert(package.toString());
    }
    // The build and test tools the script exempts.
    QSet<QString> exempt;
    // Turns true at the bottom of the loop, after the line with the begin marker has been passed,
    // so quoted words on that line are not collected. The end marker is tested first and stops the
    // reading before its own line is scanned.
    bool inList = false;
    for (const QString &line : lines(source + "/scripts/update-licenses")) {
        if (line.contains("build-tools:end"))
            break;
        if (inList) {
            // Takes every quoted word on a line, without its quotes: a line holding "a" "b" adds
            // both a and b.
            const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
            for (auto it = quoted.globalMatch(line); it.hasNext();)
                exempt.insert(it.next().captured(1));
        }
        inList = inList || line.contains("build-tools:begin");
    }
    // Fails if the script can't be read or its markers have changed. An empty exempt list would
    // otherwise surface later as a confusing list of missing notices.
    QVERIFY(exempt.contains("cmake"));

    QStringList needed;
    // The loop variable is a copy, so trimming it is possible. What is left after blank lines,
    // comment lines and exempt tools is taken whole as one package name.
    for (QString line : lines(source + "/scripts/apt-packages.txt")) {
        line = line.trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#') && !exempt.contains(line))
            needed.append(line);
    }
    // Every npm package that a page of resources/ bundles (not the build's own tools).
    const QDir resources(source + "/resources");
    for (const QString &dir : resources.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile lock(resources.filePath(dir + "/package-lock.json"));
        // A folder without a lock file bundles no npm packages and is passed over.
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject packages =
            QJsonDocument::fromJson(lock.readAll()).object().value("packages").toObject();
        for (auto it = packages.begin(); it != packages.end(); ++it) {
            // The last occurrence counts, because packages can be nested:
            // "node_modules/a/node_modules/b" is the package b. The entry for the page itself has
            // no such part in its key, gives -1 and is skipped.
            const qsizetype at = it.key().lastIndexOf("node_modules/");
            if (at < 0 || it.value().toObject().value("dev").toBool())
                continue;
            // 13 is the length of "node_modules/", so "node_modules/@codemirror/view" becomes
            // "npm:@codemirror/view". The prefix keeps npm names apart from apt packages of the
            // same name.
            needed.append("npm:" + it.key().mid(at + 13));
        }
    }
    // These two known entries prove that both sources were really read; with an empty list the
    // final check would pass without having compared anything.
    QVERIFY(needed.contains("qt6-base-dev"));
    QVERIFY(needed.contains("npm:@codemirror/view"));
    // Gathers every gap before failing, so one run names them all. A package that two pages bundle
    // can appear twice.
    QStringList missing;
    for (const QString &package : needed) {
        if (!covered.contains(package))
            missing.append(package);
    }
    QVERIFY2(missing.isEmpty(), qPrintable("no notice covers: " + missing.join(", ") +
                                           " (add it to resources/licenses/index.json and run "
                                           "scripts/update-licenses)"));
}

QTEST_MAIN(TestLicenses)
#include "tst_licenses.moc"
