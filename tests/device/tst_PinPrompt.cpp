// The device model asks for PINs through whatever prompt the program installed: a
// scripted one here, with no widget involved, as a terminal program would.

#include <QtTest>

#include "device/ByteHelpers.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "support/EmulatorStates.h"
#include "support/ScriptedPinPrompt.h"

class tst_PinPrompt : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void userPinAskedAgainAfterAWrongOne();
    void administratorPinHandedOut();
    void cancelLeavesNoError();
    void withoutAPromptTheDeviceSaysSo();

private:
    initialized::Quorlin q;
    // The prompt that was installed before the test, put back in cleanup.
    PinPrompt* before = nullptr;
};

void tst_PinPrompt::init()
{
    before = PinPrompt::installed();
    q = initialized::plugInitialized();
    QVERIFY(q.device);
    // The label is handed to the prompt, so the expected calls below can name it.
    q.device->setLabel(QStringLiteral("Mine"));
}

void tst_PinPrompt::cleanup()
{
    // Needed above all after the test that installs a null prompt.
    PinPrompt::install(before);
    // Lets go of the device before the emulator behind it stops.
    q = initialized::Quorlin();
    emulated::stop();
}

void tst_PinPrompt::userPinAskedAgainAfterAWrongOne()
{
    // Read before the wrong PIN, which costs one attempt; the prompt is then told attempts - 1.
    const int attempts = q.device->securityInfo()->user_attempts;
    ScriptedPinPrompt prompt({"9999", initialized::UserPin});
    QVERIFY2(q.device->requestUP(), qPrintable(q.device->lastError()));
    // One opening serves both questions: the refusal is reported to the open prompt, which is
    // asked again. User requests open with 1, administrator requests with 2.
    QCOMPARE(prompt.calls, (QStringList{QStringLiteral("open Mine 1 4"), QStringLiteral("ask 16"),
                                        QStringLiteral("refused %1").arg(attempts - 1), QStringLiteral("ask 16")}));
    const unsigned char* code = q.device->showUP();
    QVERIFY(code);
    QVERIFY(mequal(code, initialized::code(initialized::UserPin).data(), CODE_LENGTH));
    // Masks the code again before the cache is emptied.
    q.device->hideUP();
    q.device->clearUP();
}

void tst_PinPrompt::administratorPinHandedOut()
{
    ScriptedPinPrompt prompt({initialized::AdminPin});
    unsigned char out[CODE_LENGTH] = {};
    QVERIFY2(q.device->requestAP(out), qPrintable(q.device->lastError()));
    QCOMPARE(prompt.calls, (QStringList{"open Mine 2 4", "ask 16"}));
    QVERIFY(mequal(out, initialized::code(initialized::AdminPin).data(), CODE_LENGTH));
}

void tst_PinPrompt::cancelLeavesNoError()
{
    ScriptedPinPrompt prompt;  // cancels
    QVERIFY(!q.device->requestUP());
    // A null buffer is allowed when the caller only wants the PIN checked.
    QVERIFY(!q.device->requestAP(nullptr));
    QVERIFY(!q.device->isError());
    QVERIFY(q.device->valid());
    // Each request opens the prompt anew and asks once; a cancel is not followed by another
    // question.
    QCOMPARE(prompt.calls, (QStringList{"open Mine 1 4", "ask 16", "open Mine 2 4", "ask 16"}));
}

void tst_PinPrompt::withoutAPromptTheDeviceSaysSo()
{
    PinPrompt::install(nullptr);
    emulated::bus().clear_trace();
    QVERIFY(!q.device->requestUP());
    QCOMPARE(q.device->lastError(), QStringLiteral("No PIN prompt is available"));
    QVERIFY(!q.device->requestAP(nullptr));
    QCOMPARE(q.device->lastError(), QStringLiteral("No PIN prompt is available"));
    // The missing prompt is noticed before anything goes to the device, so not even a status query
    // may show up in the trace.
    QVERIFY(emulated::bus().trace().empty());  // no code was sent
    QVERIFY(!q.device->upSet());
}

QTEST_GUILESS_MAIN(tst_PinPrompt)
#include "tst_PinPrompt.moc"
