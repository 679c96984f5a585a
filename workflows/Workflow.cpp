/*
 * Keeps the outcome of one call: begin() clears it, then cancel() and fail() record why the call
 * stopped and return false, so a bool caller can return their result directly.
 */
#include "workflows/Workflow.h"

#include <QCoreApplication>

bool Workflow::begin()
{
    cancelled_ = false;
    pinMissing_ = false;
    lastError_.clear();
    libraryResult_ = 0;
    if (!device_ || !device_->valid())
        return fail(QCoreApplication::translate("Workflow", "the device is not available"), ERR_INVALID_DEVICE);
    return true;
}

bool Workflow::administratorCode(unsigned char* code)
{
    if (device_->requestAP(code))
        return true;
    pinMissing_ = true;
    // Without a device error, a missing code counts as a cancel; fail() here leaves libraryResult_
    // at 0.
    if (device_->isError())
        return fail(device_->lastError());
    return cancel();
}

const unsigned char* Workflow::userCode()
{
    if (const unsigned char* code = device_->showUP())
        return code;
    pinMissing_ = true;
    if (device_->isError())
        fail(device_->lastError());
    else
        cancel();
    return nullptr;
}

bool Workflow::cancel()
{
    cancelled_ = true;
    return false;
}

// Leaves cancelled_ untouched, relying on begin() having reset it.
bool Workflow::fail(const QString& text, int libraryResult)
{
    lastError_ = text;
    libraryResult_ = libraryResult;
    return false;
}
