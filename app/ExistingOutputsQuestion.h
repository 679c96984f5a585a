#pragma once

#include <QStringList>

#include <functional>

#include "transactions/CryptographicTransformationTransaction.h"

// The window's answer to a file transaction about outputs that exist already: one question
// on the user-interface thread, asked from whatever thread the transaction runs on (the
// worker waits for the answer), with Cancel as the default and Escape. Closing it without
// a choice cancels.
//
// A worker waiting for the answer stops waiting, and cancels, once `canceled` says so: a
// cancel of the task (or of every task when the program quits) never waits for a question
// that is still open, or not yet shown.
namespace ExistingOutputsQuestion {

using Answer = CryptographicTransformationTransaction::ExistingOutputs;

// For CryptographicTransformationTransaction::setExistingOutputsQuestion.
CryptographicTransformationTransaction::ExistingOutputsQuestion forWindow(std::function<bool()> canceled);

// Shows the question on this (the user-interface) thread.
Answer ask(const QStringList& existing);

}  // namespace ExistingOutputsQuestion
