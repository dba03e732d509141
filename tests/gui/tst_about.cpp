#include "GuiScriptedPrompter.h"
#include "TFAbout.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

// The About box names Qt, its licence and where the licence texts are, as Qt's licence asks
// of a program that ships it, readably: inside the box, clear of the other controls, and to
// assistive tools by its text.
class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    void namesQtAndItsLicences();
};

void TestAbout::namesQtAndItsLicences()
{
    ScriptedPrompter prompter;
    TFAbout about(prompter);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    auto *notice = about.findChild<QLabel *>(QStringLiteral("LabelLicences"));
    QVERIFY(notice);
    QCOMPARE(notice->text(), TFAbout::licenceNotice());
    QVERIFY(notice->text().contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())));
    QVERIFY(notice->text().contains(QStringLiteral("LGPL-3.0")));
    QVERIFY(notice->text().contains(TFAbout::kLicensesFolder));

    QVERIFY2(about.rect().contains(notice->geometry()), "the notice is cut off");
    const QList<QWidget *> others{about.findChild<QLabel *>(QStringLiteral("Label4")),
                                  about.findChild<QLabel *>(QStringLiteral("Label12")),
                                  about.findChild<QPushButton *>(QStringLiteral("LbButton1"))};
    for (QWidget *other : others) {
        QVERIFY(other);
        QVERIFY2(!notice->geometry().intersects(other->geometry()),
                 qPrintable(QStringLiteral("the notice covers ") + other->objectName()));
    }
    // Wrapped, it needs no more lines than fit above the link to the maker's page.
    QVERIFY(notice->heightForWidth(notice->width()) <= notice->height());

    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(notice);
    QVERIFY(read);
    QCOMPARE(read->text(QAccessible::Name), notice->text());
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
