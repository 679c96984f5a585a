#include "workflows/Workflow.h"

#include <QCoreApplication>

bool Workflow::begin()
{
    cancelled_ = false;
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
    if (device_->isError())
        return fail(device_->lastError());
    return cancel();
}

bool Workflow::cancel()
{
    cancelled_ = true;
    return false;
}

bool Workflow::fail(const QString& text, int libraryResult)
{
    lastError_ = text;
    libraryResult_ = libraryResult;
    return false;
}
