// Pieces of HolletExtract that need no PDF: the system version text and the JSON writer.

#include "jsonoutput.h"
#include "systemversion.h"

#include <QtTest>

class TestExtractUnits : public QObject
{
    Q_OBJECT

private slots:
    void versionFromOsRelease_data();
    void versionFromOsRelease();
    void answerEncoding_data();
    void answerEncoding();
};

void TestExtractUnits::versionFromOsRelease_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version");
    QTest::newRow("pretty name")
            << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
               "VERSION=\"12 (bookworm)\"\n"
            << "Debian GNU/Linux 12 (bookworm)";
    // The value must end at its closing quote or the end of the text, without relying on a final
    // newline.
    QTest::newRow("single quotes, comments, no newline at the end")
            << "# comment\nPRETTY_NAME='Fedora Linux 40 (Workstation Edition)'"
            << "Fedora Linux 40 (Workstation Edition)";
    QTest::newRow("escapes in double quotes")
            << "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n" << "Say \"hi\" \\ $HOME";
    QTest::newRow("unquoted") << "PRETTY_NAME=Alpine\n" << "Alpine";
    // Both values are joined with one space, whether they were quoted or not.
    QTest::newRow("name and version without a pretty name")
            << "NAME=Arch\nVERSION=\"rolling\"\n" << "Arch rolling";
    QTest::newRow("name alone") << "NAME=Arch\n" << "Arch";
    // Without either name the result is empty, not an error.
    QTest::newRow("nothing") << "ID=x\n\n" << "";
}

void TestExtractUnits::versionFromOsRelease()
{
    QFETCH(QString, text);
    QFETCH(QString, version);
    QCOMPARE(QString::fromStdString(extract::versionFromOsRelease(text.toStdString())), version);
}

void TestExtractUnits::answerEncoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("encoded");
    // The escaped slash is what the tests of the whole helper look for as `"1 \/ `.
    QTest::newRow("keys sorted, compact, slash escaped, UTF-8 kept")
            << QByteArray(R"({"version":"1 / Debian GNU/Linux","b":[1, 2.5],"a":"ü ﬂ"})")
            << QByteArray(R"({"a":"ü ﬂ","b":[1,2.5],"version":"1 \/ Debian GNU\/Linux"})");
    QTest::newRow("nested objects sorted too")
            << QByteArray(R"({"z":{"y":1,"x":{"b":true,"a":null}}})")
            << QByteArray(R"({"z":{"x":{"a":null,"b":true},"y":1}})");
    // Both sides are raw literals, so `\n` is a backslash and a letter. Parsing makes it a real
    // newline, and the writer must escape it again to give back the same bytes.
    QTest::newRow("control characters escaped")
            << QByteArray(R"({"t":"a\nb\t\"c\"\\"})")
            << QByteArray(R"({"t":"a\nb\t\"c\"\\"})");
}

void TestExtractUnits::answerEncoding()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, encoded);
    const auto value = nlohmann::json::parse(json.toStdString());
    // `nlohmann::json` keeps object keys sorted by default, so the order of the input is already
    // gone after parsing.
    QCOMPARE(QByteArray::fromStdString(extract::encodeAnswer(value)), encoded);
}

QTEST_GUILESS_MAIN(TestExtractUnits)
#include "tst_extractunits.moc"
