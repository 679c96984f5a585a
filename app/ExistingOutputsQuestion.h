#pragma once

#include <QStringList>

#include "transactions/CryptographicTransformationTransaction.h"

// The window's answer to a file transaction about outputs that exist already: one question
// on the user-interface thread, asked from whatever thread the transaction runs on (the
// worker waits for the answer), with Cancel as the default and Escape. Closing it without
// a choice cancels.
namespace ExistingOutputsQuestion {

using Answer = CryptographicTransformationTransaction::ExistingOutputs;

// For CryptographicTransformationTransaction::setExistingOutputsQuestion.
CryptographicTransformationTransaction::ExistingOutputsQuestion forWindow();

// Shows the question on this (the user-interface) thread.
Answer ask(const QStringList& existing);

}  // namespace ExistingOutputsQuestion
