// The copy button of code blocks and diagram headers, on a manual clock.

#include "editor/codecopybutton.h"
#include "platform/clock.h"
#include "platform/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A pasteboard that takes nothing.
class RefusingPasteboard : public Pasteboard
{
public:
    // The base class gets no clipboard and needs none, as the override below answers without
    // calling it.
    RefusingPasteboard() : Pasteboard(nullptr) {}
    bool writeText(const QString &) override
    {
        ++attempts;
        return false;
    }
    // Lets a test tell a refused click from one that never reached the pasteboard.
    int attempts = 0;
};

} // namespace

// Time moves only when a test advances its ManualClock, so a delay is checked to the millisecond
// without waiting for it.
class TestCodeCopyButton : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeASmallCopyButton();
    void titleStaysUntilLastClickIsOld();
    void refusalSaysTryAgain();
    void anotherTextResetsAtOnce();
    void pasteboardReadsBack();
};

void TestCodeCopyButton::looksLikeASmallCopyButton()
{
    // Declared before the button that is given its address, so it is destroyed after it.
    ManualClock clock;
    CodeCopyButton button("x", std::make_shared<Pasteboard>(QGuiApplication::clipboard()), nullptr,
                          &clock);
    QCOMPARE(button.QPushButton::text(), "Copy");
    QCOMPARE(button.accessibleName(), "Copy code");
    QVERIFY(button.isFlat());
    QCOMPARE(button.size(), QSize(68, 22));
}

// The title goes back 1500 ms after the last click. With clicks at 0 and 1000 ms, the reset due at
// 1500 must be ignored and the one at 2500 must act.
void TestCodeCopyButton::titleStaysUntilLastClickIsOld()
{
    ManualClock clock;
    QClipboard *clipboard = QGuiApplication::clipboard();
    CodeCopyButton button("  code\n", std::make_shared<Pasteboard>(clipboard), nullptr, &clock);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(button.QPushButton::text(), "Copied");
    // The text is copied exactly, with its leading spaces and line break.
    QCOMPARE(clipboard->text(), "  code\n");
    clock.advance(1000ms);
    QTest::mouseClick(&button, Qt::LeftButton);
    // The first click's reset falls due now and must not change the title.
    clock.advance(1000ms);
    QCOMPARE(button.QPushButton::text(), "Copied");
    // The clock is now at 2499 ms, the last moment before the second click's reset.
    clock.advance(499ms);
    QCOMPARE(button.QPushButton::text(), "Copied");
    clock.advance(1ms);
    QCOMPARE(button.QPushButton::text(), "Copy");
}

void TestCodeCopyButton::refusalSaysTryAgain()
{
    ManualClock clock;
    auto refusing = std::make_shared<RefusingPasteboard>();
    CodeCopyButton button("code", refusing, nullptr, &clock);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(refusing->attempts, 1);
    QCOMPARE(button.QPushButton::text(), "Try again");
    // A refusal's title lasts as long as a success's.
    clock.advance(1500ms);
    QCOMPARE(button.QPushButton::text(), "Copy");
}

void TestCodeCopyButton::anotherTextResetsAtOnce()
{
    ManualClock clock;
    CodeCopyButton button("one", std::make_shared<Pasteboard>(QGuiApplication::clipboard()),
                          nullptr, &clock);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Setting the text it already has leaves the title alone; only a different text resets it.
    button.setCopyText("one");
    QCOMPARE(button.QPushButton::text(), "Copied");
    button.setCopyText("two");
    QCOMPARE(button.QPushButton::text(), "Copy");
    QCOMPARE(button.copyText(), "two");
    // The old reset does nothing to a later click.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), "two");
    clock.advance(1000ms);
    QCOMPARE(button.QPushButton::text(), "Copied");
}

void TestCodeCopyButton::pasteboardReadsBack()
{
    Pasteboard board(QGuiApplication::clipboard());
    // An accented letter and a tab must both come back unchanged.
    QVERIFY(board.writeText("é\ttext"));
    QCOMPARE(QGuiApplication::clipboard()->text(), "é\ttext");
    // Without a clipboard nothing is written.
    QVERIFY(!Pasteboard(nullptr).writeText("x"));
}

// Creates the full application object, which widgets and the clipboard need.
QTEST_MAIN(TestCodeCopyButton)
#include "tst_codecopybutton.moc"
