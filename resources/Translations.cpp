#include "resources/Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>

QList<QTranslator*> installTranslators(QCoreApplication& application, const QLocale& locale)
{
    static const char* const prefixes[] = {"qt_", "Quorlin_manager_", "qt_help_"};

    QList<QTranslator*> translators;
    for (const char* prefix : prefixes) {
        auto* translator = new QTranslator(&application);
        // The standard lookup shortens "ru_RU" to "ru" when no territory file exists;
        // a locale without catalogue is no error.
        (void)translator->load(QLatin1String(prefix) + locale.name(), QStringLiteral(":/translations"));
        application.installTranslator(translator);
        translators.append(translator);
    }
    return translators;
}
