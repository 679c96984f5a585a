// The yardstick for bench_cli.sh: the least a Qt Core program does before it prints a
// line and ends.
#include <cstdio>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::puts("hello");
    return 0;
}
