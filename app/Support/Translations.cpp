/*
 * Keeps the application's translators in one static list, so that each install first takes out the
 * set the previous one put in. The list holds just the translators that loaded, and the returned
 * file names are gathered in the same step.
 */
#include "Support/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestrove::Translations {

namespace {

QList<QTranslator*>& loaded() {
    static QList<QTranslator*> list;
    return list;
}

} // namespace

QString folder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/kestrove/translations"));
}

QStringList install(const QLocale& locale, const QString& from) {
    for (QTranslator* translator : std::as_const(loaded())) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // The entries point at translators deleted just above, so the list must be empty before new
    // ones are appended.
    loaded().clear();
    QStringList files;
    const auto take = [&](const QString& name, const QString& in) {
        auto* translator = new QTranslator;
        // A language without a matching file is no error: that translator is dropped and its name
        // is left out of the result.
        if (!translator->load(locale, name, QStringLiteral("_"), in)) {
            delete translator;
            return;
        }
        QCoreApplication::installTranslator(translator);
        loaded().append(translator);
        files.append(translator->filePath());
    };
    take(QStringLiteral("kestrove"), from);
    take(QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Qt takes the direction from a translation it loads; the locale decides
    // it also for a language no translation is installed for.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setLayoutDirection(locale.textDirection());
    return files;
}

} // namespace kestrove::Translations
