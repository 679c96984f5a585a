#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "device/SecureBuffer.h"

// What `quorlin provision` makes of every device of a fleet, read from a profile file (an
// INI file described in docs/PROVISIONING.md). Reading checks everything a device is not
// needed for: the keys and their values, the files it names (the corporate key database,
// the synchro key sentences, the folder for key backups and PINs), so that a bad profile
// stops the run before any device is touched.
struct ProvisioningProfile {
    enum class Initialize { No, New, Always };
    enum class PinSource { Descriptor, Generate };

    struct Storage {
        bool wanted = false;
        bool privateSizeGiven = false;
        quint64 privateMegabytes = 0;
        QString publicLabel;
        QString privateLabel;  // empty with a private size of 0
    };

    struct SynchroKey {
        QString label;
        unsigned char algorithm = 0;
        QString sentenceFile;
        // The sentence's bytes, read once; `sentenceLength` of them count.
        std::shared_ptr<SecureBuffer> sentence;
        int sentenceLength = 0;
    };

    QString fileName;

    // [device]
    QString labelPattern;  // empty: the label stays as it is
    int firstNumber = 1;

    // [initialize]
    Initialize initialize = Initialize::No;
    PinSource pins = PinSource::Descriptor;
    bool alarm = false;
    QString folder;  // absolute: key backups and the generated PINs' file

    // [storage usb], [storage sd]
    Storage usb;
    Storage sd;

    // [read-only]
    bool readOnlyWanted = false;
    bool userMayChange = true;
    bool readOnly = false;

    // [corporate]
    QString corporateDatabase;    // absolute; empty: no corporate groups
    QStringList corporateGroups;  // by name, each in the database

    // [synchro-key LABEL], in file order
    QList<SynchroKey> synchroKeys;

    // The label of the device at `position` (0 for the first in device order).
    QString label(int position) const;
    // The file the generated PINs are written to and read back from.
    QString pinFile() const;
    // The key backup of the device with `uniqueId`.
    QString keyBackup(const QString& uniqueId) const;

    // Reads `fileName`; false with the reason in `error` ("FILE:LINE: TEXT" where a line
    // is at fault).
    static bool read(const QString& fileName, ProvisioningProfile* profile, QString* error);
};
