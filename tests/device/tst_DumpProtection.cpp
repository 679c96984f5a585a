// The dump protection read back in a child process that applied it, so that the test
// process itself keeps the system's settings.
#include <QtTest>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/DumpProtection.h"

namespace {

struct Report {
    int applied = -1;
    int dumpableBefore = -1;
    int dumpableAfter = -1;
    rlim_t soft = 1;
    rlim_t hard = 1;
};

}  // namespace

class tst_DumpProtection : public QObject {
    Q_OBJECT
private slots:
    void leavesNoCoreAndNoTracing();
};

void tst_DumpProtection::leavesNoCoreAndNoTracing()
{
    int channel[2];
    QVERIFY(pipe(channel) == 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        Report report;
        // Allow dumps as far as the hard limit does, so that a limit of 0 afterwards is the
        // function's doing and not the environment's.
        rlimit limit{};
        getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
        report.dumpableBefore = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        report.applied = keepMemoryOutOfDumps() ? 1 : 0;
        report.dumpableAfter = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        getrlimit(RLIMIT_CORE, &limit);
        report.soft = limit.rlim_cur;
        report.hard = limit.rlim_max;
        const bool written = write(channel[1], &report, sizeof report) == ssize_t(sizeof report);
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    Report report;
    const ssize_t got = read(channel[0], &report, sizeof report);
    close(channel[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(got, ssize_t(sizeof report));

    QCOMPARE(report.dumpableBefore, 1);
    QCOMPARE(report.applied, 1);
    QCOMPARE(report.dumpableAfter, 0);
    QCOMPARE(report.soft, rlim_t(0));
    QCOMPARE(report.hard, rlim_t(0));  // the process cannot raise it again either
}

QTEST_APPLESS_MAIN(tst_DumpProtection)
#include "tst_DumpProtection.moc"
