#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class Session;

// One subcommand: `quorlin NAME ...`. `run` gets the arguments after NAME and the
// session (library started, devices read) and returns the exit status.
struct Command {
    const char* name;
    const char* summary;
    int (*run)(Session& session, const QStringList& arguments);
};

// The subcommands, in the order --help lists them.
const Command* commands(int* count);

// Parses `arguments` (after the subcommand's name) into `parser`, with -h/--help added.
// Returns -1 to go on, else the exit status to end with: 0 after --help was printed,
// 2 after a usage error was reported.
int parseArguments(QCommandLineParser& parser, const QString& name, const QStringList& arguments);

// The options most subcommands share.
QCommandLineOption deviceOption();  // -d, --device DEVICE
QCommandLineOption jsonOption();    // --json
