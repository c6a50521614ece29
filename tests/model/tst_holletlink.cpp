#include "model/holletlink.h"

#include <QTest>

namespace {
// Both stay in lower case: parse() compares them directly with the ids of the link, and the
// capital rows are derived from them.
const QString W = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString P = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
} // namespace

class TestHolletLink : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void markdown_data();
    void markdown();
};

void TestHolletLink::parse_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    const QString w = W, p = P;
    const QString upperW = W.toUpper(), upperP = P.toUpper();

    QTest::newRow("plain") << "hollet://" + w + "/" + p << true;
    QTest::newRow("capital ids") << "hollet://" + upperW + "/" + upperP << true;
    QTest::newRow("mixed-case ids") << "hollet://0F8fad5B-d9cb-469f-A165-70867728950e/" + p << true;
    QTest::newRow("scheme in capitals") << "HOLLET://" + w + "/" + p << true;
    QTest::newRow("scheme mixed case") << "Hollet://" + w + "/" + p << true;

    QTest::newRow("trailing slash") << "hollet://" + w + "/" + p + "/" << false;
    QTest::newRow("second segment") << "hollet://" + w + "/" + p + "/x" << false;
    // An empty part counts as present: a bare "?", "#" or "@" is refused just as one with content
    // is.
    QTest::newRow("empty query") << "hollet://" + w + "/" + p + "?" << false;
    QTest::newRow("query") << "hollet://" + w + "/" + p + "?a=1" << false;
    QTest::newRow("empty fragment") << "hollet://" + w + "/" + p + "#" << false;
    QTest::newRow("fragment") << "hollet://" + w + "/" + p + "#x" << false;
    QTest::newRow("port") << "hollet://" + w + ":80/" + p << false;
    QTest::newRow("user") << "hollet://u@" + w + "/" + p << false;
    QTest::newRow("empty user") << "hollet://@" + w + "/" + p << false;
    QTest::newRow("user and password") << "hollet://u:pw@" + w + "/" + p << false;
    QTest::newRow("empty password") << "hollet://:@" + w + "/" + p << false;
    QTest::newRow("braces around the page") << "hollet://" + w + "/{" + p + "}" << false;
    QTest::newRow("braces around the workspace") << "hollet://{" + w + "}/" + p << false;
    QTest::newRow("other scheme") << "https://" + w + "/" + p << false;
    QTest::newRow("longer scheme") << "holletx://" + w + "/" + p << false;
    QTest::newRow("no path") << "hollet://" + w << false;
    QTest::newRow("only a slash") << "hollet://" + w + "/" << false;
    QTest::newRow("no host") << "hollet:///" + p << false;
    QTest::newRow("no authority") << "hollet:" + w + "/" + p << false;
    QTest::newRow("host not a UUID") << "hollet://notes/" + p << false;
    QTest::newRow("path not a UUID") << "hollet://" + w + "/page" << false;
    // remove() edits in place, so it works on a copy of the const p; 32 of the 36 characters
    // remain.
    QTest::newRow("UUID without hyphens")
        << "hollet://" + w + "/" + QString(p).remove('-') << false;
    QTest::newRow("UUID too long") << "hollet://" + w + "/" + p + "0" << false;
    QTest::newRow("urn form") << "hollet://" + w + "/urn:uuid:" + p << false;
    QTest::newRow("relative") << "//" + w + "/" + p << false;
    QTest::newRow("empty") << "" << false;
}

void TestHolletLink::parse()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    const std::optional<HolletLink> link = HolletLink::parse(QUrl(url));
    // A failed QCOMPARE returns from the test, so link is dereferenced below only when it holds a
    // value.
    QCOMPARE(bool(link), accepted);
    if (accepted) {
        // Both ids lower-cased, so that they match the core's ids exactly.
        QCOMPARE(link->holletID, W);
        QCOMPARE(link->documentID, P);
    }
}

void TestHolletLink::markdown_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "Notes"
                           << "Notes";
    // The backslash doubles and the bracket gains one of its own, giving three before "[".
    // Escaping brackets first and backslashes afterwards would double the added ones too.
    QTest::newRow("backslash before a bracket") << "a\\[b]\nc"
                                                << "a\\\\\\[b\\] c";
    // CR and LF each become a space, so the CR LF pair gives two.
    QTest::newRow("line breaks") << "one\r\ntwo\rthree"
                                 << "one  two three";
    QTest::newRow("nested brackets") << "[[x]]"
                                     << "\\[\\[x\\]\\]";
    QTest::newRow("empty") << ""
                           << "";
}

void TestHolletLink::markdown()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    // The ids here are the literal strings "W" and "P", not the constants above: they must come
    // out as given, neither checked as UUIDs nor lower-cased.
    QCOMPARE(HolletLink::markdown(title, "W", "P"), "[" + text + "](hollet://W/P)");
}

QTEST_GUILESS_MAIN(TestHolletLink)
#include "tst_holletlink.moc"
