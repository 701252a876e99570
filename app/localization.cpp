#include "app/localization.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool install_chinese_translation(QApplication &app)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto *translator = new QTranslator(&app);
    if (!translator->load(chinese,
                          QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

QString use_chinese_ui_font()
{
    QFont font = QApplication::font();
    const QString current = QFontInfo(font).family();
    if (QFontDatabase::writingSystems(current).contains(QFontDatabase::SimplifiedChinese))
        return current;
    // Windows's own first, then macOS's, then the free ones a Linux desktop (or wine, which
    // shows the host's fonts) has.
    static const char *const candidates[] = {"Microsoft YaHei UI",
                                             "Microsoft YaHei",
                                             "PingFang SC",
                                             "Noto Sans CJK SC",
                                             "Source Han Sans SC",
                                             "WenQuanYi Micro Hei",
                                             "SimSun"};
    const QStringList installed = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    for (const char *candidate : candidates) {
        const QString family = QString::fromLatin1(candidate);
        if (installed.contains(family)) {
            font.setFamilies({family});
            QApplication::setFont(font);
            return family;
        }
    }
    return current;
}

QFont fixed_width_font()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QStringList families;
#ifndef Q_OS_WIN
    // The desktop's fixed-width font is the user's choice. Windows names Courier New whatever
    // the user likes, so there Consolas (on every Windows since Vista) and Cascadia Mono (on
    // Windows 11) go first.
    families << font.families() << font.family();
#endif
    static const char *const fixed_width[]
        = {"Consolas", "Cascadia Mono", "Courier New", "DejaVu Sans Mono", "Liberation Mono"};
    for (const char *family : fixed_width)
        families << QString::fromLatin1(family);
    families << QApplication::font().families() << QFontInfo(QApplication::font()).family();
    families.removeDuplicates();
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}
