#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

class QIODevice;

namespace NS_CorporateKeyManager {

class ExternalCorporateKeyGroup;

// The corporate key database file: named groups with the raw values of their keys.
//
// Layout: a 16-byte head ("qrlc", then the big-endian 32-bit integers 1, 0, 0), a 48-byte
// directory descriptor at 16, the key table at 64, the group table after it and the
// directory of three 16-byte entries last; all other integers little-endian.
//
// Reading checks every offset, size and count against the length of the data before it
// is used, so any input gives either groups or an error text. Saving writes a new file
// readable by its owner only beside the target, syncs it and renames it over the target:
// at every moment the old or the new database exists complete.
class CorporateKeyDatabaseFile {
    Q_DECLARE_TR_FUNCTIONS(NS_CorporateKeyManager::CorporateKeyDatabaseFile)
public:
    // Reads the groups of the file `fileName`; the caller owns them. On failure the list
    // is empty and `errorText` says why.
    static bool open(const QString& fileName, QList<ExternalCorporateKeyGroup*>* groups, QString* errorText);
    // The same on an open random-access device; `fileName` names it in the messages.
    static bool read(QIODevice* file, const QString& fileName, QList<ExternalCorporateKeyGroup*>* groups,
                     QString* errorText);

    // Writes the groups in order under their current names; planned groups get their
    // identifier and key values first (kept by the group from then on). On success each
    // group's record holds its current name. On failure no temporary file is left and
    // any earlier file is untouched.
    static bool save(const QString& fileName, const QList<ExternalCorporateKeyGroup*>& groups, QString* errorText);

    // For tests: runs after the temporary file is complete and synced, just before the
    // rename, with its name; returning false fails the save there.
    using BeforeRename = bool (*)(const QString& temporaryName);
    static void setBeforeRenameForTesting(BeforeRename check);
};

}  // namespace NS_CorporateKeyManager
