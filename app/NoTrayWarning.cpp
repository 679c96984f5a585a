/*
 * Shows a modal warning that the tray is missing, unless a stored setting suppresses it, and
 * stores the user's wish not to see it again.
 */
#include "app/NoTrayWarning.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSettings>

#include "app/DesktopNotifications.h"

namespace {

const char kHiddenKey[] = "notifications/noTrayWarningHidden";

struct NoTrayWarning {
    // Gives the free function below a tr() with a translation context of its own.
    Q_DECLARE_TR_FUNCTIONS(NoTrayWarning)
};

}  // namespace

bool warnOfMissingTray(QWidget* parent)
{
    QSettings settings(QStringLiteral("quorlin"), QStringLiteral("quorlin-manager"));
    if (settings.value(QLatin1String(kHiddenKey), false).toBool())
        return false;
    QMessageBox box(QMessageBox::Warning, NoTrayWarning::tr("Quorlin manager"),
                    NoTrayWarning::tr("System tray not found on this system."), QMessageBox::Ok, parent);
    if (DesktopNotifications().available())
        box.setInformativeText(NoTrayWarning::tr("Device messages are shown as the desktop's notifications instead."));
    auto* hide = new QCheckBox(NoTrayWarning::tr("Do not show again"), &box);
    box.setCheckBox(hide);
    box.exec();
    // Read after exec() however the box was closed; the check box is the box's child and lives
    // until the function returns.
    if (hide->isChecked())
        settings.setValue(QLatin1String(kHiddenKey), true);
    return true;
}
