#ifndef QUORLIN_RESOURCES_TRANSLATIONS_H
#define QUORLIN_RESOURCES_TRANSLATIONS_H

#include <QList>

class QCoreApplication;
class QLocale;
class QTranslator;

// Installs Qt's, the program's and the help module's catalogues for the locale, in
// this order, from ":/translations" (registerResources() must have run). Each
// translator is installed even when no catalogue fits the locale: it then translates
// nothing and the English texts show. The translators are children of the
// application; they are returned so that a caller may remove them again.
QList<QTranslator*> installTranslators(QCoreApplication& application, const QLocale& locale);

#endif
