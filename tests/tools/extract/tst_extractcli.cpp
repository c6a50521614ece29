// Runs the built HolletExtract with JSON on standard input and checks its answers.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Sends requests to the built helper, each in a process of its own, and compares what comes back
// on standard output with fixed expectations. runHelper starts the process, feeds it and packs
// output, exit code and finish state into an Answer. Tests of errors and page counts compare raw
// bytes, so key order, escaping and a stray newline count too. Tests of the drawn pictures go
// through checkedObject and previewImage, which turn a broken answer into an empty object or a
// null image, so that the key or size comparison after them fails. The tests share no state.
struct Answer
{
    QByteArray bytes;
    // Stays -1 for a helper that crashed, a value no expected answer has.
    int exitCode = -1;
    // False when the time limit ran out. It has to be looked at besides exitCode, because QProcess
    // has no valid exit code for a process that is still running.
    bool finished = false;
};

// Requests name their fixtures by relative path, so the working directory decides which file the
// helper opens. The default is the fixture folder itself.
Answer runHelper(const QByteArray &input, const QString &workingDirectory = EXTRACT_FIXTURES)
{
    QProcess process;
    process.setProgram(EXTRACT_HELPER);
    process.setWorkingDirectory(workingDirectory);
    // Standard error is kept apart, so a diagnostic printed there cannot disturb the byte
    // comparisons of standard output.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    process.waitForStarted();
    process.write(input);
    // Signals end of input once the buffered bytes are written. A helper that reads its input to
    // the end would otherwise wait until the time limit.
    process.closeWriteChannel();
    Answer answer;
    // The limit is 240,000 ms, four minutes. Waiting also pumps the pipes, so input larger than a
    // pipe buffer, such as the 4 MiB request, still gets through. A helper that is running after
    // that is killed when the QProcess is destroyed.
    answer.finished = process.waitForFinished(240000);
    answer.bytes = process.readAllStandardOutput();
    answer.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return answer;
}

// Builds the expected bytes by plain joining, without JSON escaping, so a sentence must not
// contain a quote, a backslash or a slash.
QByteArray errorObject(const char *sentence)
{
    return QByteArray("{\"error\":\"") + sentence + "\"}";
}

// Checks what holds for every answer: exit status 0, one JSON object, no trailing newline,
// every "/" escaped.
QJsonObject checkedObject(const Answer &answer)
{
    // An empty object stands for a rule that was broken. Callers notice it because the keys they
    // ask for are missing.
    if (!answer.finished || answer.exitCode != 0)
        return {};
    if (answer.bytes.endsWith('\n'))
        return {};
    // Looks at the raw bytes, because a JSON parser reads "\/" and "/" as the same character. In
    // image\/jpeg the slash is at index 6 and the backslash is found at index 5.
    for (qsizetype i = answer.bytes.indexOf('/'); i >= 0; i = answer.bytes.indexOf('/', i + 1)) {
        if (i == 0 || answer.bytes[i - 1] != '\\')
            return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer.bytes);
    return document.isObject() ? document.object() : QJsonObject();
}

// Gives a null image, whose size is 0 x 0, for a missing or different type, broken base64 or
// undecodable JPEG data. Callers compare the size first and so catch all of these.
QImage previewImage(const QJsonObject &answer)
{
    if (answer.value("mimeType").toString() != "image/jpeg")
        return {};
    // With this option a stray character yields an empty array; the default would skip it and hide
    // a damaged answer.
    const QByteArray jpeg = QByteArray::fromBase64(answer.value("data").toString().toLatin1(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
    return QImage::fromData(jpeg, "JPEG");
}

// JPEG is lossy, so colours are compared per channel with a tolerance below 40. For an expected
// red of 255, 216 passes and 215 does not.
bool near(QColor color, QColor expected)
{
    return std::abs(color.red() - expected.red()) < 40
            && std::abs(color.green() - expected.green()) < 40
            && std::abs(color.blue() - expected.blue()) < 40;
}

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data runs before its namesake
// and fills the table, and the namesake is then called once per row.
class TestExtractCli : public QObject
{
    Q_OBJECT

private slots:
    void exactAnswers_data();
    void exactAnswers();
    void sizeLimit_data();
    void sizeLimit();
    void previewSize_data();
    void previewSize();
    void previewDrawsMediaBoxFromTopLeft_data();
    void previewDrawsMediaBoxFromTopLeft();
    void previewIgnoresProcessor();
    void relativePathResolvesAgainstWorkingDirectory();
    void fifoIsRefusedWithoutWaiting();
};

// The rows pin down which error wins when several apply: first decoding the request, then opening
// the file, the password and the page count, then the operation name, and last the checks of the
// operation itself. Moving a check in the helper shows up here as a different sentence.
void TestExtractCli::exactAnswers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray failed = errorObject("Local PDF processing failed.");
    const QByteArray unknown = errorObject("Unknown operation.");
    const QByteArray corrupt = errorObject("The PDF is corrupt or unsupported.");
    const QByteArray locked =
            errorObject("This PDF is password protected. Unlock it outside Corvel first.");
    const QByteArray pageCount = errorObject("PDFs must contain between 1 and 300 pages.");
    const QByteArray notFound = errorObject("Page not found.");
    const QByteArray badRegion = errorObject("Choose a valid page region.");
    const QByteArray badSize = errorObject("The PDF page has invalid dimensions.");
    const QByteArray one = R"({"pageCount":1})";

    // Requests that do not decode, whatever the file.
    QTest::newRow("empty input") << QByteArray() << failed;
    QTest::newRow("not JSON") << QByteArray("info text.pdf") << failed;
    QTest::newRow("array") << QByteArray(R"(["info","text.pdf"])") << failed;
    QTest::newRow("number") << QByteArray("42") << failed;
    QTest::newRow("no operation") << QByteArray(R"({"path":"text.pdf"})") << failed;
    QTest::newRow("no path") << QByteArray(R"({"operation":"info"})") << failed;
    QTest::newRow("null operation")
            << QByteArray(R"({"operation":null,"path":"text.pdf"})") << failed;
    QTest::newRow("numeric path") << QByteArray(R"({"operation":"info","path":5})") << failed;
    QTest::newRow("page as text")
            << QByteArray(R"({"operation":"info","path":"text.pdf","page":"2"})") << failed;
    QTest::newRow("fractional page")
            << QByteArray(R"({"operation":"info","path":"text.pdf","page":1.5})") << failed;
    // 1e19 is above the largest signed 64-bit number, about 9.22e18, yet would still fit an
    // unsigned one. The row therefore also holds the page number to the signed range.
    QTest::newRow("page beyond 64 bits")
            << QByteArray(R"({"operation":"info","path":"text.pdf","page":1e19})") << failed;
    QTest::newRow("forceOCR as number")
            << QByteArray(R"({"operation":"info","path":"text.pdf","forceOCR":1})") << failed;
    QTest::newRow("processor as bool")
            << QByteArray(R"({"operation":"info","path":"text.pdf","processor":true})")
            << failed;
    QTest::newRow("region as text")
            << QByteArray(R"({"operation":"info","path":"text.pdf","region":"0,0,1,1"})")
            << failed;
    QTest::newRow("region with text")
            << QByteArray(R"({"operation":"info","path":"text.pdf","region":[0,0,1,"1"]})")
            << failed;
    QTest::newRow("region with null")
            << QByteArray(R"({"operation":"info","path":"text.pdf","region":[0,0,1,null]})")
            << failed;
    // 1e999 is valid JSON syntax but far above the largest double, about 1.8e308.
    QTest::newRow("region beyond double")
            << QByteArray(R"({"operation":"info","path":"text.pdf","region":[0,0,1,1e999]})")
            << failed;
    // The byte 0xFF cannot occur in UTF-8, so the request is refused as a whole and the file name
    // is not looked up.
    QTest::newRow("not UTF-8")
            << QByteArray("{\"operation\":\"info\",\"path\":\"text\xff.pdf\"}") << failed;
    // The file is missing as well, which alone would give the "corrupt" sentence. The generic one
    // shows that the mistyped page was noticed first.
    QTest::newRow("missing file fails decoding first")
            << QByteArray(R"({"operation":"info","path":"missing.pdf","page":"x"})") << failed;

    // Optional keys that are null count as absent; unknown keys are ignored; 2.0 is 2.
    QTest::newRow("null optionals")
            << QByteArray(R"({"operation":"info","path":"text.pdf","page":null,"region":null,)"
                          R"("forceOCR":null,"processor":null,"other":[1,{}]})")
            << one;
    // The region is invalid on purpose. Its error can appear only after 2.0 was accepted as page 2
    // and that page was found, since a missing page is reported before a bad region.
    QTest::newRow("integral float page")
            << QByteArray(R"({"operation":"preview","path":"pages300.pdf","page":2.0,)"
                          R"("region":[0,0,0,0]})")
            << badRegion;

    // File checks come before the operation.
    for (const char *operation : {"info", "preview", "extract", "INFO"}) {
        const QByteArray op(operation);
        QTest::addRow("missing file, %s", operation)
                << QByteArray(R"({"operation":")" + op + R"(","path":"missing.pdf"})") << corrupt;
        QTest::addRow("not a PDF, %s", operation)
                << QByteArray(R"({"operation":")" + op + R"(","path":"notpdf.pdf"})") << corrupt;
        QTest::addRow("locked, %s", operation)
                << QByteArray(R"({"operation":")" + op + R"(","path":"locked.pdf"})") << locked;
        QTest::addRow("301 pages, %s", operation)
                << QByteArray(R"({"operation":")" + op + R"(","path":"pages301.pdf"})")
                << pageCount;
    }
    QTest::newRow("a folder") << QByteArray(R"({"operation":"info","path":"."})") << corrupt;
    QTest::newRow("empty path") << QByteArray(R"({"operation":"info","path":""})") << corrupt;
    QTest::newRow("NUL in path")
            << QByteArray(R"({"operation":"info","path":"text.pdf\u0000.txt"})") << corrupt;
    // This file opens without a password and must not be taken for a locked one.
    QTest::newRow("owner password only")
            << QByteArray(R"({"operation":"info","path":"owneronly.pdf"})") << one;
    QTest::newRow("300 pages")
            << QByteArray(R"({"operation":"info","path":"pages300.pdf"})")
            << QByteArray(R"({"pageCount":300})");
    QTest::newRow("info ignores processor")
            << QByteArray(R"({"operation":"info","path":"text.pdf","processor":"apple-documents"})")
            << one;

    // Operation names are exact.
    for (const char *operation : {"INFO", "Info", "info ", "render", ""}) {
        // Case, a trailing space and the empty name each lead to the unknown operation answer;
        // nothing is trimmed or folded.
        QTest::addRow("operation '%s'", operation)
                << QByteArray(R"({"operation":")" + QByteArray(operation)
                              + R"(","path":"text.pdf"})")
                << unknown;
    }

    // Preview: page first, then rendering, then the region.
    for (const char *pageNumber : {"0", "2", "-1", "9223372036854775807"}) {
        QTest::addRow("preview page %s", pageNumber)
                << QByteArray(R"({"operation":"preview","path":"text.pdf","page":)"
                              + QByteArray(pageNumber) + "}")
                << notFound;
    }
    QTest::newRow("page not found before invalid region")
            << QByteArray(R"({"operation":"preview","path":"text.pdf","page":2,"region":[]})")
            << notFound;
    // Regions are x, y, width and height as fractions of the page. The list covers sums past 1
    // (0.5 + 0.6 = 1.1), zero and negative sizes, negative origins and wrong element counts.
    const char *invalidRegions[] = {
            "[0.5,0,0.6,1]", "[0,0,0,1]", "[0,0,1,0]", "[-0.1,0,0.5,0.5]", "[0,-0.1,0.5,0.5]",
            "[0,0.5,1,0.6]", "[0,0,1]", "[0,0,0.5,0.5,0.5]", "[]", "[1,0,0.5,0.5]",
            "[0,0,-0.5,0.5]"};
    for (const char *region : invalidRegions) {
        QTest::addRow("region %s", region)
                << QByteArray(R"({"operation":"preview","path":"tiny.pdf","region":)"
                              + QByteArray(region) + "}")
                << badRegion;
    }
    QTest::newRow("zero width, no region")
            << QByteArray(R"({"operation":"preview","path":"zerowidth.pdf"})") << badSize;
    QTest::newRow("zero width, valid region")
            << QByteArray(R"({"operation":"preview","path":"zerowidth.pdf","region":[0,0,1,1]})")
            << badSize;
    // The region [2] is invalid too, so the answer shows that the page's dimensions are checked
    // before the region.
    QTest::newRow("zero width, invalid region")
            << QByteArray(R"({"operation":"preview","path":"zerowidth.pdf","region":[2]})")
            << badSize;
}

void TestExtractCli::exactAnswers()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const Answer answer = runHelper(input);
    // Comes first so that a timeout is reported as such and not as a puzzling difference in bytes.
    QVERIFY(answer.finished);
    QCOMPARE(answer.exitCode, 0);
    QCOMPARE(answer.bytes, expected);
}

// The limit is 16,384 bytes inclusive. One byte more changes the answer, although the request
// inside is the same.
void TestExtractCli::sizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray tooLarge = errorObject("Invalid extraction request.");
    QTest::newRow("16384 bytes") << 16384 << QByteArray(R"({"pageCount":1})");
    QTest::newRow("16385 bytes") << 16385 << tooLarge;
    QTest::newRow("4 MiB") << 4 * 1024 * 1024 << tooLarge;
}

void TestExtractCli::sizeLimit()
{
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    // A valid request padded with white space to the exact size.
    QByteArray input = R"({"operation":"info","path":"text.pdf"})";
    // The request has 38 bytes, so the first row adds 16,346 spaces. White space after a JSON
    // value is allowed, which leaves size as the only possible reason for a refusal.
    input.append(QByteArray(size - input.size(), ' '));
    QCOMPARE(input.size(), size);
    const Answer answer = runHelper(input);
    QCOMPARE(answer.exitCode, 0);
    QCOMPARE(answer.bytes, expected);
}

void TestExtractCli::previewSize_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QSize>("size");
    // US Letter is 612 x 792 points. Without a region the long side is held to 2400 pixels: 2400 /
    // 792 = 3.0303, and 612 x 3.0303 = 1854.5, cut to 1854.
    QTest::newRow("letter") << QByteArray(R"("path":"text.pdf")") << QSize(1854, 2400);
    // With a region the expected scale is 4.2, even if the region is the whole page: 612 x 4.2 =
    // 2570.4 and 792 x 4.2 = 3326.4, both cut down.
    QTest::newRow("letter with a region")
            << QByteArray(R"("path":"text.pdf","region":[0,0,1,1])") << QSize(2570, 3326);
    QTest::newRow("A4") << QByteArray(R"("path":"a4.pdf")") << QSize(1695, 2400);
    QTest::newRow("tiny") << QByteArray(R"("path":"tiny.pdf")") << QSize(42, 42);
    QTest::newRow("tiny with a region")
            << QByteArray(R"("path":"tiny.pdf","region":[0,0,1,1])") << QSize(42, 42);
    // A scale of 4.2 would make this page 5140 x 6652, so here a limit near 4000 pixels for the
    // long side takes over.
    QTest::newRow("1224 x 1584 with a region")
            << QByteArray(R"("path":"large.pdf","region":[0,0,1,1])") << QSize(3090, 3999);
    QTest::newRow("page 300 of 300")
            << QByteArray(R"("path":"pages300.pdf","page":300)") << QSize(840, 840);
    // The full page is 420 x 420. Across, 44.1 to 254.1 widens to 44 to 255, which is 211 pixels;
    // down, 42 to 147.42 widens to 42 to 148, which is 106. Rounding goes outward, so no part of
    // the region is lost.
    QTest::newRow("region crops to whole pixels")
            << QByteArray(R"("path":"quarters.pdf","region":[0.105,0.1,0.5,0.251])")
            << QSize(211, 106);
    QTest::newRow("owner password only")
            << QByteArray(R"("path":"owneronly.pdf")") << QSize(1854, 2400);
}

void TestExtractCli::previewSize()
{
    QFETCH(QByteArray, request);
    QFETCH(QSize, size);
    const Answer answer = runHelper(R"({"operation":"preview",)" + request + "}");
    const QJsonObject object = checkedObject(answer);
    // QJsonObject lists its keys in sorted order. The empty object from a failed check has none
    // and fails here.
    QCOMPARE(object.keys(), QStringList({"data", "mimeType"}));
    // Checks on the raw bytes that mimeType comes last and that its slash is escaped, which the
    // parsed object no longer shows.
    const QByteArray ending = "\",\"mimeType\":\"image\\/jpeg\"}";
    QVERIFY(answer.bytes.endsWith(ending));
    const QImage image = previewImage(object);
    QCOMPARE(image.size(), size);
}

void TestExtractCli::previewDrawsMediaBoxFromTopLeft_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("topLeft");
    QTest::addColumn<QColor>("topRight");
    QTest::addColumn<QColor>("bottomLeft");
    const QColor red(255, 0, 0), blue(0, 0, 255), white(255, 255, 255);
    // Shows that y counts down from the top edge. The whole page is red at the top left and blue
    // at the bottom left, so counting from the bottom would turn this crop blue.
    QTest::newRow("top-left quarter")
            << QByteArray(R"("path":"quarters.pdf","region":[0,0,0.5,0.5])") << QSize(210, 210)
            << red << red << red;
    QTest::newRow("bottom-right quarter")
            << QByteArray(R"("path":"quarters.pdf","region":[0.5,0.5,0.5,0.5])")
            << QSize(210, 210) << blue << blue << blue;
    QTest::newRow("whole page") << QByteArray(R"("path":"quarters.pdf")") << QSize(420, 420)
                                << red << blue << blue;
    QTest::newRow("page rotation left out")
            << QByteArray(R"("path":"rotated.pdf")") << QSize(420, 420) << red << blue << blue;
    // The page's own coordinates do not start at 0,0, so a renderer that ignored the box's origin
    // would shift the colours.
    QTest::newRow("media box away from the origin")
            << QByteArray(R"("path":"offset.pdf")") << QSize(420, 420) << red << blue << blue;
    // The picture keeps the full media box size of 420 x 420; only the content beyond the crop box
    // is missing, which leaves the top right white.
    QTest::newRow("outside the crop box stays white")
            << QByteArray(R"("path":"cropped.pdf")") << QSize(420, 420) << red << white << blue;
}

void TestExtractCli::previewDrawsMediaBoxFromTopLeft()
{
    QFETCH(QByteArray, request);
    QFETCH(QSize, size);
    QFETCH(QColor, topLeft);
    QFETCH(QColor, topRight);
    QFETCH(QColor, bottomLeft);
    const QImage image =
            previewImage(checkedObject(runHelper(R"({"operation":"preview",)" + request + "}")));
    // Must stay before the pixel checks, because a null image has no pixels to read.
    QCOMPARE(image.size(), size);
    const int w = image.width(), h = image.height();
    // Samples an eighth in from the edges, for 420 pixels at 52 and 367. That is well away from
    // the colour boundary in the middle, where JPEG smears.
    QVERIFY2(near(image.pixelColor(w / 8, h / 8), topLeft), "top left");
    QVERIFY2(near(image.pixelColor(w - 1 - w / 8, h / 8), topRight), "top right");
    QVERIFY2(near(image.pixelColor(w / 8, h - 1 - h / 8), bottomLeft), "bottom left");
}

void TestExtractCli::previewIgnoresProcessor()
{
    const Answer plain = runHelper(R"({"operation":"preview","path":"quarters.pdf"})");
    const Answer documents = runHelper(
            R"({"operation":"preview","path":"quarters.pdf","processor":"apple-documents"})");
    // Keeps two empty outputs from passing as equal.
    QVERIFY(!checkedObject(plain).isEmpty());
    QCOMPARE(documents.bytes, plain.bytes);
}

// Runs one level above the fixtures, so the path resolves only from there and only while the
// fixture folder is itself called "fixtures". The 300 pages identify the file that was opened.
void TestExtractCli::relativePathResolvesAgainstWorkingDirectory()
{
    const Answer answer = runHelper(R"({"operation":"info","path":"fixtures/pages300.pdf"})",
                                    QString(EXTRACT_FIXTURES) + "/..");
    QCOMPARE(answer.bytes, QByteArray(R"({"pageCount":300})"));
}


void TestExtractCli::fifoIsRefusedWithoutWaiting()
{
    // Opening a FIFO for reading would wait for a writer that never comes.
    QTemporaryDir dir;
    // mkfifo takes the name in the file system's encoding, and the same bytes then go into the
    // request.
    const QByteArray fifo = QFile::encodeName(dir.filePath("waiting.pdf"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    for (const char *operation : {"info", "preview", "extract"}) {
        const QByteArray input = QByteArray(R"({"operation":")") + operation
                + R"(","path":")" + fifo + R"("})";
        const Answer answer = runHelper(input);
        // A helper stuck on opening the FIFO would run into the time limit of runHelper and fail
        // here.
        QVERIFY(answer.finished);
        QCOMPARE(answer.bytes, errorObject("The PDF is corrupt or unsupported."));
    }
}
// Uses a main function without a GUI application, so no display is needed; QImage works without
// one.
QTEST_GUILESS_MAIN(TestExtractCli)
#include "tst_extractcli.moc"
