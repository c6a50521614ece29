// Basic extraction rules driven by a fake recognizer, the Unicode rules behind the choice
// between embedded and recognized text, and the Tesseract adapter itself.

#include "basicextraction.h"
#include "extracterror.h"
#include "pagerenderer.h"
#include "tesseractengine.h"
#include "tesseractrecognizer.h"
#include "textrecognizer.h"
#include "unicodetext.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <QDir>
#include <QtTest>

#include <tesseract/baseapi.h>

#include <memory>

using namespace extract;

// QFETCH and addColumn store the column in a QVariant, so this vector type has to be known to the
// meta-type system. The macro must stand at global scope, ahead of the data functions that use the
// type.
Q_DECLARE_METATYPE(std::vector<extract::TextObservation>)

namespace {

// An observation with a best candidate. Even with empty text it counts as a line, unlike `nothing`
// below.
TextObservation line(const char *text, float confidence)
{
    return {TextCandidate{text, confidence}};
}

// An observation whose `best` is empty: it adds neither a line nor a line break to the page and
// has no confidence to judge.
const TextObservation nothing{};

// Answers each page from a script; counts how often it is made and used.
class FakeRecognizer : public TextRecognizer
{
public:
    // One entry per call of recognize, not per page number: a page that keeps its embedded text
    // without recognition uses up no entry.
    std::vector<std::vector<TextObservation>> script;
    // Also the index of the next script entry. A call that throws because of `fail` is not
    // counted.
    int calls = 0;
    bool fail = false;

    std::vector<TextObservation> recognize(const RgbImage &image) override
    {
        // Checked before `fail`, so an empty image shows up as its own error and not as the
        // scripted failure.
        if (image.width < 1 || image.height < 1)
            throw std::logic_error("no image");
        if (fail)
            throw std::runtime_error("recognizer failed");
        // at() throws std::out_of_range when there are more calls than entries, so a page
        // recognized unexpectedly fails the test instead of reading past the script.
        return script.at(std::size_t(calls++));
    }
};

// The caller owns the document. Poppler returns null when the file cannot be opened, and that null
// is passed on.
std::unique_ptr<poppler::document> fixture(const char *name)
{
    return std::unique_ptr<poppler::document>(
        poppler::document::load_from_file(std::string(EXTRACT_FIXTURES) + "/" + name));
}

QStringList toList(const std::vector<std::string> &values)
{
    QStringList list;
    for (const std::string &value : values)
        list << QString::fromStdString(value);
    return list;
}

// Linux lists one directory per thread of the process under /proc/self/task. The filter drops "."
// and "..", which would otherwise add two.
int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot once for each row of
// the function of the same name ending in _data.
class TestExtractBasic : public QObject
{
    Q_OBJECT

private slots:
    void letterAndNumberCount_data();
    void letterAndNumberCount();
    void trimming_data();
    void trimming();
    void embeddedNormalization_data();
    void embeddedNormalization();
    void embeddedNormalizationOfBrokenText();
    void recognizedPage_data();
    void recognizedPage();
    void warningsInPageOrder();
    void shortEmbeddedText_data();
    void shortEmbeddedText();
    void shortEmbeddedTextAgainstRealRecognition();
    void recognizerOnlyWhenNeeded();
    void recognizerFailureEndsTheRun();
    void tesseractOnOneThread();
    void tesseractWithoutModels();
    void noDotlessI();
};

// What counts is a user-perceived character whose first code point is a letter or number. "Hello,
// world! 42." gives 5 + 5 + 2 = 12.
void TestExtractBasic::letterAndNumberCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("Latin with punctuation and spaces") << "Hello, world! 42." << 12;
    QTest::newRow("dots and dashes") << "-.-.-.-.-.-.-.-.-.-.--..--" << 0;
    QTest::newRow("symbols") << "€ $ % & © ™ → ☺" << 0;
    QTest::newRow("Greek, Cyrillic, CJK") << "αβγ ЖД 漢字" << 7;
    // Numbers are more than decimal digits: two Arabic-Indic and two Devanagari digits, the
    // fraction and the Roman numeral make 2 + 2 + 1 + 1 = 6.
    QTest::newRow("digits of other scripts and fractions") << "٣٤ ५६ ½ Ⅻ" << 6;
    QTest::newRow("combining mark makes one character") << "e\u0301e\u0301" << 2;
    // Three code points, each a letter, join into one syllable; counting by code point would give
    // 3.
    QTest::newRow("Hangul syllable from jamo") << "\u1100\u1161\u11A8" << 1;
    // Counting does not unfold ligatures. Text normalized first, as embeddedNormalization shows,
    // would give 2 here for "fl".
    QTest::newRow("ligature is one character") << "\uFB02" << 1;
    QTest::newRow("emoji and flags") << "😀 🇩🇪 👍🏽" << 0;
    QTest::newRow("keycap digit counts by its first code point") << "1\uFE0F\u20E3" << 1;
    QTest::newRow("CRLF and tabs") << "a\r\nb\tc" << 3;
}

// With the limit of 2, a row of 12 must give exactly 2, while rows of 0 and 1 keep their value.
void TestExtractBasic::letterAndNumberCount()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(countLettersAndNumbers(text.toStdString()), count);
    // Counting may stop at a limit, which must not change the answer below it.
    QCOMPARE(countLettersAndNumbers(text.toStdString(), 2), std::min(count, 2));
}

void TestExtractBasic::trimming_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("nothing to trim") << "a b"
                                     << "a b";
    QTest::newRow("ASCII white space and form feed") << " \t\n\r\f\va b\n\n\f"
                                                     << "a b";
    QTest::newRow("Unicode spaces and separators") << "\u00A0\u2003\u3000a\u2028\u2029\u0085"
                                                   << "a";
    QTest::newRow("only white space") << " \n\u00A0 "
                                      << "";
    // U+200B lacks the Unicode White_Space property despite its name, so it stays and also shields
    // what lies inside it.
    QTest::newRow("zero-width space is not white space") << "\u200Ba\u200B"
                                                         << "\u200Ba\u200B";
    QTest::newRow("inner white space kept") << "  a \n\n b  "
                                            << "a \n\n b";
}

void TestExtractBasic::trimming()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(QString::fromStdString(trimWhitespace(text.toStdString())), trimmed);
}

void TestExtractBasic::embeddedNormalization_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    // The seven ligatures unfold to ff, fi, fl, ffi, ffl, st and st; U+FB05, written with a long
    // s, also ends up with a plain s.
    QTest::newRow("ligatures") << "\uFB00\uFB01\uFB02\uFB03\uFB04\uFB05\uFB06"
                               << "fffiflffifflstst";
    QTest::newRow("in words") << "\uFB02ower \uFB01eld"
                              << "flower field";
    QTest::newRow("composed to NFC") << "e\u0301 A\u030A"
                                     << "é Å";
    // Guards against normalizing the whole text to NFKC, which would turn "x²" into "x2" and the
    // full-width f into a plain one.
    QTest::newRow("compatibility forms other than ligatures kept") << "x² ｆ"
                                                                   << "x² ｆ";
}

// The literal is split because a \x escape takes in every hex digit that follows, and "b" is one.
// The two bytes at the end are the start of a three-byte sequence and together become a single
// U+FFFD.
void TestExtractBasic::embeddedNormalizationOfBrokenText()
{
    // Ill-formed UTF-8 (a lone continuation byte, a truncated sequence) reads as U+FFFD.
    const std::string text = "a\x80"
                             "b\xEF\xAC";
    QCOMPARE(QString::fromStdString(normalizeEmbeddedText(text)), QString("a\uFFFDb\uFFFD"));
}

void TestExtractBasic::embeddedNormalization()
{
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QCOMPARE(QString::fromStdString(normalizeEmbeddedText(text.toStdString())), normalized);
}

// Rows for one page, always number 7. The accuracy warning starts strictly below 0.6: a line at
// 0.6 gives none, one at 0.59 does.
void TestExtractBasic::recognizedPage_data()
{
    QTest::addColumn<std::vector<TextObservation>>("observations");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("warnings");
    const QString noText = "Page 7 contains no recognized text.";
    const QString accuracy = "Check OCR accuracy on page 7.";
    QTest::newRow("lines joined, not trimmed")
        << std::vector{line(" a ", 0.9f), line("b", 0.6f)} << " a \nb" << QStringList();
    // Two weak lines still give one warning, since it speaks of the page and not of the line.
    QTest::newRow("0.59 then 0.3: one accuracy warning")
        << std::vector{line("a", 0.59f), line("b", 0.3f)} << "a\nb" << QStringList{accuracy};
    // The first line is good, so the check has to look at every line and not stop at the first.
    QTest::newRow("low confidence later on")
        << std::vector{line("a", 0.99f), line("b", 0.1f)} << "a\nb" << QStringList{accuracy};
    QTest::newRow("observation without text contributes nothing")
        << std::vector{nothing, line("x", 0.9f), nothing} << "x" << QStringList();
    QTest::newRow("no observations") << std::vector<TextObservation>{} << "" << QStringList{noText};
    QTest::newRow("only observations without text")
        << std::vector{nothing, nothing} << "" << QStringList{noText};
    // Both warnings apply here, and their order is fixed: missing text first, then accuracy.
    QTest::newRow("empty line of low confidence")
        << std::vector{line("", 0.2f)} << "" << QStringList{noText, accuracy};
    // The empty line keeps its place and leaves two line breaks in a row, where an observation
    // without a candidate would leave one.
    QTest::newRow("empty lines still join")
        << std::vector{line("a", 0.9f), line("", 0.9f), line("b", 0.9f)} << "a\n\nb"
        << QStringList();
}

void TestExtractBasic::recognizedPage()
{
    QFETCH(std::vector<TextObservation>, observations);
    QFETCH(QString, text);
    QFETCH(QStringList, warnings);
    BasicResult result;
    // A warning already present must survive in front, because the pages of a run add to the same
    // result.
    result.warnings.push_back("earlier");
    addRecognizedPage(7, observations, result);
    QCOMPARE(result.pages.size(), 1u);
    QCOMPARE(result.pages[0].number, 7);
    QCOMPARE(result.pages[0].method, std::string("vision-ocr"));
    QCOMPARE(QString::fromStdString(result.pages[0].text), text);
    QCOMPARE(toList(result.warnings), QStringList{"earlier"} + warnings);
}

// Forcing recognition sends all four pages of basic.pdf to the recognizer, even page 1 with its
// long embedded text, so script entry n belongs to page n.
void TestExtractBasic::warningsInPageOrder()
{
    const auto document = fixture("basic.pdf");
    QVERIFY(document);
    FakeRecognizer fake;
    // Page 1 is read with low confidence, page 2 yields no observations, page 3 one without text,
    // and page 4 is read well and adds no warning.
    fake.script = {{line("one", 0.59f), line("two", 0.3f)}, {}, {nothing}, {line("x", 0.9f)}};
    int made = 0;
    const BasicResult result = extractBasic(*document, true, [&]() -> TextRecognizer & {
        ++made;
        return fake;
    });
    QCOMPARE(fake.calls, 4);
    QCOMPARE(toList(result.warnings),
             QStringList({"Check OCR accuracy on page 1.", "Page 2 contains no recognized text.",
                          "Page 3 contains no recognized text.",
                          "Check the original for table layout and reading order."}));
    QCOMPARE(result.pages[0].text, std::string("one\ntwo"));

    const auto answer = basicAnswer(result, "Example OS 1");
    QCOMPARE(QString::fromStdString(answer.at("version").get<std::string>()), "1 / Example OS 1");
    QCOMPARE(QString::fromStdString(answer.at("provider").get<std::string>()),
             "apple-pdfkit-vision");
}

// Recognized text replaces short embedded text only if it has at least as many letters and
// numbers. The expected warnings leave out the closing one, which the test appends itself.
void TestExtractBasic::shortEmbeddedText_data()
{
    // Page 2 of basic.pdf carries 23 letters ("ABCDEFGHIJ, KLMNOPQRST! UVW."), page 3 nothing.
    QTest::addColumn<std::vector<TextObservation>>("recognized");
    QTest::addColumn<bool>("forceOCR");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("warnings");
    const QString embedded = "ABCDEFGHIJ, KLMNOPQRST! UVW.";
    const QString blank = "Page 3 contains no recognized text.";
    // The dots make the recognized text longer but count for nothing, so it is 3 against 23. The
    // confidence of 0.3 brings no warning because the discarded reading takes its warnings with
    // it.
    QTest::newRow("fewer letters: the embedded text stays, without warnings")
        << std::vector{line("ABC", 0.3f), line("...........................", 0.9f)} << false
        << "embedded" << embedded << QStringList{blank};
    QTest::newRow("nothing recognized: the embedded text stays")
        << std::vector<TextObservation>{} << false << "embedded" << embedded << QStringList{blank};
    // 10 + 10 + 2 = 22 against 23, the nearest case in which the embedded text still wins.
    QTest::newRow("one letter fewer") << std::vector{line("ABCDEFGHIJ KLMNOPQRST UV", 0.9f)}
                                      << false << "embedded" << embedded << QStringList{blank};
    // A tie at 10 + 13 = 23 goes to recognition, and its line at 0.5 then brings the accuracy
    // warning.
    QTest::newRow("as many letters: recognition")
        << std::vector{line("ABCDEFGHIJ", 0.9f), line("KLMNOPQRST UVW", 0.5f)} << false
        << "vision-ocr"
        << "ABCDEFGHIJ\nKLMNOPQRST UVW" << QStringList{"Check OCR accuracy on page 2.", blank};
    QTest::newRow("more letters: recognition")
        << std::vector{line("ABCDEFGHIJ KLMNOPQRST UVW XYZ", 0.9f)} << false << "vision-ocr"
        << "ABCDEFGHIJ KLMNOPQRST UVW XYZ" << QStringList{blank};
    QTest::newRow("forced: recognition even when it reads less")
        << std::vector{line("ABC", 0.9f)} << true << "vision-ocr"
        << "ABC" << QStringList{blank};
}

void TestExtractBasic::shortEmbeddedText()
{
    QFETCH(std::vector<TextObservation>, recognized);
    QFETCH(bool, forceOCR);
    QFETCH(QString, method);
    QFETCH(QString, text);
    QFETCH(QStringList, warnings);
    const auto document = fixture("basic.pdf");
    FakeRecognizer fake;
    // Unforced, page 1 keeps its embedded text of 30 letters without a call, so these entries
    // serve pages 2, 3 and 4.
    fake.script = {recognized, {}, {line("HELLO WORLD", 0.9f)}};
    // Forced, page 1 is recognized too and needs an entry in front; without it each later page
    // would get the answer meant for the next.
    if (forceOCR)
        fake.script.insert(fake.script.begin(), {line("Embedded text, long enough.", 0.9f)});
    const BasicResult result =
        extractBasic(*document, forceOCR, [&]() -> TextRecognizer & { return fake; });
    QCOMPARE(fake.calls, forceOCR ? 4 : 3);
    QCOMPARE(result.pages.size(), 4u);
    QCOMPARE(QString::fromStdString(result.pages[1].method), method);
    QCOMPARE(QString::fromStdString(result.pages[1].text), text);
    // The blank page has nothing to keep: its empty recognition stands.
    QCOMPARE(result.pages[2].method, std::string("vision-ocr"));
    QCOMPARE(result.pages[2].text, std::string());
    QCOMPARE(toList(result.warnings), warnings + QStringList{closingWarning});
}

// The hidden text is never drawn, so the engine sees only the picture. On page 1 "HI" gives 2
// against 20 and loses; on page 2 "HELLO WORLD AGAIN" gives 15 against 5 and wins.
void TestExtractBasic::shortEmbeddedTextAgainstRealRecognition()
{
    // Page 1: 20 hidden letters and digits over a picture of "HI"; page 2: "Page 3" hidden
    // over a picture of a longer text.
    const auto document = fixture("shorttext.pdf");
    QVERIFY(document);
    TesseractRecognizer recognizer(HOLLET_TESSDATA_DIR);
    const BasicResult result =
        extractBasic(*document, false, [&]() -> TextRecognizer & { return recognizer; });
    QCOMPARE(result.pages.size(), 2u);
    QCOMPARE(result.pages[0].method, std::string("embedded"));
    QCOMPARE(result.pages[0].text, std::string("Concept index: yaml 2047"));
    QCOMPARE(result.pages[1].method, std::string("vision-ocr"));
    QVERIFY2(QString::fromStdString(result.pages[1].text).contains("HELLO WORLD AGAIN"),
             result.pages[1].text.c_str());
}

// The recognizer comes from a callback so that a document with enough embedded text never pays for
// creating one; `made` must stay 0.
void TestExtractBasic::recognizerOnlyWhenNeeded()
{
    const auto document = fixture("text.pdf");
    int made = 0;
    FakeRecognizer fake;
    const BasicResult result = extractBasic(*document, false, [&]() -> TextRecognizer & {
        ++made;
        return fake;
    });
    QCOMPARE(made, 0);
    QCOMPARE(result.pages.size(), 1u);
    QCOMPARE(result.pages[0].method, std::string("embedded"));
    QCOMPARE(toList(result.warnings),
             QStringList{"Check the original for table layout and reading order."});
}

// Page 1 needs no recognizer, so the failure arises on page 2. The exception has to leave
// extractBasic as a plain one; if nothing is thrown, both flags stay false and the last check
// fails.
void TestExtractBasic::recognizerFailureEndsTheRun()
{
    const auto document = fixture("basic.pdf");
    FakeRecognizer fake;
    fake.fail = true;
    bool extractError = false, otherError = false;
    try {
        extractBasic(*document, false, [&]() -> TextRecognizer & { return fake; });
    } catch (const ExtractError &) {
        extractError = true; // would bring its own sentence: wrong for a recognizer failure
    } catch (const std::exception &) {
        otherError = true;
    }
    QVERIFY(!extractError);
    QVERIFY(otherError);
}

void TestExtractBasic::tesseractOnOneThread()
{
    const auto document = fixture("basic.pdf");
    // Poppler counts pages from 0, so this is page 4, the picture of "HELLO WORLD".
    const std::unique_ptr<poppler::page> page(document->create_page(3));
    const RgbImage image = renderPage(*page, 2400);
    // Taken after rendering and before the recognizer exists, so that only threads started by
    // recognition can change the number.
    const int threadsBefore = threadCount();
    TesseractRecognizer recognizer(HOLLET_TESSDATA_DIR);
    const auto observations = recognizer.recognize(image);
    // libgomp keeps its pool threads alive after a parallel region, so any would still show.
    QCOMPARE(threadCount(), threadsBefore);
    QCOMPARE(observations.size(), 1u);
    QVERIFY(observations[0].best);
    QCOMPARE(QString::fromStdString(observations[0].best->text), "HELLO WORLD");
    // Tesseract reports confidence from 0 to 100, while observations use 0 to 1, the scale of the
    // 0.6 warning limit.
    QVERIFY(observations[0].best->confidence > 0.6f && observations[0].best->confidence <= 1.0f);
    // The same engine serves the next page.
    QCOMPARE(recognizer.recognize(image).size(), 1u);
}

void TestExtractBasic::tesseractWithoutModels()
{
    RgbImage image;
    image.width = image.height = 10;
    // 10 × 10 pixels of three bytes each, all white.
    image.pixels.assign(300, 0xff);
    // The constructor stands outside the expected throw: it must succeed even without models, and
    // the error must come from recognize.
    TesseractRecognizer recognizer(EXTRACT_EMPTY_DIR);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, recognizer.recognize(image));
}

void TestExtractBasic::noDotlessI()
{
    // English words whose "i" lost its dot in the picture. The German model's alphabet holds
    // the Turkish "ı", and alone it reads "alıgned"; neither language writes that letter.
    const auto document = fixture("dotless.pdf");
    const std::unique_ptr<poppler::page> page(document->create_page(0));
    const RgbImage image = renderPage(*page, 2400);
    const QString dotless = QString::fromUtf8("\u0131");

    TesseractRecognizer recognizer(HOLLET_TESSDATA_DIR);
    // The lines are joined without a separator, which is enough for the search for single words
    // below.
    QString both;
    for (const TextObservation &observation : recognizer.recognize(image))
        both += QString::fromStdString(observation.best ? observation.best->text : "");
    QVERIFY2(!both.contains(dotless), qPrintable(both));
    // An empty or garbled reading would also lack the dotless letter, so these words prove that
    // the line was really read.
    for (const char *word : {"aligned", "without", "visible", "limits"})
        QVERIFY2(both.contains(word), qPrintable(both));

    // German alone, without the English model to outvote it, shows that the letter is kept out by
    // the engine setup itself and not by the mix of languages.
    const auto german = startTesseract(HOLLET_TESSDATA_DIR, "deu");
    setTesseractImage(*german, image);
    // GetUTF8Text hands over an array made with new[], hence the char[] form, which frees it with
    // delete[].
    const std::unique_ptr<char[]> text(german->GetUTF8Text());
    const QString read = QString::fromUtf8(text.get());
    german->End();
    QVERIFY2(!read.contains(dotless), qPrintable(read));
    QVERIFY2(read.contains("aligned"), qPrintable(read));
}

// Runs on a QCoreApplication, so the tests need no display. The moc file has to be included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestExtractBasic)
#include "tst_extractbasic.moc"
