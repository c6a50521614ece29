// The properties bar over the stand-in core: what each edit hands to the model, what is
// disabled, the save error row, the chip editors and the further properties it loads.

#include "holletmodeltestaccess.h"
#include "panels/nativepropertiesbar.h"
#include "panels/properties.h"
#include "panels/propertychips.h"
#include "panelstestsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace std::chrono_literals;
using Seed::node;

namespace {

// Each node serves one case: "plan" has further properties but no description, "described" has
// one, "src" is a source, "old" is deleted, and "broken" carries an error text. Revision 3 of
// "plan" matters twice: page.update below expects it, and the workspace switch test repeats it in
// a second workspace.
QJsonArray workspace()
{
    return {
        node("plan", "Plan",
             {{"revision", 3},
              {"other_properties", QJsonArray{QJsonObject{{"key", "status"}, {"value", "draft"}},
                                              QJsonObject{{"key", "owner"}, {"value", "Ann"}}}}}),
        node("described", "Described",
             {{"properties", QJsonObject{{"title", "Described"}, {"description", "Hello world"}}}}),
        node("src", "paper.pdf", {{"kind", "source"}, {"position", 2}}),
        node("old", "Old", {{"deleted", 1}, {"position", 3}}),
        node("broken", "Broken", {{"properties_error", "The front matter can’t be read."}})};
}

// Types text at the end of a field, one key at a time, as a person would.
void typeAtEnd(QPlainTextEdit *field, const QString &text)
{
    // Key clicks insert at the cursor, so without this step the text would land wherever the
    // cursor happened to stand, such as before "Hello world".
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, text);
}

} // namespace

// Every slot builds its own SeededStandIn, so drafts, held replies, injected failures and the
// hand-driven clock never carry over from one test to the next.
class NativePropertiesBarTest : public QObject
{
    Q_OBJECT
private slots:
    void descriptionEditsLeaveADraftOnlyWhenTheValuesDiffer()
    {
        SeededStandIn s({workspace()});
        NativePropertiesBar absent(&s.m(), "plan");
        typeAtEnd(absent.descriptionField(), "a");
        QTest::keyClick(absent.descriptionField(), Qt::Key_Backspace);
        // Erasing the "a" leaves an empty description, while the seeded node has none at all. The
        // two count as different values, so the draft stays.
        QVERIFY(s.m().propertyDrafts().contains("plan"));
        QCOMPARE(s.m().propertyDrafts()["plan"].values.description, QString(""));
        // A draft holds the whole set of values, not just the edited one, so the untouched title
        // is in it too.
        QCOMPARE(s.m().propertyDrafts()["plan"].values.title, QString("Plan"));

        NativePropertiesBar existing(&s.m(), "described");
        QCOMPARE(existing.descriptionField()->toPlainText(), QString("Hello world"));
        typeAtEnd(existing.descriptionField(), "!");
        QVERIFY(s.m().propertyDrafts().contains("described"));
        // "Hello world!" goes back to "Hello world", which equals the stored value, so the draft
        // is dropped instead of being kept as an edit without effect.
        QTest::keyClick(existing.descriptionField(), Qt::Key_Backspace);
        QVERIFY(!s.m().propertyDrafts().contains("described"));
    }

    void typingInTheMiddleKeepsTheCursor()
    {
        SeededStandIn s({workspace()});
        NativePropertiesBar bar(&s.m(), "described");
        QPlainTextEdit *field = bar.descriptionField();
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(5);
        // textCursor() hands out a copy, so the moved cursor has to be set back on the field
        // before it counts.
        field->setTextCursor(cursor);
        // Two keys are needed: the first changes the draft, and if that change refilled the field
        // the cursor would jump and "Y" would land away from "X". Starting at 5, two characters
        // must leave the cursor at 7.
        QTest::keyClicks(field, "XY");
        QCOMPARE(field->toPlainText(), QString("HelloXY world"));
        QCOMPARE(field->textCursor().position(), 7);
        QCOMPARE(s.m().propertyDrafts()["described"].values.description, QString("HelloXY world"));
    }

    void whatIsDisabled()
    {
        SeededStandIn s({workspace()});
        // For a source only the title is locked; the bar itself and the description stay open for
        // editing.
        NativePropertiesBar source(&s.m(), "src");
        QVERIFY(source.isEnabled());
        QVERIFY(!source.titleField()->isEnabled());
        QCOMPARE(source.titleField()->text(), QString("paper.pdf"));
        QVERIFY(source.descriptionField()->isEnabled());

        NativePropertiesBar trashed(&s.m(), "old");
        NativePropertiesBar missing(&s.m(), "nothing");
        // A deleted node and an id that matches no node must both end with the whole bar disabled.
        for (NativePropertiesBar *bar : {&trashed, &missing}) {
            QVERIFY(!bar->isEnabled());
            // isEnabled() on a child also takes its parents into account, so this holds for each
            // control however deeply it is nested. The accessible name in the message tells which
            // one failed.
            for (QWidget *w : bar->findChildren<QWidget *>())
                QVERIFY2(!w->isEnabled(), qPrintable(w->accessibleName()));
        }
        QCOMPARE(missing.titleField()->text(), QString());
    }

    void aSourceSavesWithoutItsTitle()
    {
        SeededStandIn s({workspace()});
        NativePropertiesBar bar(&s.m(), "src");
        typeAtEnd(bar.descriptionField(), "Survey");
        // The autosave delay runs on the test clock, so advancing it by the full delay makes the
        // save due without any real waiting.
        s.clock.advance(PropertyDrafts::autosaveDelay);
        QVERIFY(s.waitForReplies("workflow.apply", 1));
        const QJsonObject change = s.replies("workflow.apply").first().params["change"].toObject();
        // The whole object is compared, not just the description, because a title sent along with
        // it would otherwise go unnoticed.
        QCOMPARE(change["properties"].toObject(), (QJsonObject{{"description", "Survey"}}));
        // The draft goes away only some time after the reply, hence the polling instead of a
        // direct check.
        QVERIFY(SeededStandIn::until([&] { return !s.m().propertyDrafts().contains("src"); }));
    }

    void anEmptiedTitleShowsTheSaveErrorUntilTheSavedOnesAreUsed()
    {
        SeededStandIn s({workspace()});
        NativePropertiesBar bar(&s.m(), "plan");
        // isVisible() is false for children of a window that was never shown, so the visibility
        // checks below would mean nothing without this.
        bar.show();
        bar.titleField()->selectAll();
        QTest::keyClick(bar.titleField(), Qt::Key_Backspace);
        QCOMPARE(s.m().propertyDrafts()["plan"].values.title, QString(""));
        QLabel *sentence = named<QLabel>(&bar, "Property save error");
        QVERIFY(!sentence->isVisible());
        // The two advances bracket the delay: at 699 ms nothing may have happened, and 1 ms more
        // makes it 700 ms. settle() lets work already under way finish, so that a save started too
        // early would show up here.
        s.clock.advance(699ms);
        QVERIFY(settle(s.m()));
        QVERIFY(!sentence->isVisible());
        s.clock.advance(1ms);
        QVERIFY(SeededStandIn::until([&] { return sentence->isVisible(); }));
        QCOMPARE(sentence->text(), PropertyDrafts::titleSentence);
        QVERIFY(named<QPushButton>(&bar, "Retry")->isVisible());
        QPushButton *useSaved = named<QPushButton>(&bar, "Use saved properties");
        QVERIFY(useSaved->isVisible());
        // Going back to the saved values needs no reply from the core, so the title, the hidden
        // sentence and the dropped draft are all checked right after the click.
        QTest::mouseClick(useSaved, Qt::LeftButton);
        QCOMPARE(bar.titleField()->text(), QString("Plan"));
        QVERIFY(!sentence->isVisible());
        QVERIFY(!s.m().propertyDrafts().contains("plan"));
    }

    void chipsFollowTheRulesOfAdding()
    {
        SeededStandIn s({workspace()});
        NativePropertiesBar bar(&s.m(), "plan");
        PropertyChips *tags = bar.tags();
        // Reads the draft afresh on each call, so a check sees what the model holds and not what
        // the chips display.
        const auto tagsNow = [&] { return s.m().propertyDrafts()["plan"].values.tags; };
        // Goes through the steps a person takes: open the entry field, fill it, confirm. The
        // result of add() tells whether the value was taken.
        const auto tryAdd = [&](const QString &text) {
            tags->setAdding(true);
            tags->setNewValue(text);
            return tags->add();
        };
        // Surrounding spaces are cut off when a value is added, and success closes the entry
        // field.
        QVERIFY(tryAdd("  tag  "));
        QCOMPARE(tagsNow(), QStringList{"tag"});
        QVERIFY(!tags->adding());
        // A value that is already in the list is accepted again; duplicates are not merged.
        QVERIFY(tryAdd("tag"));
        QCOMPARE(tagsNow(), (QStringList{"tag", "tag"}));

        // One such family is three emoji joined by two zero-width joiners: 8 UTF-16 units, but a
        // single character to the reader. It shows that the limit counts visible characters, since
        // 240 of them pass although they take 1920 units.
        const QString emoji = QString::fromUtf8("👩‍👩‍👧");
        QVERIFY(!tryAdd(emoji.repeated(241)));
        // A refused value leaves the entry field open with its text intact, so that nothing typed
        // is lost.
        QVERIFY(tags->adding());
        QCOMPARE(tags->newValue(), emoji.repeated(241));
        QVERIFY(!tryAdd("   "));
        QVERIFY(tryAdd(emoji.repeated(240)));
        QCOMPARE(tagsNow()->last(), emoji.repeated(240));

        // The add button: enabled at 99 values, disabled at 100.
        QStringList many;
        for (int i = 0; i < 99; ++i)
            many.append(QString::number(i));
        // Starting from the bar's current values replaces only the tags and carries the other
        // properties over unchanged.
        DocumentProperties values = bar.values();
        values.tags = many;
        s.m().editProperties("plan", values);
        QToolButton *add = named<QToolButton>(tags, "Add tag");
        QVERIFY(add->isEnabled());
        // This is the 100th value, the last one allowed. The 101st is refused by add() itself, so
        // the limit does not depend on the button being disabled.
        QVERIFY(tryAdd("one more"));
        QCOMPARE(tagsNow()->size(), 100);
        QVERIFY(!add->isEnabled());
        QVERIFY(!tryAdd("too many"));

        // Removing and editing in place go straight to the list.
        QTest::mouseClick(named<QToolButton>(tags, "Remove tag 1"), Qt::LeftButton);
        // The list was "0" to "98" plus "one more", so removing the first of 100 leaves 99 that
        // start with "1".
        QCOMPARE(tagsNow()->size(), 99);
        QCOMPARE(tagsNow()->first(), QString("1"));
        // Looked up after the removal, because chips are named by position and "Tag 1" now means
        // the chip holding "1".
        QLineEdit *first = named<QLineEdit>(tags, "Tag 1");
        first->selectAll();
        QTest::keyClicks(first, " x ");
        // Unlike adding, editing in place keeps the spaces, so they do not vanish while a person
        // is still typing.
        QCOMPARE(tagsNow()->first(), QString(" x "));

        // Chip widths stay within 24 to 220: an empty text gets the lower bound and 500 wide
        // letters are held at the upper one.
        QCOMPARE(PropertyChips::chipWidth(QString()), 24);
        QCOMPARE(PropertyChips::chipWidth(QString(500, u'W')), 220);
        // Three joined families count as three and the two letters as two, which makes 5.
        QCOMPARE(PropertyChips::characterCount(emoji.repeated(3) + "ab"), 5);
    }

    void furtherPropertiesAndTheirErrorLoadOnce()
    {
        SeededStandIn s({workspace()});
        NativePropertiesBar broken(&s.m(), "broken");
        QLabel *error = named<QLabel>(&broken, "Properties error");
        QCOMPARE(error->text(), QString("The front matter can’t be read."));

        // Held, so that the toggle is seen hidden while its details are on their way, however
        // soon the core would answer.
        s.hold("properties.details", "plan");
        NativePropertiesBar bar(&s.m(), "plan");
        bar.show();
        // Filters by id, because the bar for "broken" above shares the model and may send requests
        // of its own.
        QVERIFY(SeededStandIn::until([&] {
            for (const LogEntry &e : s.requests("properties.details")) {
                if (e.id() == "plan")
                    return true;
            }
            return false;
        }));
        QVERIFY(!named<QToolButton>(&bar, "Other properties", true)->isVisible());
        s.release();
        QVERIFY(SeededStandIn::until([&] { return bar.properties()->details().has_value(); }));
        QList<QJsonObject> sent;
        for (const LogEntry &e : s.requests("properties.details"))
            sent.append(e.params);
        // Searches all the requests instead of taking the first, as their order between the two
        // bars does not matter here.
        QVERIFY(sent.contains(QJsonObject{{"holletId", s.hollets[0]}, {"id", "plan"}}));
        QCOMPARE(bar.properties()->details()->other,
                 (QList<PropertyDetails::Entry>{{"status", "draft"}, {"owner", "Ann"}}));
        QToolButton *toggle = named<QToolButton>(&bar, "Other properties");
        QVERIFY(toggle->isVisible());
        QStringList shown;
        for (QLabel *label : bar.findChildren<QLabel *>()) {
            if (label->isVisible() && (label->text() == "status" || label->text() == "owner"))
                shown.append(label->text());
        }
        QVERIFY(shown.isEmpty()); // collapsed at first
        toggle->click();
        QStringList keys;
        // The key labels are told apart from other visible labels by their fixed width of 110, and
        // they must come in the stored order.
        for (QLabel *label : bar.findChildren<QLabel *>()) {
            if (label->isVisible() && label->width() == 110)
                keys.append(label->text());
        }
        QCOMPARE(keys, (QStringList{"status", "owner"}));

        // A failed reload (the node's revision moved on) keeps what is shown.
        s.fail("properties.details", "The core is busy.");
        // Counted beforehand, so that the wait below is for one further reply and not for one that
        // came earlier.
        const int before = s.requests("properties.details").size();
        // The change goes straight to the core, past the bar. The refresh that follows brings the
        // new revision into the model, and that makes the bar load its details again.
        QVERIFY(s.call<Document>("page.update", {{"holletId", s.hollets[0]},
                                                 {"id", "plan"},
                                                 {"expectedRevision", 3},
                                                 {"body", "new"}}));
        awaitTask(s.m().refresh());
        QVERIFY(s.waitForReplies("properties.details", before + 1));
        // The reply has been counted by now, but the bar may not have handled the failure yet;
        // checking sooner could pass for the wrong reason.
        QVERIFY(settle(s.m()));
        QCOMPARE(bar.properties()->details()->other.size(), 2);
        QVERIFY(toggle->isVisible());
    }

    void aReplyAfterAWorkspaceSwitchIsDropped()
    {
        // Both workspaces hold "plan" at revision 3, so the switch alone starts no new load.
        QJsonArray other{node("plan", "Plan elsewhere", {{"revision", 3}})};
        SeededStandIn s({workspace(), other});
        // Holding the reply keeps the load unfinished until the workspace has changed underneath
        // it.
        s.hold("properties.details");
        NativePropertiesBar bar(&s.m(), "plan");
        QVERIFY(s.waitForRequests("properties.details", 1));
        HolletModelTestAccess::setHolletID(s.m(), s.hollets[1]);
        s.release();
        // The late reply must really have arrived and been processed, or the empty details below
        // would prove nothing.
        QVERIFY(s.waitForReplies("properties.details", 1));
        QVERIFY(settle(s.m()));
        QVERIFY(!bar.properties()->details());
        // Still one request: the details are missing because the reply was dropped, not because a
        // second load is under way.
        QCOMPARE(s.requests("properties.details").size(), 1);
    }
};

QTEST_MAIN(NativePropertiesBarTest)
#include "tst_nativepropertiesbar.moc"
