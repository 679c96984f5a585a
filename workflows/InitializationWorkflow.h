#pragma once

#include <QString>

#include <functional>

#include "device/SecureBuffer.h"
#include "workflows/Workflow.h"

// Turns a new or reset device into a ready one: the key array (generated, and backed up
// to a file first when asked, or given by the caller from such a backup), then on the
// device the erase of its security information, the key array, the administrator PIN,
// the user PIN, the alarm PIN when there is one and the label, and the device read back.
// The erase polls the device for long and runs on a thread of its own while the calling
// thread goes on with its events (see LongDeviceCommand); the rest runs on the calling
// thread.
//
// A failure ends the sequence at once: nothing after it is sent, the device keeps what
// the steps before it wrote, and the failure becomes the device's last error (so the
// windows show it until the device is read again). A key backup that cannot be written
// stops the sequence before the device is touched, and leaves no part of a file behind.
class InitializationWorkflow : public Workflow {
public:
    static constexpr int KeyLength = 32;
    static constexpr int KeyCount = KEYS_ARRAY_LENGTH / KeyLength;

    // What the wizard's pages gather (and quorlin's options give).
    struct Settings {
        // The key array: KEYS_ARRAY_LENGTH bytes held by the caller (read from a backup
        // with readKeyBackup()), or null to generate it.
        const unsigned char* keys = nullptr;
        QString keySourcePath;  // where given keys came from (for the progress text)
        // Generated keys are written here before the device is touched; empty: no backup.
        QString keyBackupPath;
        // Whether an existing file at keyBackupPath is replaced; if not, it stays as it
        // is and the sequence stops before the device is touched.
        bool replaceBackup = false;
        // The 16-byte codes of the new PINs (formCode).
        SecureBuffer administratorPin{CODE_LENGTH};
        SecureBuffer userPin{CODE_LENGTH};
        SecureBuffer alarmPin{CODE_LENGTH};
        bool alarmPinSet = false;  // false: the device gets no alarm PIN
        // The device's new label; in UTF-8 shorter than DEVICE_NAME_LENGTH bytes.
        QString label;
    };

    // The steps in the order they run. A run takes the key step (GenerateKeys or
    // ReadKeys), WriteBackup only with a backup path for generated keys, SetAlarmPin only
    // with an alarm PIN, and all the others.
    enum Step {
        GenerateKeys,
        ReadKeys,  // the keys the caller read from keySourcePath: nothing left to do
        WriteBackup,
        Erase,
        LoadKeys,
        SetAdministratorPin,
        SetUserPin,
        SetAlarmPin,
        SetLabel,
        ReadBack,
    };

    struct Progress {
        Step step = GenerateKeys;
        int number = 0;  // 1 to count
        int count = 0;   // the steps of this run
        // What the step does, as the wizard's status line says it ("User PIN setting ...").
        QString text;
        // While generating: the keys made so far (0 to KeyCount), reported after each.
        int keysGenerated = 0;
        // False when the step starts (and while the keys are generated), true once it
        // ended well. A step that failed never reports done.
        bool done = false;
    };
    using ProgressCallback = std::function<void(const Progress&)>;

    using Workflow::Workflow;

    // The whole sequence; `progress` runs on the calling thread. False with lastError()
    // (and libraryResult() when a device command refused).
    bool run(const Settings& settings, const ProgressCallback& progress = ProgressCallback());

    // Before an initialized device is initialized again: asks for its administrator PIN
    // (PinPrompt) and checks it. True at once for a device not initialized, and for one
    // whose administrator PIN is blocked: initializing it again is the way out of that.
    // False when it was refused (lastError()) or cancelled (cancelled()).
    bool authorise();

    // The step that failed in the last run (the last one started).
    Step failedStep() const { return failed; }

    // Reads a key backup file whole into `keys` (KEYS_ARRAY_LENGTH bytes): it must be a
    // regular file of exactly that size. False with the reason in `error` and `keys`
    // wiped.
    static bool readKeyBackup(const QString& path, unsigned char* keys, QString* error);
    // One key of KeyLength bytes in which no byte value occurs twice, drawn byte by byte
    // from the system's cryptographically secure generator.
    static void generateKey(unsigned char* key);
    // The status text of `step` (with the file for ReadKeys and WriteBackup).
    static QString stepText(Step step, const QString& path = QString());

private:
    bool makeKeys(const Settings& settings, unsigned char* keys);
    bool writeBackup(const Settings& settings, const unsigned char* keys);
    bool deviceStep(const QString& message, int code);
    void report(Step step, const QString& path = QString());
    void reportDone();

    ProgressCallback progress_;
    Progress current_;
    Step failed = GenerateKeys;
};
