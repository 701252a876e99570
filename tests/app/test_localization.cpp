/*
 * Checks that switching the application to Chinese gives a UI font whose face covers Simplified
 * Chinese without changing its point size, that LogView keeps Latin columns aligned while drawing
 * Chinese in a chosen face, and that Qt's own texts follow the Chinese catalogue when one is
 * installed. QTEST_MAIN runs the slots in order on one QApplication, so the font and translation
 * set by one slot are still in force in the next. use_chinese_ui_font is called more than once and
 * must return the same family each time.
 */
#include "app/localization.h"
#include "app/log_view.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QLibraryInfo>
#include <QLocale>
#include <QTest>
#include <QTextLayout>

class TestLocalization : public QObject
{
    Q_OBJECT

private slots:
    void the_ui_font_draws_chinese_itself()
    {
        // The checks below need a family that covers Simplified Chinese; without one there is
        // nothing to choose, so the slot is skipped rather than failed.
        if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
            QSKIP("no font for Chinese installed");
        // The point size is read before the switch, so the comparison further down shows that only
        // the family changed.
        const qreal size = QApplication::font().pointSizeF();
        const QString family = use_chinese_ui_font();
        // The returned family must itself list Simplified Chinese among its writing systems; the
        // failure message names the family that was picked.
        QVERIFY2(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese),
                 qPrintable(family));
        // QFontInfo reports the family that was actually resolved, so a name the database quietly
        // replaces with another face fails here.
        QCOMPARE(QFontInfo(QApplication::font()).family(), family);
        QCOMPARE(QApplication::font().pointSizeF(), size);
        // The styles place a group box's title by the font's ascent; Chinese drawn taller than
        // that loses its top.
        const QFontMetrics metrics(QApplication::font());
        // tightBoundingRect's top is negative above the baseline, so its negation is the height of
        // the ink. With an ascent of 12 pixels, ink rising 13 pixels fails.
        QVERIFY(-metrics.tightBoundingRect(QStringLiteral("基本设置")).top() <= metrics.ascent());
        // A second call must give the same family, so calling it again is harmless.
        QCOMPARE(use_chinese_ui_font(), family);
    }

    void the_log_lines_up_columns_and_draws_chinese_in_the_ui_font()
    {
        if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
            QSKIP("no font for Chinese installed");
        // The UI font is set before the view is built, so the view's Chinese can be compared with
        // that family.
        const QString ui_family = use_chinese_ui_font();
        const LogView view;
        const QFont font = view.font();
        // QFontMetricsF compares fractional advances exactly; each string must be exactly as wide
        // as ten 'i's, which holds only in a fixed-pitch face.
        const QFontMetricsF metrics(font);
        // ffmpeg's progress lines: each character as wide as any other.
        for (const char *line : {"WWWWWWWWWW", "frame=  12", "0123456789", "fps=0.0 q="})
            QCOMPARE(metrics.horizontalAdvance(QString::fromLatin1(line)),
                     metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")));

        // Latin text and Chinese text are laid out as one line, so QTextLayout splits them into
        // glyph runs, one per face actually used.
        const QString text = QStringLiteral("size=  视频切片.ts");
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        // Returns the distinct family names of the glyph runs covering a range of characters; a
        // single name means the range was drawn in one face.
        const auto faces = [&](int from, int length) {
            QStringList names;
            for (const QGlyphRun &run : layout.glyphRuns(from, length))
                names << run.rawFont().familyName();
            names.removeDuplicates();
            return names;
        };
        // The first five characters, "size=", are all Latin.
        const QStringList latin = faces(0, 5);
        // Four characters from the first Chinese character onward, all of them Chinese.
        const QStringList chinese = faces(text.indexOf(u'视'), 4);
        const QString found = QStringLiteral("Latin in %1, Chinese in %2, the UI font is %3")
                                  .arg(latin.join(u','), chinese.join(u','), ui_family);
        // The Latin text must come from one face only.
        QVERIFY2(latin.size() == 1, qPrintable(found));
#ifdef Q_OS_WIN
        // On Windows the log is expected to use this named family for Latin whenever it is
        // installed.
        if (QFontDatabase::hasFamily(QStringLiteral("Consolas")))
            QVERIFY2(latin.front() == QStringLiteral("Consolas"), qPrintable(found));
#endif
        // A fixed-width face that draws Chinese itself may keep it; any other leaves it to the
        // UI font, not to a fallback of the platform's choice.
        const bool draws_chinese = QFontDatabase::writingSystems(latin.front())
                                       .contains(QFontDatabase::SimplifiedChinese);
        // If the Latin face itself covers Simplified Chinese, Chinese must stay in that face;
        // otherwise it must be the UI family alone.
        QVERIFY2(chinese == (draws_chinese ? latin : QStringList{ui_family}), qPrintable(found));
    }

    void qt_texts_are_chinese_where_the_translation_is()
    {
        // Whether the Chinese qtbase catalogue exists decides both what the install call must
        // report and which text the lookup below yields.
        const bool present = QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                           + QStringLiteral("/qtbase_zh_CN.qm"));
        // The install call reports true exactly when the catalogue file exists.
        QCOMPARE(install_chinese_translation(*qApp), present);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"),
                 present ? QStringLiteral("确定") : QStringLiteral("OK"));
        // The default locale becomes Chinese whether or not the catalogue was found.
        QCOMPARE(QLocale().language(), QLocale::Chinese);
    }
};

// The moc include is needed because the QObject class is declared in this source file.
QTEST_MAIN(TestLocalization)
#include "test_localization.moc"
