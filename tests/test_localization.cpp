/*
 * Checks the two steps that make the application Chinese. use_chinese_ui_font must switch the
 * application font to a family that draws Simplified Chinese without changing its point size, and
 * install_chinese_translation loads Qt's own Chinese texts when Qt has them and makes Chinese the
 * default locale either way.
 */
#include "app/localization.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QLocale>
#include <QTest>

class TestLocalization : public QObject
{
    Q_OBJECT

private slots:
    void the_ui_font_draws_chinese_itself()
    {
        if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
            QSKIP("no font for Chinese installed");
        const qreal size = QApplication::font().pointSizeF();
        const QString family = use_chinese_ui_font();
        QVERIFY2(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese),
                 qPrintable(family));
        QCOMPARE(QFontInfo(QApplication::font()).family(), family);
        QCOMPARE(QApplication::font().pointSizeF(), size);
        // The styles place a group box's title by the font's ascent; Chinese drawn taller than
        // that loses its top.
        const QFontMetrics metrics(QApplication::font());
        // The tight box's top is negative above the baseline, so its negation is how high the
        // glyphs reach.
        QVERIFY(-metrics.tightBoundingRect(QStringLiteral("基本设置")).top() <= metrics.ascent());
        // A second call keeps the family chosen by the first.
        QCOMPARE(use_chinese_ui_font(), family);
    }

    void qt_texts_are_chinese_where_the_translation_is()
    {
        const bool present = QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                           + QStringLiteral("/qtbase_zh_CN.qm"));
        // Whether Qt's file is there decides the result, so the test holds with or without Qt's
        // translations installed.
        QCOMPARE(install_chinese_translation(*qApp), present);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"),
                 present ? QStringLiteral("确定") : QStringLiteral("OK"));
        QCOMPARE(QLocale().language(), QLocale::Chinese);
    }
};

QTEST_MAIN(TestLocalization)
#include "test_localization.moc"
